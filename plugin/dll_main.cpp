#include "platform/platform.h"

// The module's entry point, linked as the entry itself with no runtime
// start-up before it: there is nothing global to build or tear down. A
// module that carries no thread-local-storage directory is also one for
// which the system honours the switch-off of thread notifications.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
