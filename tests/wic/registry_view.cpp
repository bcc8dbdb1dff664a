/*
 * Reads the registry under HKLM\Software\Classes so that tests can check what the decoder's
 * registration wrote and what it left behind. Every lookup goes through Under, which prefixes the
 * class-relative key names below. ClassValue is the single raw reader, and ClassText and
 * ClassNumber narrow its result to one type. KeysOfOursLeft combines the key and value checks into
 * one report, which is empty when nothing of the registration remains.
 */
#include "tests/wic/registry_view.h"

#include <cstring>
#include <utility>

const wchar_t kOurClassKey[] = L"CLSID\\{23B554E2-1AD7-40BD-8375-23599048B9EB}";
const wchar_t kOurInstanceKey[] =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\{23B554E2-1AD7-40BD-8375-23599048B9EB}";
const wchar_t kExtensionKey[] = L".qg3";
const wchar_t kThumbnailKey[] = L".qg3\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
const wchar_t kTypeKey[] = L"NELVO.qg3";
const wchar_t kOpenWithKey[] = L".qg3\\OpenWithProgids";
const wchar_t kPaintKey[] = L".qg3\\OpenWithList\\mspaint.exe";

namespace {

std::wstring Under(const wchar_t* key)
{
    return std::wstring(L"Software\\Classes\\") + key;
}

} // namespace

// A view of 0 adds nothing to KEY_READ, so the key is looked up in this build's own view. Any
// failure to open the key, not only its absence, counts as not existing.
bool ClassKeyExists(const wchar_t* key, REGSAM view)
{
    HKEY opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Under(key).c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

RegistryValue ClassValue(const wchar_t* key, const wchar_t* name)
{
    RegistryValue value;
    HKEY opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Under(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return value;
    }
    // The first query asks only for the size, and the second reads into a buffer of exactly that
    // size.
    DWORD size = 0;
    if (RegQueryValueExW(opened, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        if (RegQueryValueExW(opened, name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
            // A failed second read must not leave a half-filled value, so the result goes back to
            // REG_NONE with no bytes.
            value = RegistryValue{};
        }
    } else {
        value.type = REG_NONE;
    }
    RegCloseKey(opened);
    return value;
}

std::wstring ClassText(const wchar_t* key, const wchar_t* name)
{
    RegistryValue value = ClassValue(key, name);
    // The length must be an even number of bytes to hold whole UTF-16 units. For example, "image"
    // stored with its terminator is 12 bytes, which gives 6 characters and then 5 once the
    // trailing NULs are removed.
    if (value.type != REG_SZ || value.bytes.size() % 2 != 0) {
        return L"";
    }
    std::wstring text(reinterpret_cast<const wchar_t*>(value.bytes.data()), value.bytes.size() / 2);
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

DWORD ClassNumber(const wchar_t* key, const wchar_t* name)
{
    RegistryValue value = ClassValue(key, name);
    // All ones is returned for a missing value or a non-DWORD, so a test that expects 0 or 6 fails
    // instead of passing by accident.
    DWORD number = ~DWORD{0};
    if (value.type == REG_DWORD && value.bytes.size() == sizeof number) {
        std::memcpy(&number, value.bytes.data(), sizeof number);
    }
    return number;
}

std::string KeysOfOursLeft()
{
    std::string left;
    const struct {
        const wchar_t* key;
        const char* name;
    } ours[] = {{kOurClassKey, "the class key"},
                {kOurInstanceKey, "the decoders category's entry"},
                {kThumbnailKey, "the thumbnail handler"},
                {kTypeKey, "the file type"},
                {kPaintKey, "Paint under Open with"}};
    // Both views are searched on purpose, whatever the build, because a registration may have
    // landed in either one.
    for (REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
        for (const auto& key : ours) {
            if (ClassKeyExists(key.key, view)) {
                left += std::string(key.name) + (view == KEY_WOW64_32KEY ? " (32-bit view); " : " (64-bit view); ");
            }
        }
    }
    // Values under .qg3 are read only in this build's view, since ClassValue takes no view.
    for (const auto& value : {std::make_pair(L"Content Type", "Content Type"),
                              std::make_pair(L"PerceivedType", "PerceivedType")}) {
        if (ClassValue(kExtensionKey, value.first).type != REG_NONE) {
            left += std::string(".qg3's ") + value.second + "; ";
        }
    }
    // The .qg3 default is counted only when it still names our type, so another program's type
    // left there is not reported.
    if (ClassText(kExtensionKey, nullptr) == kTypeKey) {
        left += ".qg3's type; ";
    }
    if (ClassValue(kOpenWithKey, L"PhotoViewer.FileAssoc.Tiff").type != REG_NONE) {
        left += "Windows Photo Viewer under Open with; ";
    }
    return left;
}
