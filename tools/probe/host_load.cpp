/*
 * Takes one plug-in binary through a host's sequence of open, lookup, entry call, magic check,
 * queries, close and unload, and fills a LoadReport on the way. Each step that fails returns at
 * once with its own status, so the fields of later steps keep their zero values. A stage is sent
 * before the step it names, so if the plug-in ends the process, the last stage sent tells which
 * step was running.
 */
#include "tools/probe/host_load.h"

#include <cstdio>

#include "tools/probe/channel.h"
#include "tools/probe/status.h"
#include "vst2/vst2_abi.h"

namespace variant_shim::probe {
namespace {

// Plug-ins may call this from inside their entry, before any effect exists, so it never touches
// the effect pointer. Every opcode but the version request gets 0.
std::intptr_t VST2_CALL ProbeHost(Vst2Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == kVst2HostVersion ? kVst2Version : 0;
}

// Cuts text that is too long to size - 1 characters and always terminates it; null becomes an
// empty string.
void CopyText(char* to, std::size_t size, const char* from) {
  std::snprintf(to, size, "%s", from == nullptr ? "" : from);
}

// The host's side of one string request: a buffer far larger than the
// interface promises, because plug-ins overrun the promised sizes.
void AskString(Vst2Effect* effect, std::int32_t opcode, char* to, std::size_t size) {
  // Zeroed so that a plug-in that ignores the opcode yields an empty string.
  char buffer[1024] = {};
  effect->dispatcher(effect, opcode, 0, 0, buffer, 0.0f);
  // Ends the text even where the plug-in filled all 1024 bytes without a terminator.
  buffer[sizeof buffer - 1] = '\0';
  CopyText(to, size, buffer);
}

}  // namespace

LoadReport LoadAsHost(const LoadRequest& request) {
  LoadReport report{};
  report.status = kStatusProbeError;
  SendStage(kStageDlopen);
  std::string error;
  void* handle = OpenPlugin(request.binary, error);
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
    if (request.binaryIsShim && request.mainExportsEntry == Tri::Yes) {
      CopyText(report.mainDlerror, sizeof report.mainDlerror, WhyMainCannotLoad(request.mainExecutable).c_str());
    }
    return report;
  }
  SendStage(kStageMagic);
  // Stored before the check, so that a kStatusWrongMagic report still shows the value found.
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
  // Read between open and close: a plug-in may settle these fields while opening, and commonly
  // frees the effect on close.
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

}  // namespace variant_shim::probe
