// The probe's exit statuses: one per kind of failure. With several paths the
// probe exits with the status of the first path that failed; with --strict,
// where none failed but a row has a warning, with kStatusWarned.
#pragma once

namespace variant_shim::probe {

enum Status : int {
  kStatusLoaded = 0,
  kStatusUsage = 1,
  kStatusNoSuchFile = 2,
  kStatusNotAPlugin = 3,
  kStatusCannotLoad = 4,
  kStatusNoEntry = 5,
  kStatusEntryNull = 6,
  kStatusWrongMagic = 7,
  kStatusCrashed = 8,
  kStatusProbeError = 9,
  // Not a path's own status: every path loaded, and --strict counts a
  // warning (a product's variants that collide, a tag probably not as meant)
  // as a failure.
  kStatusWarned = 10,
};

// The table's RESULT word for `status`.
inline const char* StatusWord(int status) {
  switch (status) {
    case kStatusLoaded:
      return "loaded";
    case kStatusNoSuchFile:
      return "no such file";
    case kStatusNotAPlugin:
      return "not a plug-in";
    case kStatusCannotLoad:
      return "cannot load";
    case kStatusNoEntry:
      return "no VST 2 entry";
    case kStatusEntryNull:
      return "entry returned null";
    case kStatusWrongMagic:
      return "wrong magic";
    case kStatusCrashed:
      return "crashed";
    default:
      return "probe error";
  }
}

}  // namespace variant_shim::probe
