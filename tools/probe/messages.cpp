/*
 * Turns the way a child process ended, and the bytes it sent before that, into a status and one
 * sentence. Outcome first settles the status, where a hang or a crash outranks whatever the report
 * says. It then words the statuses that a report can bring, from the report's own fields. Both
 * steps share loaded.status, so an ending worded in the first step passes through the second
 * unchanged.
 */
#include "tools/probe/messages.h"

#include <cstdio>
#include <string>

#include "tools/probe/channel.h"
#include "tools/probe/host_load.h"
#include "tools/probe/status.h"
#include "vst2/vst2_abi.h"

namespace variant_shim::probe {
namespace {

const char* StageText(int stage) {
  switch (stage) {
    case kStageStart:
    case kStageDlopen:
      return "the binary was being loaded (in the loader or in its initialisers)";
    case kStageLookup:
      return "its VST 2 entry was looked up";
    case kStageEntry:
      return "its VST 2 entry ran";
    case kStageMagic:
      return "the effect record's magic was read";
    case kStageOpen:
      return "the effect was being opened (effOpen)";
    case kStageQuery:
      return "the effect was being asked for its name and properties";
    case kStageClose:
      return "the effect was being closed (effClose)";
    case kStageUnload:
      return "the binary was being unloaded (its finalisers ran)";
    // The stage is a plain number, so this takes kStageDone and also a value outside the enum.
    default:
      return "the probe was finishing";
  }
}

}  // namespace

Loaded Outcome(const Explanation& why, const ChildEnd& end, unsigned seconds) {
  Loaded loaded;
  if (end.kind == ChildEnd::kFailed) {
    loaded.status = kStatusProbeError;
    loaded.error = "The probe could not run a child process: " + end.failure + ".";
    return loaded;
  }
  const Received received = Parse(end.bytes);
  // Without a report the value-initialised one stays: empty strings and zeros.
  if (received.report) loaded.report = received.value;
  // kStatusProbeError marks a missing report here; the branches below turn it into kStatusCrashed.
  loaded.status = received.report ? loaded.report.status : kStatusProbeError;
  const std::string during = StageText(received.stage);
  if (end.kind == ChildEnd::kHung) {
    loaded.status = kStatusCrashed;
    loaded.error = "The plug-in did not finish within " + std::to_string(seconds) + " s; it hung while " + during + ".";
  } else if (end.kind == ChildEnd::kCrashed && received.stage <= kStageDlopen) {
    // The comparison in this branch relies on the order of LoadStage: up to kStageDlopen the entry
    // has not been called yet.
    loaded.status = kStatusCrashed;
    loaded.error = "Loading the binary crashed (" + end.crash +
                   "), in the loader or in the binary's initialisers: the loader crashes so on a truncated or "
                   "damaged file.";
  } else if (end.kind == ChildEnd::kCrashed) {
    loaded.status = kStatusCrashed;
    loaded.error = "The plug-in crashed (" + end.crash + ") while " + during + ".";
  } else if (loaded.status == kStatusProbeError) {
    // The child exited by itself without a usable report, as when the plug-in calls exit.
    loaded.status = kStatusCrashed;
    loaded.error =
        "The plug-in ended the process (exit status " + std::to_string(end.exitStatus) + ") while " + during + ".";
  }

  const LoadReport& r = loaded.report;
  switch (loaded.status) {
    case kStatusLoaded:
      // A child that hung or crashed after it had sent its report has kStatusCrashed by now, so
      // its answers are not marked as valid.
      loaded.effect = true;
      break;
    case kStatusCannotLoad:
      loaded.error = std::string("The binary cannot be loaded: ") + r.dlerror + ".";
      break;
    case kStatusNoEntry:
      loaded.error =
          std::string("The binary exports no VST 2 entry: neither VSTPluginMain nor ") + kOlderEntryName + ".";
      if (why.binaryExportsMainEntry)
        loaded.error += " It exports QVPluginMain only: hosts reach it through its variant shims.";
      break;
    case kStatusEntryNull:
      loaded.error = WhyNull(why, r.mainDlerror);
      break;
    case kStatusWrongMagic: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Its VST 2 entry returned a record whose magic is 0x%08x, not 'VstP' (0x%08x): it is no "
                    "VST 2 effect.",
                    static_cast<unsigned>(r.magic), static_cast<unsigned>(kVst2Magic));
      loaded.error = text;
      break;
    }
    // kStatusCrashed comes here, with its sentence already set.
    default:
      break;
  }
  return loaded;
}

}  // namespace variant_shim::probe
