#include "platform/platform.h"

// The module's entry point. It is linked as the entry itself, with no
// runtime start-up before it: the plug-in has no global state to build, and
// a module without the runtime's thread-local-storage directory is one for
// which the system honours the switch-off of thread notifications.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
