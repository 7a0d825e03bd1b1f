/*
 * Implements the main form's control lookup, its event handlers and its registration with the form
 * registry. Control scans the form's components once per control, finding one by name and class,
 * and keeps the result in a mutable pointer. The handlers use only the current session: the two
 * button handlers add statements from print_service_scripts to the answer of the event being
 * processed, and the memo's change handler copies the memo's lines into the combo box.
 * RegisterMainForm binds the handler names to member functions. MainForm() finds the session's
 * TMainForm, or creates one.
 */
#include "app/main_form.h"

#include <stdexcept>

#include "app/print_service_scripts.h"
#include "script/form_loader.h"
#include "server/server_module.h"
#include "session/gui_application.h"
#include "session/gui_session.h"

namespace norva {

TMainForm::TMainForm(const TNorvaFormSettings& settings) : TNorvaForm(kClassName, settings) {}

template <class T>
T& TMainForm::Control(T*& cached, const std::string& name) const {
  // Once the cache is set, the cached pointer is returned without scanning again.
  if (cached) return *cached;
  // The first component that has the name and also casts to T wins; a component with that name but
  // another class is skipped, and the scan goes on.
  for (TNorvaGUIBaseComponent* c : Components())
    if (c->Name() == name)
      if (auto* t = dynamic_cast<T*>(c)) return *(cached = t);
  // Reached when the stored form has not been loaded yet, or has no control of that name and
  // class.
  throw std::logic_error("MainForm has no control " + name);
}

TNorvaComboBox& TMainForm::NorvaComboBox1() const { return Control(FComboBox, "NorvaComboBox1"); }
TNorvaMemo& TMainForm::NorvaMemo1() const { return Control(FMemo, "NorvaMemo1"); }
TNorvaCheckBox& TMainForm::NorvaCheckBox_Preview() const { return Control(FPreview, "NorvaCheckBox_Preview"); }
TNorvaEdit& TMainForm::NorvaEdit_ip() const { return Control(FEditIp, "NorvaEdit_ip"); }
TNorvaEdit& TMainForm::NorvaEdit_port() const { return Control(FEditPort, "NorvaEdit_port"); }

void TMainForm::AppendScripts(const std::vector<std::string>& statements) {
  TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
  // Scripts can only go into a session's answer, so a call outside event processing throws rather
  // than doing nothing.
  if (!app) throw std::logic_error("MainForm handler outside a session");
  TNorvaGUISession& session = app->Session();
  for (const std::string& s : statements) session.AppendScript(s);
}

void TMainForm::NorvaButton4Click(TNorvaControl*) {
  // Emptied on the server first: the memo's change events then bring back
  // only the names of this answer.
  NorvaMemo1().Lines().Clear();
  // Both lists are cleared before the scripts are queued, so the combo box never keeps names from
  // an earlier click.
  NorvaComboBox1().Items().Clear();
  AppendScripts(PrinterListStatements());
}

void TMainForm::NorvaButton8Click(TNorvaControl*) {
  // The click's posted field values have already brought the combo text and
  // the check box state to the browser's.
  AppendScripts(PrintReportStatements(NorvaComboBox1().Text(), NorvaCheckBox_Preview().Checked()));
}

void TMainForm::NorvaMemo1Change(TNorvaControl*) {
  TNorvaComboBox& combo = NorvaComboBox1();
  // The combo box's items become a copy of the memo's lines, and then the first item is selected.
  combo.Items().Assign(NorvaMemo1().Lines());
  combo.SetItemIndex(0);
}

void TMainForm::NorvaFormAjaxEvent(TNorvaControl*, const std::string& eventName, const TNorvaStrings& params) {
  // Any other AJAX event name is ignored.
  if (eventName != kCallbackEvent) return;
  // Without a server module the result is dropped; otherwise it is logged with an empty category.
  if (TNorvaGUIServerModule* module = GetServerModule())
    module->Log(std::string(), params.GetParam(kResultParam).AsString());
}

void RegisterMainForm() {
  TNorvaFormClass cls;
  cls.ClassName = TMainForm::kClassName;
  cls.MainFormClass = true;
  cls.Create = [](const TNorvaFormSettings& settings) { return new TMainForm(settings); };
  // Adapts a member-function pointer to the (form, sender) handler signature. The cast holds
  // because Create only ever builds TMainForm instances for this class.
  const auto notify = [](void (TMainForm::*handler)(TNorvaControl*)) {
    return [handler](TNorvaForm& form, TNorvaControl* sender) { (static_cast<TMainForm&>(form).*handler)(sender); };
  };
  cls.Handlers.Notify["NorvaButton4Click"] = notify(&TMainForm::NorvaButton4Click);
  cls.Handlers.Notify["NorvaButton8Click"] = notify(&TMainForm::NorvaButton8Click);
  cls.Handlers.Notify["NorvaMemo1Change"] = notify(&TMainForm::NorvaMemo1Change);
  cls.Handlers.Ajax["NorvaFormAjaxEvent"] = [](TNorvaForm& form, TNorvaControl* sender, const std::string& eventName,
                                               const TNorvaStrings& params) {
    static_cast<TMainForm&>(form).NorvaFormAjaxEvent(sender, eventName, params);
  };
  RegisterNorvaFormClass(std::move(cls));
}

TMainForm* MainForm() {
  TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
  if (!app) return nullptr;
  // Lookup order: the application's main form first, then any open form of this class, and only
  // then a new one.
  if (auto* form = dynamic_cast<TMainForm*>(app->MainForm())) return form;
  for (const auto& host : app->Forms())
    if (auto* form = dynamic_cast<TMainForm*>(host.get())) return form;
  auto* form = dynamic_cast<TMainForm*>(app->CreateForm(TMainForm::kClassName));
  // A new form becomes the main form only when the application has none; a null or wrong-class
  // result from CreateForm is returned as nullptr.
  if (form && !app->MainForm()) app->SetMainForm(form);
  return form;
}

}  // namespace norva
