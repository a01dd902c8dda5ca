// The one RAII holder for C library handles: a unique_ptr that frees with
// the library's own function. Each library boundary names its aliases
// beside the code that owns the handles.
#pragma once

#include <memory>

namespace handles {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace handles
