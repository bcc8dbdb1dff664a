/*
 * Runs regsvr32 as a child process with the given options and the quoted DLL path, waits for it to
 * exit and returns its exit code, or all bits set when it cannot start.
 */
#include "tests/kit/regsvr32.h"

DWORD RunRegsvr32(const std::wstring& options, const std::wstring& dll)
{
    std::wstring line = L"regsvr32.exe " + options + L" \"" + dll + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets a writable buffer.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return ~DWORD{0};
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // The code stays all ones if GetExitCodeProcess fails.
    DWORD code = ~DWORD{0};
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}
