// The load, as on every system: the child's steps, what it sends its parent,
// and the sentences the parent makes of how it ended.

#include "tools/probe/load.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "tools/probe/child.h"
#include "tools/probe/status.h"
#include "vst2/vst2_abi.h"

namespace variant_shim::probe {
namespace {

// What a child sends on its channel, in order: one byte per stage it
// reaches (the stage's number), then kReportMark and the report's bytes. A
// child whose crash it catches itself (Windows) sends kCrashMark and the
// crash's code (4 bytes, little-endian) instead of the report.
constexpr unsigned char kReportMark = 'R';
constexpr unsigned char kCrashMark = 'X';

static_assert(kStageDone < kReportMark && kStageDone < kCrashMark, "a stage byte is no mark");
static_assert(std::is_trivially_copyable_v<LoadReport>, "the report is sent as bytes");

// What the parent reads off the channel: the last stage sent, and the report
// where it arrived whole.
struct Received {
  int stage = kStageStart;
  bool report = false;
  LoadReport value{};
  std::optional<std::uint32_t> crash;
};

Received Parse(const std::string& bytes) {
  Received got;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte <= kStageDone) {
      got.stage = byte;
    } else if (byte == kReportMark) {
      if (bytes.size() - i - 1 >= sizeof(LoadReport)) {
        std::memcpy(&got.value, bytes.data() + i + 1, sizeof(LoadReport));
        got.report = true;
      }
      break;
    } else if (byte == kCrashMark) {
      if (bytes.size() - i - 1 >= 4) {
        std::uint32_t code = 0;
        for (int k = 0; k < 4; ++k) code |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1 + k])} << (8 * k);
        got.crash = code;
      }
      break;
    } else {
      break;  // nothing the child sends: the rest is not to be trusted
    }
  }
  return got;
}

const char* StageText(int stage) {
  switch (stage) {
    case kStageStart:
    case kStageDlopen: return "the binary was being loaded (in the loader or in its initialisers)";
    case kStageLookup: return "its VST 2 entry was looked up";
    case kStageEntry: return "its VST 2 entry ran";
    case kStageMagic: return "the effect record's magic was read";
    case kStageOpen: return "the effect was being opened (effOpen)";
    case kStageQuery: return "the effect was being asked for its name and properties";
    case kStageClose: return "the effect was being closed (effClose)";
    case kStageUnload: return "the binary was being unloaded (its finalisers ran)";
    default: return "the probe was finishing";
  }
}

std::intptr_t VST2_CALL ProbeHost(Vst2Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == kVst2HostVersion ? kVst2Version : 0;
}

void CopyText(char* to, std::size_t size, const char* from) {
  std::snprintf(to, size, "%s", from == nullptr ? "" : from);
}

// The host's side of one string request: a buffer far larger than the
// interface promises, because plug-ins overrun the promised sizes.
void AskString(Vst2Effect* effect, std::int32_t opcode, char* to, std::size_t size) {
  char buffer[1024] = {};
  effect->dispatcher(effect, opcode, 0, 0, buffer, 0.0f);
  buffer[sizeof buffer - 1] = '\0';
  CopyText(to, size, buffer);
}

void SendStage(int stage) {
  const auto byte = static_cast<unsigned char>(stage);
  SendToParent(&byte, 1);
}

// What the child needs of the explanation, as its arguments carry it.
struct Request {
  std::string binary;
  bool binaryIsShim = false;
  Tri mainExportsEntry = Tri::Unknown;
  std::string mainExecutable;
};

// The child's steps, each announced before it runs, so that a crash is
// reported as happening during the last one announced.
LoadReport LoadInChild(const Request& why) {
  LoadReport report{};
  report.status = kStatusProbeError;
  SendStage(kStageDlopen);
  std::string error;
  void* handle = OpenPlugin(why.binary, error);
  if (handle == nullptr) {
    CopyText(report.dlerror, sizeof report.dlerror, error.c_str());
    report.status = kStatusCannotLoad;
    return report;
  }
  SendStage(kStageLookup);
  const char* entryName = "VSTPluginMain";
  void* symbol = FindEntry(handle, entryName);
  if (symbol == nullptr) {
    entryName = kOlderEntryName;
    symbol = FindEntry(handle, entryName);
  }
  if (symbol == nullptr) {
    report.status = kStatusNoEntry;
    return report;
  }
  CopyText(report.entryName, sizeof report.entryName, entryName);

  SendStage(kStageEntry);
  Vst2Effect* effect = reinterpret_cast<Vst2PluginMainProc>(symbol)(&ProbeHost);
  if (effect == nullptr) {
    report.status = kStatusEntryNull;
    // The shim loads its main executable with every dependency resolved at
    // once; one it lacks shows only so.
    if (why.binaryIsShim && why.mainExportsEntry == Tri::Yes) {
      CopyText(report.mainDlerror, sizeof report.mainDlerror, WhyMainCannotLoad(why.mainExecutable).c_str());
    }
    return report;
  }
  SendStage(kStageMagic);
  report.magic = effect->magic;
  if (effect->magic != kVst2Magic) {
    report.status = kStatusWrongMagic;
    return report;
  }

  SendStage(kStageOpen);
  effect->dispatcher(effect, kVst2EffOpen, 0, 0, nullptr, 0.0f);
  SendStage(kStageQuery);
  AskString(effect, kVst2EffGetEffectName, report.name, sizeof report.name);
  AskString(effect, kVst2EffGetVendorString, report.vendor, sizeof report.vendor);
  AskString(effect, kVst2EffGetProductString, report.product, sizeof report.product);
  report.vstVersion = effect->dispatcher(effect, kVst2EffGetVstVersion, 0, 0, nullptr, 0.0f);
  report.category = effect->dispatcher(effect, kVst2EffGetPlugCategory, 0, 0, nullptr, 0.0f);
  report.uniqueID = effect->uniqueID;
  report.version = effect->version;
  report.numInputs = effect->numInputs;
  report.numOutputs = effect->numOutputs;
  report.numParams = effect->numParams;
  report.numPrograms = effect->numPrograms;
  report.flags = effect->flags;
  SendStage(kStageClose);
  effect->dispatcher(effect, kVst2EffClose, 0, 0, nullptr, 0.0f);

  SendStage(kStageUnload);
  ClosePlugin(handle);
  report.status = kStatusLoaded;
  SendStage(kStageDone);
  return report;
}

