// Loads the real module as a host does: by path, then each export by name.
#include "tests/kit/exports_table.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ModulePath()
{
    if (const char* path = std::getenv("NELVO_MODULE")) {
        return path;
    }
    // By default the module lies beside the test program.
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1) + "NELVO.SPI";
}

template <typename Fn> Fn Find(HMODULE module, const char* name)
{
    FARPROC found = GetProcAddress(module, name);
    if (found == nullptr) {
        std::fprintf(stderr, "the module does not export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

ExportTable Load()
{
    std::string path = ModulePath();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        std::exit(2);
    }
    return ExportTable{Find<GetPluginInfoFn>(module, "GetPluginInfo"),
                       Find<IsSupportedFn>(module, "IsSupported"),
                       Find<GetPictureInfoFn>(module, "GetPictureInfo"),
                       Find<GetPictureFn>(module, "GetPicture")};
}

} // namespace

const ExportTable& Exports()
{
    static const ExportTable table = Load();
    return table;
}
