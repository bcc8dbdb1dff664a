// Reads the machine's classes as the decoder's registration leaves them, in
// the registry view of this build (the 32-bit one for the 32-bit DLL and
// tests, the 64-bit one for the 64-bit ones).
#pragma once

#include <windows.h>

#include <string>

#include "tests/kit/expected.h"

// Key names under HKLM\Software\Classes.
extern const wchar_t kOurClassKey[];    // CLSID\{our class}
extern const wchar_t kOurInstanceKey[]; // the decoders category's entry for it
extern const wchar_t kExtensionKey[];   // .qg3
extern const wchar_t kThumbnailKey[];   // .qg3's thumbnail handler slot
extern const wchar_t kTypeKey[];        // the file type .qg3 names
extern const wchar_t kOpenWithKey[];    // .qg3's OpenWithProgids
extern const wchar_t kPaintKey[];       // Paint in .qg3's OpenWithList

// `view` is 0 for this build's own, or KEY_WOW64_32KEY / KEY_WOW64_64KEY.
bool ClassKeyExists(const wchar_t* key, REGSAM view = 0);
// A value's type and bytes; type REG_NONE when it is not there.
struct RegistryValue {
    DWORD type = REG_NONE;
    Bytes bytes;
};
RegistryValue ClassValue(const wchar_t* key, const wchar_t* name);
// The value as text ("" when it is not text), and as a number.
std::wstring ClassText(const wchar_t* key, const wchar_t* name);
DWORD ClassNumber(const wchar_t* key, const wchar_t* name);

// Names every key of the decoder's registration still there, in any view:
// "" once it is all gone.
std::string KeysOfOursLeft();
