#pragma once

#include <string>

namespace norva {

// Installation folder of the framework's browser-side files: the folder that
// holds "norvagui/" (the Ext JS package and the browser runtime).
//
// Other platforms keep this in an installer's registry entry; here there is no
// such registry, so it is discovered:
//   1. the environment variable NORVA_INSTALL_DIR when set and not empty;
//   2. else the module folder, when it has a sub-folder "norvagui";
//   3. else the module folder's parent, when that has a sub-folder "norvagui"
//      (the program runs from build/bin/, the files are laid out in
//      build/norvagui/).
// The result ends with "/"; it is empty when nothing is installed.
std::string FindInstallFolder(const std::string& moduleFolder);

}  // namespace norva
