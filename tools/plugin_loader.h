// Loading a picture plug-in as a viewer does: the module by its path, then
// each of the four exports by its name.
#pragma once

#include <string>

#include "plugin/exports.h"

// The module's handle, or null with `why` saying what failed.
HMODULE LoadPlugin(const char* path, PluginExports* exports, std::string* why);
