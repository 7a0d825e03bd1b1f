// Form rendering with the real controls, rendered and finalised in a fresh
// session per form; prints wall and CPU (user + system) time per form.
//   form_bench kinds  [forms] [print]   two of each control the application
//       uses (button, label, check box, edit, memo, combo box), with captions,
//       texts, items and handlers: twelve controls
//   form_bench stored <file.form> [forms] [print]   a stored form (the
//       application's main form: ten controls), every handler assigned
// With FORM_BENCH_KEEP=<n> it then renders n more forms, each in a session
// of its own that stays alive, and prints the growth of the resident size
// per kept session and form (the script layer's share of an idle session);
// FORM_BENCH_KEEP_STAGE=0 keeps sessions only, 1 forms with their controls
// created but not rendered.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "controls/button.h"
#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/controls.h"
#include "controls/edit.h"
#include "controls/label.h"
#include "controls/memo.h"
#include "script/form.h"
#include "script/form_loader.h"
#include "server/stored_resource.h"
#include "session/current_session_binding.h"
#include "session/ext_thread.h"

using namespace norva;

namespace {

constexpr int kPerKind = 2;  // two of each of the six kinds: twelve controls

template <class T>
T* Add(TNorvaForm& form, const std::string& name, int index) {
  auto* c = new T(&form);
  c->SetName(name);
  c->SetParent(form.JSForm());
  c->SetBounds(10 + 150 * (index % 4), 10 + 40 * (index / 4), 137, 25);
  return c;
}

void AddKinds(TNorvaForm& form) {
  const TNorvaNotifyEvent handler = [](TNorvaControl*) {};
  int index = 0;
  for (int i = 1; i <= kPerKind; ++i) {
    const std::string n = std::to_string(i);
    auto* button = Add<TNorvaButton>(form, "Button" + n, index++);
    button->SetCaption("获取打印机列表 " + n);
    button->SetOnClick(handler);
    Add<TNorvaLabel>(form, "Label" + n, index++)->SetCaption("打印机列表 " + n);
    auto* box = Add<TNorvaCheckBox>(form, "CheckBox" + n, index++);
    box->SetCaption("打印预览 " + n);
    box->SetOnClick(handler);
    auto* edit = Add<TNorvaEdit>(form, "Edit" + n, index++);
    edit->SetText("127.0.0.1");
    edit->SetOnChange(handler);
    auto* memo = Add<TNorvaMemo>(form, "Memo" + n, index++);
    memo->Lines().Add("NorvaMemo" + n);
    memo->SetOnChange(handler);
    auto* combo = Add<TNorvaComboBox>(form, "ComboBox" + n, index++);
    for (const char* item : {"ceshi1", "ceshi2", "time3"}) combo->Items().Add(item);
    combo->SetOnChange(handler);
  }
}

// The finalised script of one form, its controls added by fill.
std::string RenderForm(const std::function<void(TNorvaForm&)>& fill) {
  TExtThread session;
  TCurrentSessionBinding bind(&session);
  TNorvaForm form("TBenchForm", TNorvaFormSettings{});
  form.SetName("BenchForm");
  form.JSForm()->SetName("BenchForm");
  fill(form);
  form.Render();
  return session.FinalizeScript(session.Response);
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Renders n forms, each kept alive with its session; prints the resident
// size per kept form. Each script is finalised and then let go as the
// session does once its answer is sent (ReleaseScript).
void KeepForms(int n, const std::function<void(TNorvaForm&)>& fill) {
  struct Kept {
    std::unique_ptr<TExtThread> session = std::make_unique<TExtThread>();
    std::unique_ptr<TNorvaForm> form;
  };
  std::vector<Kept> kept(n);
  const long before = ResidentKiB();
  // FORM_BENCH_KEEP_STAGE: 0 sessions only, 1 with the form's controls
  // created, 2 (default) rendered and finalised.
  const char* stageText = std::getenv("FORM_BENCH_KEEP_STAGE");
  const int stage = stageText ? std::atoi(stageText) : 2;
  for (Kept& k : kept) {
    TCurrentSessionBinding bind(k.session.get());
    if (stage < 1) continue;
    k.form = std::make_unique<TNorvaForm>("TBenchForm", TNorvaFormSettings{});
    k.form->SetName("BenchForm");
    k.form->JSForm()->SetName("BenchForm");
    fill(*k.form);
    if (stage < 2) continue;
    k.form->Render();
    if (k.session->FinalizeScript(k.session->Response).empty()) {
      std::fprintf(stderr, "form_bench: empty script\n");
      std::exit(1);
    }
    k.session->ReleaseScript();
  }
  const long after = ResidentKiB();
  std::printf("kept %d sessions (%s): %ld bytes per session (RSS %ld KiB before, %ld KiB after)\n", n,
              stage < 1   ? "no form"
              : stage < 2 ? "form created"
                          : "form rendered",
              (after - before) * 1024 / n, before, after);
  for (Kept& k : kept) {
    TCurrentSessionBinding bind(k.session.get());
    k.form.reset();
  }
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "kinds";
  const int first_arg = mode == "stored" ? 3 : 2;
  if ((mode != "kinds" && mode != "stored") || argc < first_arg) {
    std::fprintf(stderr, "usage: form_bench kinds|stored <file.form> [forms] [print]\n");
    return 2;
  }
  const int forms = argc > first_arg ? std::atoi(argv[first_arg]) : 20000;
  const bool print = argc > first_arg + 1 && std::string(argv[first_arg + 1]) == "print";
  RegisterNorvaControls();
  std::function<void(TNorvaForm&)> fill = AddKinds;
  int controls = 6 * kPerKind;
  if (mode == "stored") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const TStoredObject stored = ParseStoredResource(text.str());
    TNorvaHandlerTable handlers;
    for (const TStoredObject& child : stored.children)
      for (const auto& [name, value] : child.properties)
        if (name.rfind("On", 0) == 0) handlers.Notify[value.AsString()] = [](TNorvaForm&, TNorvaControl*) {};
    for (const auto& [name, value] : stored.properties)
      if (name == "OnAjaxEvent")
        handlers.Ajax[value.AsString()] = [](TNorvaForm&, TNorvaControl*, const std::string&, const TNorvaStrings&) {};
    controls = static_cast<int>(stored.children.size());
    fill = [stored, handlers](TNorvaForm& form) { LoadStoredForm(form, stored, handlers); };
  }
  const std::string first = RenderForm(fill);
  if (print) std::printf("%s\n", first.c_str());
  for (int i = 0; i < 1000; ++i) RenderForm(fill);  // warm-up
  const size_t perForm = first.size();
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  for (int i = 0; i < forms; ++i)
    if (RenderForm(fill).size() != perForm) {
      std::fprintf(stderr, "form_bench: the script changed between forms\n");
      return 1;
    }
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("forms: %d of %d controls, script bytes per form: %zu, wall %.2f us, cpu %.2f us per form\n", forms,
              controls, perForm, wall * 1e6 / forms, cpu * 1e6 / forms);
  if (const char* keep = std::getenv("FORM_BENCH_KEEP")) KeepForms(std::atoi(keep), fill);
  return 0;
}
