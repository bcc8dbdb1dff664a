// What the whole DLL shares: its own module handle, the count of objects
// and server locks that keep it loaded, and how objects are made and freed.
#pragma once

#include <windows.h>

#include <new>
#include <utility>

HMODULE ThisModule();

// Every live decoder, frame and reference to the class factory counts, as
// does every lock taken through the factory's LockServer. The DLL may be
// unloaded only when both are zero.
void ObjectCreated();
void ObjectDestroyed();
void LockModule();
void UnlockModule();

// Objects live on the process heap, so that the DLL needs no C++ runtime
// for them and a failed allocation is a null pointer, not an exception.
template <class T, class... Args>
T* NewObject(Args&&... args)
{
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(T));
    return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void DeleteObject(T* object)
{
    object->~T();
    HeapFree(GetProcessHeap(), 0, object);
}

// The answer to a QueryInterface for an interface the object does not
// have, or with nowhere to put it.
inline HRESULT NoInterface(void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
