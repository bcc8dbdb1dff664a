// The system's regsvr32 run on a COM server DLL, as a separate process, the
// way an installer or a user registers it. Windows only.
#pragma once

#include <windows.h>

#include <string>

// regsvr32's exit code for `options` (such as L"/s" or L"/s /u") on `dll`;
// ~0 when it does not start.
DWORD RunRegsvr32(const std::wstring& options, const std::wstring& dll);
