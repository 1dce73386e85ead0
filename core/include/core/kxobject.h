// Base of engine classes whose allocation may fail: `new` yields null instead
// of throwing, and the object's memory comes from the engine memory layer.
#pragma once

#include <cstddef>

class KXOBJECT {
public:
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};