// A report from a child, which may be anything: every string ends inside
// its buffer.
void Terminate(LoadReport& report) {
  for (auto* text : {report.dlerror, report.mainDlerror}) text[sizeof report.dlerror - 1] = '\0';
  report.entryName[sizeof report.entryName - 1] = '\0';
  for (auto* text : {report.name, report.vendor, report.product}) text[sizeof report.name - 1] = '\0';
}

const char* TriText(Tri value) { return value == Tri::Yes ? "yes" : value == Tri::No ? "no" : "unknown"; }

}  // namespace

std::optional<std::uint32_t> ReportedCrash(const std::string& bytes) { return Parse(bytes).crash; }

void SendCrash(std::uint32_t code) {
  unsigned char record[5] = {kCrashMark};
  for (int k = 0; k < 4; ++k) record[1 + k] = static_cast<unsigned char>(code >> (8 * k));
  SendToParent(record, sizeof record);
}

// The child's arguments: kChildMode, the channel, the seconds, then the
// explanation's binary, whether it is a shim, whether its main exports the
// entry, and the main's executable.
int LoadChild(const std::vector<std::string>& arguments) {
  if (arguments.size() != 7 || arguments[0] != kChildMode) return kStatusProbeError;
  const unsigned long seconds = std::strtoul(arguments[2].c_str(), nullptr, 10);
  if (seconds < 1 || seconds > 86400 || !BecomeChild(arguments[1], static_cast<unsigned>(seconds))) {
    return kStatusProbeError;
  }
  Request request;
  request.binary = arguments[3];
  request.binaryIsShim = arguments[4] == "yes";
  request.mainExportsEntry = arguments[5] == "yes" ? Tri::Yes : arguments[5] == "no" ? Tri::No : Tri::Unknown;
  request.mainExecutable = arguments[6];
  const LoadReport report = LoadInChild(request);
  std::fflush(nullptr);
  SendToParent(&kReportMark, 1);
  SendToParent(&report, sizeof report);
  EndChild();
}

Loaded Load(const Explanation& why, unsigned seconds) {
  Loaded loaded;
  const std::string program = OwnExecutable();
  ChildEnd end;
  if (program.empty()) {
    end.failure = "it cannot tell where its own executable is";
  } else {
    std::fflush(nullptr);
    end = RunChild(program,
                   {kChildMode, std::to_string(seconds), why.binary, why.binaryIsShim ? "yes" : "no",
                    TriText(why.mainExportsEntry), why.mainExecutable},
                   seconds);
  }
  if (end.kind == ChildEnd::kFailed) {
    loaded.status = kStatusProbeError;
    loaded.error = "The probe could not run a child process: " + end.failure + ".";
    return loaded;
  }
  const Received received = Parse(end.bytes);
  if (received.report) loaded.report = received.value;
  Terminate(loaded.report);
  loaded.status = received.report ? loaded.report.status : kStatusProbeError;
  const std::string during = StageText(received.stage);
  if (end.kind == ChildEnd::kHung) {
    loaded.status = kStatusCrashed;
    loaded.error = "The plug-in did not finish within " + std::to_string(seconds) + " s; it hung while " + during + ".";
  } else if (end.kind == ChildEnd::kCrashed && received.stage <= kStageDlopen) {
    loaded.status = kStatusCrashed;
    loaded.error = "Loading the binary crashed (" + end.crash +
                   "), in the loader or in the binary's initialisers: the loader crashes so on a truncated or "
                   "damaged file.";
  } else if (end.kind == ChildEnd::kCrashed) {
    loaded.status = kStatusCrashed;
    loaded.error = "The plug-in crashed (" + end.crash + ") while " + during + ".";
  } else if (loaded.status == kStatusProbeError) {
    loaded.status = kStatusCrashed;
    loaded.error = "The plug-in ended the process (exit status " + std::to_string(end.exitStatus) + ") while " +
                   during + ".";
  }

  const LoadReport& r = loaded.report;
  switch (loaded.status) {
    case kStatusLoaded: loaded.effect = true; break;
    case kStatusCannotLoad: loaded.error = std::string("The binary cannot be loaded: ") + r.dlerror + "."; break;
    case kStatusNoEntry:
      loaded.error = std::string("The binary exports no VST 2 entry: neither VSTPluginMain nor ") + kOlderEntryName +
                     ".";
      if (why.binaryExportsMainEntry) loaded.error += " It exports QVPluginMain only: hosts reach it through its variant shims.";
      break;
    case kStatusEntryNull: loaded.error = WhyNull(why, r.mainDlerror); break;
    case kStatusWrongMagic: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Its VST 2 entry returned a record whose magic is 0x%08x, not 'VstP' (0x%08x): it is no "
                    "VST 2 effect.",
                    static_cast<unsigned>(r.magic), static_cast<unsigned>(kVst2Magic));
      loaded.error = text;
      break;
    }
    default: break;
  }
  return loaded;
}

}  // namespace variant_shim::probe
