// Where the running program lives, for the files that are kept beside it.
#pragma once

#include <string>

// The absolute path of the running executable (UTF-8); empty when the
// system cannot tell.
std::string platformExecutablePath();
