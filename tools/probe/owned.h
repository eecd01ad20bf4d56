// One owned reference of the platform's bundle, URL and string objects
// (CoreFoundation on Apple, our own layer elsewhere), released when it goes.
#pragma once

#include "platform/corefoundation.h"

namespace variant_shim::probe {

// Null is allowed and released by no one.
template <typename T>
class Owned {
 public:
  explicit Owned(T ref) : ref_(ref) {}
  ~Owned() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T get() const { return ref_; }

 private:
  T ref_;
};

}  // namespace variant_shim::probe
