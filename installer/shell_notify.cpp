// The package's one custom action: once Windows Installer has written or
// removed the .qg3 keys, the shell is told that file associations changed,
// so that Explorer asks again for thumbnails and type names instead of
// keeping what it cached until the user signs out.
//
// The registration itself is in the package's own tables, where Windows
// Installer can repair, roll back and remove it; nothing here touches the
// registry.
#include <windows.h>

#include <shlobj.h>

// The installer's handle to the session; the action reads nothing from it.
using MSIHANDLE = unsigned long;

extern "C" UINT __stdcall TellTheShell(MSIHANDLE)
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    // A shell that cannot be told is no reason to roll the installation back.
    return ERROR_SUCCESS;
}
