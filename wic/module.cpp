// The DLL's entry points for COM: its entry, the class factory, and the
// question whether it may be unloaded.
#include "wic/module.h"

#include <unknwn.h>

#include "wic/decoder.h"
#include "wic/ids.h"

namespace {

HMODULE module = nullptr;
LONG liveObjects = 0;
LONG serverLocks = 0;

// One factory for the whole process; a reference to it counts as a live
// object, so the DLL stays while anyone holds it.
class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        return Answer<IClassFactory>(this, iid == IID_IUnknown || iid == IID_IClassFactory, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ObjectCreated();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ObjectDestroyed();
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return CreateDecoder(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
        return S_OK;
    }
};

ClassFactory factory;

} // namespace

HMODULE ThisModule()
{
    return module;
}

void ObjectCreated()
{
    InterlockedIncrement(&liveObjects);
}

void ObjectDestroyed()
{
    InterlockedDecrement(&liveObjects);
}

void LockModule()
{
    InterlockedIncrement(&serverLocks);
}

void UnlockModule()
{
    InterlockedDecrement(&serverLocks);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (clsid != kDecoderClsid) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow()
{
    return InterlockedCompareExchange(&liveObjects, 0, 0) == 0 &&
                   InterlockedCompareExchange(&serverLocks, 0, 0) == 0
               ? S_OK
               : S_FALSE;
}
