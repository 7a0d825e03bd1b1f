#pragma once

#include <string>

namespace norva {

// Full path of the running program file ("/…/build/bin/norvaprint"); empty
// when the platform cannot tell.
std::string ProgramFilePath();

// Folder of the running program file with a trailing "/"; the current folder
// when the program file cannot be found.
std::string ProgramFolder();

}  // namespace norva
