#pragma once
// Registration of the concrete control classes with the stored-form loader.

namespace norva {

// Enters button, label, check box, edit, memo, combo box and the panels in
// the class registry, each with its published properties and events.
void RegisterNorvaControls();

}  // namespace norva
