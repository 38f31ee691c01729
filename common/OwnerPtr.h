#pragma once
#include <memory>

namespace qse {

// A library's object owned by std::unique_ptr with the library's own free
// function: OwnerPtr<X509, X509_free>.
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
template <typename T, auto Free>
using OwnerPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace qse
