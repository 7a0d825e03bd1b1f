// Posted field values of event requests ("_fp_"): applied to a rendered form
// with one control of each kind that takes input, then the form's update walk
// writes the answer, as after a real event.
//
// Input: the raw "_fp_" value. "@0" to "@4" stand for the client names of the
// form's controls, so that short inputs reach them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/edit.h"
#include "controls/memo.h"
#include "script/form.h"
#include "script/norva_strings.h"
#include "session/current_session_binding.h"
#include "session/ext_thread.h"

using namespace norva;

namespace {

struct TFixture {
  TExtThread Session;
  TCurrentSessionBinding Binding{&Session};
  std::unique_ptr<TNorvaForm> Form;
  std::vector<TNorvaControl*> Controls;

  TFixture() {
    Form = std::make_unique<TNorvaForm>("TFuzzForm", TNorvaFormSettings{});
    Form->SetName("FuzzForm");
    Form->JSForm()->SetName("FuzzForm");
    Add<TNorvaEdit>("Edit");
    Add<TNorvaMemo>("Memo");
    auto* combo = Add<TNorvaComboBox>("Combo");
    combo->SetItems({"one", "two", "three"});
    auto* list = Add<TNorvaComboBox>("List");
    list->SetItems({"a", "b"});
    list->SetStyle(TNorvaComboStyle::csDropDownList);
    Add<TNorvaCheckBox>("Check");
    Form->Render();
    Session.Response.clear();
  }
  template <class T>
  T* Add(const std::string& name) {
    auto* c = new T(Form.get());
    c->SetName(name);
    c->SetParent(Form->JSForm());
    Controls.push_back(c);
    return c;
  }
  std::string Expand(const std::string& input) const {
    std::string out;
    for (size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '@' && i + 1 < input.size() && input[i + 1] >= '0' &&
          input[i + 1] < static_cast<char>('0' + Controls.size())) {
        out += Controls[static_cast<size_t>(input[i + 1] - '0')]->MainName();
        ++i;
      } else {
        out += input[i];
      }
    }
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture* fixture = new TFixture;  // lives for the whole run
  TFixture& f = *fixture;
  const std::string posted = f.Expand(std::string(reinterpret_cast<const char*>(data), size));
  TNorvaControl* sender = f.Controls[size % f.Controls.size()];
  try {
    sender->ProcessEvent(sender->MainObject(), "change", TNorvaStrings({"_fp_=" + posted}));
  } catch (const std::exception&) {
    // Malformed values are refused with an exception that becomes an error
    // answer at the request boundary.
  }
  try {
    f.Form->Render();
    (void)f.Session.FinalizeScript(f.Session.Response);
  } catch (const std::exception&) {
  }
  f.Session.Response.clear();
  return 0;
}
