// One owned reference of a bundle, URL or string (CoreFoundation's on Apple,
// our own layer's elsewhere): a reference made under the create or copy rule,
// given up with CFRelease when its owner goes. A reference under the get rule
// is not owned by its caller and never goes in one.
#pragma once

#include "platform/corefoundation.h"

namespace variant_shim {

// Null is allowed and released by no one. Neither copied nor moved: a
// function that makes one returns it by value (no copy happens), and one that
// hands its reference on to a caller gives it up with release().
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

  // The reference, now the caller's to release; the owner holds null.
  T release() {
    T ref = ref_;
    ref_ = nullptr;
    return ref;
  }

 private:
  T ref_;
};

}  // namespace variant_shim
