// Loads the real module as a host does: by path, then each export by name.
#include "tests/kit/exports_table.h"
#include "tools/plugin_loader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HMODULE loaded = nullptr;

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

ExportTable Load()
{
    std::string path = ModulePath();
    ExportTable table{};
    std::string why;
    loaded = LoadPlugin(path.c_str(), &table, &why);
    if (loaded == nullptr) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::exit(2);
    }
    return table;
}

// The module's allocations, counted (and, once asked, filled with a
// pattern) on their way from the system's.
using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
GlobalAllocFn systemGlobalAlloc = nullptr;
std::atomic<long> allocations{0};
std::atomic<bool> filling{false};
constexpr unsigned char kFreshByte = 0xCD;
constexpr SIZE_T kFilledBytes = SIZE_T{1} << 20; // keeps large blocks cheap

HGLOBAL WINAPI WatchedGlobalAlloc(UINT flags, SIZE_T size)
{
    allocations++;
    HGLOBAL block = systemGlobalAlloc(flags, size);
    if (block != nullptr && filling.load()) {
        if (void* data = GlobalLock(block)) {
            std::memset(data, kFreshByte, size < kFilledBytes ? size : kFilledBytes);
            GlobalUnlock(block);
        }
    }
    return block;
}

// Points the module's imported GlobalAlloc at WatchedGlobalAlloc, as some
// debugging tools do: the loader has filled the module's import address
// table, and the name table beside it says which slot is which.
bool RedirectGlobalAlloc(HMODULE module)
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; dll->Name != 0; ++dll) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(name->Name), "GlobalAlloc") != 0) {
                continue;
            }
            DWORD protection;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            systemGlobalAlloc = reinterpret_cast<GlobalAllocFn>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<DWORD>(&WatchedGlobalAlloc);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

// The redirect is made with the first question, so that the benchmark,
// which never asks, times the module's calls untouched.
void WatchAllocations()
{
    static const bool watching = (Exports(), RedirectGlobalAlloc(loaded));
    if (!watching) {
        std::fprintf(stderr, "the module imports no GlobalAlloc to watch\n");
        std::exit(2);
    }
}

} // namespace

const ExportTable& Exports()
{
    static const ExportTable table = Load();
    return table;
}

long AllocationCount()
{
    WatchAllocations();
    return allocations.load();
}

void FillFreshBlocks()
{
    WatchAllocations();
    filling.store(true);
}
