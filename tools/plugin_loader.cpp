/*
 * Loads a plug-in module by its path and looks up its four exports by name, filling the caller's
 * table only when all are found; on failure the module is released and `why` names the step that
 * failed.
 */
#include "tools/plugin_loader.h"

namespace {

template <typename Fn> bool Find(HMODULE module, const char* name, Fn* fn, std::string* why)
{
    FARPROC found = GetProcAddress(module, name);
    if (found == nullptr) {
        *why = std::string("the plug-in does not export ") + name;
        return false;
    }
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
    return true;
}

} // namespace

HMODULE LoadPlugin(const char* path, PluginExports* exports, std::string* why)
{
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        *why = std::string("cannot load ") + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Filled locally so `*exports` stays untouched when any lookup fails.
    PluginExports found{};
    if (!Find(module, "GetPluginInfo", &found.getPluginInfo, why) ||
        !Find(module, "IsSupported", &found.isSupported, why) ||
        !Find(module, "GetPictureInfo", &found.getPictureInfo, why) ||
        !Find(module, "GetPicture", &found.getPicture, why)) {
        // The `||` chain stops at the first missing export, whose name `why` then holds.
        FreeLibrary(module);
        return nullptr;
    }
    *exports = found;
    return module;
}
