// Why the updater refuses an update file, in words, for the tools and the shell front end
// that tell the user before anything is sent.
#pragma once

#include <string>

#include "transfer/update_file.h"

// Empty when the updater takes the loaded file for `kind`.
std::string RefusalReason(int kind, UpdateFileVerdict verdict, const UpdateImage& image);
