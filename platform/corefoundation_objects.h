// The object model behind our own CoreFoundation layers (Linux's and
// Windows's): the records that CFStringRef, CFURLRef and CFBundleRef point
// to, their references, the list of bundles known to the process, and the
// rules that every layer keeps alike:
//
//   - a CFRelease frees a record at its last reference; a bundle goes under
//     the bundles lock, so that no CFBundleCreate finds it while it goes;
//   - a folder or file already known gives the same bundle with one more
//     reference, compared by the system's file identity, not by name;
//   - a bundle found by identifier holds one reference of the process, taken
//     at the first find and never given up: the caller owns none;
//   - a bundle's code is loaded at most once, under the bundles lock, and a
//     failed load is not tried again; once loaded it stays loaded: the
//     loader's handle is never closed, not at the record's last release and
//     not by FreeAll. The lookup's result points into that code for the rest
//     of the process, and each layer's KeepCodeLoaded (keep_loaded.h) is a
//     no-op because of this rule.
//
// What differs by system comes in as template arguments: the path type, the
// file identity, the loader's handle, the lock primitive and the way code is
// loaded and looked up. Everything here may be called from any thread. It
// throws std::bad_alloc and whatever the layer's own load and lookup throw,
// nothing else, and holds the lock only within a call; each layer turns a
// failure into its null result. Nothing here runs at load time: a
// KnownBundles global is initialised as a constant and needs no destructor.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace variant_shim {

enum class ObjectKind : unsigned char { String, URL, Bundle };

// What every record begins with: its kind, which CFRelease dispatches on,
// and its references, one at creation.
struct Object {
  explicit Object(ObjectKind k) : kind(k) {}
  const ObjectKind kind;
  std::atomic<long> refs{1};
};

struct StringRecord : Object {
  StringRecord() : Object(ObjectKind::String) {}
  std::string utf8;  // what the loader's symbol lookup is given
};

template <class PathType>
struct URLRecord : Object {
  URLRecord() : Object(ObjectKind::URL) {}
  PathType path;  // absolute
};

// `Bundle` is the system's record, derived from this one. `IdentityType`
// compares with ==; `HandleType` is a pointer, null until a load succeeds.
template <class Bundle, class PathType, class IdentityType, class HandleType>
struct BundleRecord : Object {
  using Path = PathType;
  using Identity = IdentityType;
  using Handle = HandleType;

  BundleRecord() : Object(ObjectKind::Bundle) {}
  Path path;                   // the bundle's folder or file, as its maker gave it
  Identity identity;           // makes it "already known"
  bool heldByProcess = false;  // found by identifier: one reference is ours
  bool loadTried = false;
  Handle handle = nullptr;  // never closed (see the rules above)
  Bundle* next = nullptr;
};

// The bundles known to the process, each once. `Lock` guards the list and
// each bundle's loading: static lock() and unlock() on a system primitive
// that needs no code to set up or tear down, so that a KnownBundles global,
// like the primitive, is initialised as a constant.
template <class Bundle, class Lock>
class KnownBundles {
 public:
  using Identity = typename Bundle::Identity;

  constexpr KnownBundles() = default;
  KnownBundles(const KnownBundles&) = delete;
  KnownBundles& operator=(const KnownBundles&) = delete;

  // CFBundleCreate's bundle for the file or folder `identity` at `path`, with
  // one more reference for the caller.
  template <class P>
  Bundle* Create(P&& path, const Identity& identity) {
    Guard guard;
    if (Bundle* known = Known(identity)) {
      known->refs.fetch_add(1, std::memory_order_relaxed);
      return known;
    }
    return Add(std::forward<P>(path), identity);
  }

  // CFBundleGetBundleWithIdentifier's bundle for `identity` at `path`, not
  // owned by the caller. The process's one reference keeps it while a
  // CFBundleCreate of the same folder is released.
  template <class P>
  Bundle* FoundByIdentifier(P&& path, const Identity& identity) {
    Guard guard;
    Bundle* bundle = Known(identity);
    if (bundle == nullptr) {
      bundle = Add(std::forward<P>(path), identity);
      bundle->heldByProcess = true;
    } else if (!bundle->heldByProcess) {
      bundle->refs.fetch_add(1, std::memory_order_relaxed);
      bundle->heldByProcess = true;
    }
    return bundle;
  }

  // `lookup(handle)` for the bundle's loaded code, or null where it cannot be
  // loaded. The first call for a bundle loads it with `load(path)`, which
  // gives a handle or null; both run under the lock.
  template <class Load, class Lookup>
  void* FunctionPointer(Bundle* bundle, Load&& load, Lookup&& lookup) {
    Guard guard;
    if (!bundle->loadTried) {
      bundle->loadTried = true;
      bundle->handle = load(bundle->path);
    }
    if (bundle->handle == nullptr) return nullptr;
    return lookup(bundle->handle);
  }

  // Gives up one reference of `bundle`; at the last it leaves the list and is
  // freed. Never throws.
  void Release(Bundle* bundle) {
    Guard guard;
    if (bundle->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Remove(bundle);
      delete bundle;
    }
  }

  // Frees every record still known, whatever its references: for a layer's
  // unload, after which no reference can be used, and only where no lookup
  // is running (the layer's LookupInProgress), since a lookup keeps records
  // between calls. Takes the lock: never on a thread that holds it. Loaded
  // code stays loaded.
  void FreeAll() {
    Guard guard;
    while (Bundle* bundle = head_) {
      head_ = bundle->next;
      delete bundle;
    }
  }

 private:
  class Guard {
   public:
    Guard() { Lock::lock(); }
    ~Guard() { Lock::unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  // The rest with the lock held.
  Bundle* Known(const Identity& identity) const {
    for (Bundle* b = head_; b != nullptr; b = b->next) {
      if (b->identity == identity) return b;
    }
    return nullptr;
  }

  // The new bundle has one reference.
  template <class P>
  Bundle* Add(P&& path, const Identity& identity) {
    auto bundle = std::make_unique<Bundle>();
    bundle->path = std::forward<P>(path);
    bundle->identity = identity;
    bundle->next = head_;
    head_ = bundle.get();
    return bundle.release();
  }

  void Remove(Bundle* bundle) {
    for (Bundle** link = &head_; *link != nullptr; link = &(*link)->next) {
      if (*link == bundle) {
        *link = bundle->next;
        return;
      }
    }
  }

  Bundle* head_ = nullptr;
};

// CFRelease: gives up one reference of the record `cf` (never null), of the
// system's String, URL or Bundle type; a bundle through `bundles`. Never
// throws.
template <class String, class URL, class Bundle, class Lock>
void ReleaseObject(const void* cf, KnownBundles<Bundle, Lock>& bundles) {
  auto* object = static_cast<Object*>(const_cast<void*>(cf));
  switch (object->kind) {
    case ObjectKind::String:
      if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<String*>(object);
      break;
    case ObjectKind::URL:
      if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<URL*>(object);
      break;
    case ObjectKind::Bundle:
      bundles.Release(static_cast<Bundle*>(object));
      break;
  }
}

}  // namespace variant_shim
