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

// An object's reference count, starting at the creator's one reference.
class References {
public:
    ULONG Add() { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
    // Frees `object` with the last reference.
    template <class T>
    ULONG Drop(T* object)
    {
        auto left = static_cast<ULONG>(InterlockedDecrement(&count_));
        if (left == 0) {
            DeleteObject(object);
        }
        return left;
    }

private:
    LONG count_ = 1;
};

// QueryInterface's answer: `self` as the interface asked for when the
// object `has` it, else a cleared pointer and E_NOINTERFACE; E_POINTER
// with nowhere to put either.
template <class Interface>
HRESULT Answer(Interface* self, bool has, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    if (!has) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    self->AddRef();
    *out = self;
    return S_OK;
}
