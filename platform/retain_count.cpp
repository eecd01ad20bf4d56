// CFGetRetainCount of our own layers, Linux's and Windows's, whose records
// all begin with the Object of corefoundation_objects.h. A file of its own:
// the lookup never calls it, and a member of the platform library that no
// call reaches is not linked into a shim at all, whatever the system's
// section rules.

#include <atomic>

#include "platform/corefoundation.h"
#include "platform/corefoundation_objects.h"

extern "C" CFIndex CFGetRetainCount(CFTypeRef cf) {
  return static_cast<const variant_shim::Object*>(cf)->refs.load(std::memory_order_relaxed);
}
