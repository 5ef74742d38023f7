#pragma once
// Small helpers for the SDK's reference-counted objects, shared by the manager's sources.

#include "braw/BlackmagicRawAPI.h"

// Releases the object if there is one and forgets it.
template <typename T>
void releaseAndClear(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Asks an object for another of its interfaces; out is null when it has none.
template <typename T>
HRESULT queryInterface(IUnknown* from, const REFIID& iid, T*& out) {
    void* object = nullptr;
    const HRESULT result = from->QueryInterface(iid, &object);
    out = static_cast<T*>(object);
    return result;
}
