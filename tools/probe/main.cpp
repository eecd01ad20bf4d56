// variant-shim-probe: shows what a host receives from VST 2 plug-in bundles,
// variant shims above all, and says in one sentence why where it receives
// nothing. For vendors and their support.
//
// Each path goes through two steps. The explanation reads files only: the
// variant flags and main bundle the shim derives from its own folder name (by
// the shim's own StripVariantTag), and whether the main bundle, its executable
// and that executable's QVPluginMain export exist. The load then does what a
// host does, in a child process of its own, so that a plug-in that crashes,
// hangs or ends the process costs one row and not the probe.

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle_layout_linux.h"
#include "platform/info_plist_linux.h"
#include "resolve/main_entry.h"
#include "resolve/variant_tag.h"
#include "tools/probe/elf_exports.h"
#include "variant_shim_exports.h"
#include "vst2/vst2_abi.h"

namespace {

// One status per kind of failure; with several paths the probe exits with the
// status of the first path that failed.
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
};

const char* StatusWord(int status) {
  switch (status) {
    case kStatusLoaded: return "loaded";
    case kStatusNoSuchFile: return "no such file";
    case kStatusNotAPlugin: return "not a plug-in";
    case kStatusCannotLoad: return "cannot load";
    case kStatusNoEntry: return "no VST 2 entry";
    case kStatusEntryNull: return "entry returned null";
    case kStatusWrongMagic: return "wrong magic";
    case kStatusCrashed: return "crashed";
    default: return "probe error";
  }
}

constexpr unsigned kLoadTimeoutSeconds = 60;

constexpr char kUsage[] =
    "Usage: variant-shim-probe [--json] PATH...\n"
    "\n"
    "Shows what a VST 2 host receives from each plug-in bundle folder (NAME.vst)\n"
    "or plug-in binary (.so), variant shims above all: the variant flags and the\n"
    "main bundle the shim derives from its folder name, whether that main bundle,\n"
    "its executable and its QVPluginMain exist, and then, loaded as a host loads\n"
    "it (in a child process, so that a crashing plug-in costs one row), the\n"
    "effect's name, vendor, product, unique ID, inputs, outputs, parameters,\n"
    "programs and flags.\n"
    "\n"
    "Options:\n"
    "  --json      one JSON object per path and line, instead of the table\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status (with several paths: that of the first path that failed):\n"
    "  0  every path loaded and handed over a valid effect\n"
    "  1  wrong usage\n"
    "  2  no such file (or a bundle without its executable)\n"
    "  3  not a bundle and not a plug-in binary\n"
    "  4  the binary cannot be loaded (the loader's message is shown)\n"
    "  5  the binary has no VST 2 entry (VSTPluginMain or main_macho)\n"
    "  6  the entry returned null (for a shim: why it found no main plug-in)\n"
    "  7  the entry returned a record with the wrong magic (not 'VstP')\n"
    "  8  the plug-in crashed, hung or ended the process while loading\n"
    "  9  the probe itself failed (no child process)\n";

// ---------------------------------------------------------------------------
// Paths, as the shim sees them.

// The shim's own rules for paths and bundles (platform/bundle_layout_linux.h),
// so that what the probe explains is what the shim does.
std::string Normalised(const std::string& path) { return variant_shim::NormalisePath(path).value_or(path); }

std::string MachineFolder() { return variant_shim::ExecutableFolderName(); }

std::string FileName(const std::string& path) { return std::string(variant_shim::BaseName(path)); }

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string FlagsText(VariantFlags flags) {
  std::string text = std::to_string(flags);
  if (flags == (kVariantMono | kVariantSC)) return text + " Mono SC";
  if (flags == kVariantMono) return text + " Mono";
  if (flags == kVariantSC) return text + " SC";
  return text;
}

// ---------------------------------------------------------------------------
// What one path gives.

enum class Tri { Unknown, No, Yes };

struct Explanation {
  std::string bundle;  // absolute; empty for a binary outside any bundle
  std::string binary;  // absolute
  VariantFlags flags = 0;
  std::string mainBundle;
  bool mainBundleExists = false;
  std::string mainExecutable;  // empty where the main bundle names none
  bool mainExecutableExists = false;
  Tri mainExportsEntry = Tri::Unknown;
  bool binaryIsShim = false;  // exports the shim's six entries
  bool binaryExportsMainEntry = false;
};

// Filled in by the child, read by the parent after the child has ended:
// anything the child wrote before it crashed is there.
struct LoadReport {
  enum Stage : int { kStart, kDlopen, kLookup, kEntry, kMagic, kOpen, kQuery, kClose, kUnload, kDone };
  std::atomic<int> stage{kStart};
  int status = kStatusProbeError;
  char dlerror[1024] = {};
  char mainDlerror[1024] = {};  // for a null entry: the main executable's own load error
  char entryName[16] = {};
  char name[256] = {};
  char vendor[256] = {};
  char product[256] = {};
  std::int32_t magic = 0;
  std::int32_t uniqueID = 0;
  std::int32_t version = 0;
  std::int32_t numInputs = 0;
  std::int32_t numOutputs = 0;
  std::int32_t numParams = 0;
  std::int32_t numPrograms = 0;
  std::int32_t flags = 0;
  std::intptr_t vstVersion = 0;
  std::intptr_t category = 0;
};

static_assert(std::atomic<int>::is_always_lock_free, "the stage is shared with a child process");

const char* StageText(int stage) {
  switch (stage) {
    case LoadReport::kStart:
    case LoadReport::kDlopen: return "the binary was being loaded (its initialisers ran)";
    case LoadReport::kLookup: return "its VST 2 entry was looked up";
    case LoadReport::kEntry: return "its VST 2 entry ran";
    case LoadReport::kMagic: return "the effect record's magic was read";
    case LoadReport::kOpen: return "the effect was being opened (effOpen)";
    case LoadReport::kQuery: return "the effect was being asked for its name and properties";
    case LoadReport::kClose: return "the effect was being closed (effClose)";
    case LoadReport::kUnload: return "the binary was being unloaded (its finalisers ran)";
    default: return "the probe was finishing";
  }
}

struct Row {
  std::string given;
  int status = kStatusProbeError;
  std::string error;  // one sentence; empty where the path loaded
  bool explained = false;
  Explanation why;
  bool loaded = false;  // `report` holds a valid effect's answers
  LoadReport report;
};

// ---------------------------------------------------------------------------
// Step 1: the explanation, from files alone.

// Sets row.status and row.error where the path is no plug-in at all; else
// fills row.why and returns true.
bool Explain(Row& row) {
  const std::string& given = row.given;
  struct stat info {};
  if (::stat(given.c_str(), &info) != 0) {
    row.status = kStatusNoSuchFile;
    row.error = errno == ENOENT || errno == ENOTDIR
                    ? "There is no such file or folder."
                    : std::string("It cannot be examined: ") + std::strerror(errno) + ".";
    return false;
  }
  Explanation& why = row.why;
  const std::string path = Normalised(given);
  if (S_ISDIR(info.st_mode)) {
    if (!IsFile(path + "/Contents/Info.plist") && !IsFolder(path + "/Contents/" + MachineFolder())) {
      row.status = kStatusNotAPlugin;
      row.error = "It is a folder but not a bundle: it has neither Contents/Info.plist nor Contents/" +
                  MachineFolder() + "/, and it is not a plug-in binary.";
      return false;
    }
    why.bundle = path;
    const std::optional<std::string> executable = variant_shim::BundleExecutablePath(path);
    if (!executable || !IsFile(*executable)) {
      row.status = kStatusNoSuchFile;
      row.error = executable ? "It is a bundle, but its executable " + *executable + " does not exist."
                             : "It is a bundle, but its Info.plist names no usable executable.";
      return false;
    }
    why.binary = *executable;
  } else if (S_ISREG(info.st_mode) && HasElfMagic(path)) {
    why.binary = path;
    // A binary reached through a link is taken where the link leads, as the
    // shim's platform layer takes it.
    using variant_shim::FolderRule;
    std::optional<std::string> bundle = variant_shim::LoadedBundleFolder(path, FolderRule::kByName, MachineFolder());
    if (!bundle) bundle = variant_shim::LoadedBundleFolder(path, FolderRule::kThroughLinks, MachineFolder());
    if (bundle) why.bundle = *bundle;
  } else {
    row.status = kStatusNotAPlugin;
    row.error = "It is neither a bundle folder nor a plug-in binary (not an ELF shared object).";
    return false;
  }

  if (const auto exports = ElfExportedFunctions(why.binary)) {
    why.binaryExportsMainEntry = exports->count(kMainEntryName) != 0;
    why.binaryIsShim = true;
    for (const char* entry : variant_shim::kShimExports) {
      why.binaryIsShim = why.binaryIsShim && exports->count(entry) != 0;
    }
  }
  if (!why.bundle.empty()) {
    StripVariantTag(why.bundle, why.mainBundle, why.flags);
    why.mainBundleExists = IsFolder(why.mainBundle);
    if (why.mainBundleExists) {
      why.mainExecutable = variant_shim::BundleExecutablePath(why.mainBundle).value_or(std::string());
      why.mainExecutableExists = !why.mainExecutable.empty() && IsFile(why.mainExecutable);
    }
    if (why.mainExecutableExists) {
      const auto exports = ElfExportedFunctions(why.mainExecutable);
      if (exports) why.mainExportsEntry = exports->count(kMainEntryName) != 0 ? Tri::Yes : Tri::No;
    }
  }
  row.explained = true;
  return true;
}

// Why a shim's entry handed over null, from the explanation (and, for a main
// executable that is there, from the child's attempt to load it).
std::string WhyNull(const Row& row) {
  const Explanation& why = row.why;
  const std::string prefix = "Its VST 2 entry returned null: ";
  if (!why.binaryIsShim) {
    return prefix + "it is not a variant shim, so the plug-in itself declined to make an effect.";
  }
  const std::string shim = prefix + "the shim found no main plug-in, because ";
  if (why.bundle.empty()) {
    return shim + "its binary is not inside a bundle (NAME.vst/Contents/" + MachineFolder() +
           "/), so it cannot find its own bundle.";
  }
  if (why.bundle.size() >= kPathBufferSize) {
    return shim + "its bundle path is " + std::to_string(why.bundle.size()) + " bytes long; it resolves paths of " +
           "at most " + std::to_string(kPathBufferSize - 1) + ".";
  }
  const std::optional<std::string> identifier =
      variant_shim::ReadInfoPlistString(why.bundle + "/Contents/Info.plist", "CFBundleIdentifier");
  if (!identifier) {
    return shim + (IsFile(why.bundle + "/Contents/Info.plist") ? "its Contents/Info.plist gives no CFBundleIdentifier"
                                                                : "it has no Contents/Info.plist") +
           ", so it cannot find its own bundle.";
  }
  if (!FileHoldsCString(why.binary, *identifier)) {
    return shim + "its Info.plist names the identifier \"" + *identifier +
           "\", which is not the one built into it, so it cannot find its own bundle.";
  }
  if (why.flags == 0 && why.mainBundle == why.bundle) {
    return shim + "its folder name has no variant tag such as \" (Mono)\", so it resolves to its own bundle, " +
           "whose QVPluginMain returns null.";
  }
  if (!why.mainBundleExists) {
    return shim + "the main bundle " + why.mainBundle +
           " does not exist (it must stand beside the shim, named without the tag).";
  }
  if (why.mainExecutable.empty()) return shim + "the main bundle's Info.plist names no usable executable.";
  if (!why.mainExecutableExists) {
    return shim + "the main bundle's executable " + why.mainExecutable + " does not exist.";
  }
  if (why.mainExportsEntry == Tri::Unknown) {
    return shim + "the main bundle's executable " + why.mainExecutable + " is not an ELF object of this machine.";
  }
  if (why.mainExportsEntry == Tri::No) {
    return shim + "the main bundle's executable " + why.mainExecutable + " does not export QVPluginMain.";
  }
  if (row.report.mainDlerror[0] != '\0') {
    return shim + "the main bundle's executable cannot be loaded: " + row.report.mainDlerror + ".";
  }
  return prefix + "the main plug-in's QVPluginMain returned null for variant flags " + FlagsText(why.flags) +
         ", so it does not make this variant.";
}

// ---------------------------------------------------------------------------
// Step 2: the load, in a child process.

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

// Runs in the child. Every outcome is written to `report`; the stage tells the
// parent how far a crash let it get.
void LoadInChild(const Row& row, LoadReport& report) {
  report.stage = LoadReport::kDlopen;
  void* handle = ::dlopen(row.why.binary.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    CopyText(report.dlerror, sizeof report.dlerror, ::dlerror());
    report.status = kStatusCannotLoad;
    return;
  }
  report.stage = LoadReport::kLookup;
  const char* entryName = "VSTPluginMain";
  void* symbol = ::dlsym(handle, entryName);
  if (symbol == nullptr) {
    entryName = "main_macho";
    symbol = ::dlsym(handle, entryName);
  }
  if (symbol == nullptr) {
    report.status = kStatusNoEntry;
    return;
  }
  CopyText(report.entryName, sizeof report.entryName, entryName);

  report.stage = LoadReport::kEntry;
  Vst2Effect* effect = reinterpret_cast<Vst2PluginMainProc>(symbol)(&ProbeHost);
  if (effect == nullptr) {
    report.status = kStatusEntryNull;
    // The shim loads its main executable with every symbol bound at once; a
    // dependency it lacks shows only so.
    if (row.why.binaryIsShim && row.why.mainExportsEntry == Tri::Yes &&
        ::dlopen(row.why.mainExecutable.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      CopyText(report.mainDlerror, sizeof report.mainDlerror, ::dlerror());
    }
    return;
  }
  report.stage = LoadReport::kMagic;
  report.magic = effect->magic;
  if (effect->magic != kVst2Magic) {
    report.status = kStatusWrongMagic;
    return;
  }

  report.stage = LoadReport::kOpen;
  effect->dispatcher(effect, kVst2EffOpen, 0, 0, nullptr, 0.0f);
  report.stage = LoadReport::kQuery;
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
  report.stage = LoadReport::kClose;
  effect->dispatcher(effect, kVst2EffClose, 0, 0, nullptr, 0.0f);

  report.stage = LoadReport::kUnload;
  ::dlclose(handle);
  report.status = kStatusLoaded;
  report.stage = LoadReport::kDone;
}

const char* SignalName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name == nullptr ? "unknown" : name;
}

void Load(Row& row) {
  void* shared = ::mmap(nullptr, sizeof(LoadReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    row.status = kStatusProbeError;
    row.error = std::string("The probe could not share memory with a child: ") + std::strerror(errno) + ".";
    return;
  }
  auto* report = new (shared) LoadReport;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // What the plug-in prints goes to the probe's error stream, never into
    // its table or JSON.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::alarm(kLoadTimeoutSeconds);
    LoadInChild(row, *report);
    std::fflush(nullptr);
    ::_exit(0);
  }
  int wait = 0;
  if (child < 0 || ::waitpid(child, &wait, 0) != child) {
    row.status = kStatusProbeError;
    row.error = std::string("The probe could not run a child process: ") + std::strerror(errno) + ".";
  } else {
    row.report.stage = report->stage.load();
    // Copy everything but the atomic stage.
    row.status = report->status;
    std::memcpy(row.report.dlerror, report->dlerror, sizeof report->dlerror);
    std::memcpy(row.report.mainDlerror, report->mainDlerror, sizeof report->mainDlerror);
    std::memcpy(row.report.entryName, report->entryName, sizeof report->entryName);
    std::memcpy(row.report.name, report->name, sizeof report->name);
    std::memcpy(row.report.vendor, report->vendor, sizeof report->vendor);
    std::memcpy(row.report.product, report->product, sizeof report->product);
    row.report.dlerror[sizeof row.report.dlerror - 1] = row.report.mainDlerror[sizeof row.report.mainDlerror - 1] =
        '\0';
    row.report.entryName[sizeof row.report.entryName - 1] = row.report.name[sizeof row.report.name - 1] = '\0';
    row.report.vendor[sizeof row.report.vendor - 1] = row.report.product[sizeof row.report.product - 1] = '\0';
    row.report.magic = report->magic;
    row.report.uniqueID = report->uniqueID;
    row.report.version = report->version;
    row.report.numInputs = report->numInputs;
    row.report.numOutputs = report->numOutputs;
    row.report.numParams = report->numParams;
    row.report.numPrograms = report->numPrograms;
    row.report.flags = report->flags;
    row.report.vstVersion = report->vstVersion;
    row.report.category = report->category;

    const std::string during = StageText(row.report.stage.load());
    if (WIFSIGNALED(wait) && WTERMSIG(wait) == SIGALRM) {
      row.status = kStatusCrashed;
      row.error = "The plug-in did not finish within " + std::to_string(kLoadTimeoutSeconds) + " s; it hung while " +
                  during + ".";
    } else if (WIFSIGNALED(wait)) {
      row.status = kStatusCrashed;
      row.error = std::string("The plug-in crashed (signal ") + SignalName(WTERMSIG(wait)) + ") while " + during + ".";
    } else if (WIFEXITED(wait) && row.status == kStatusProbeError) {
      row.status = kStatusCrashed;
      row.error = "The plug-in ended the process (exit status " + std::to_string(WEXITSTATUS(wait)) + ") while " +
                  during + ".";
    }
  }
  report->~LoadReport();
  ::munmap(shared, sizeof(LoadReport));

  switch (row.status) {
    case kStatusLoaded: row.loaded = true; break;
    case kStatusCannotLoad:
      row.error = std::string("The binary cannot be loaded: ") + row.report.dlerror + ".";
      break;
    case kStatusNoEntry:
      row.error = "The binary exports no VST 2 entry: neither VSTPluginMain nor main_macho.";
      if (row.why.binaryExportsMainEntry) {
        row.error += " It exports QVPluginMain only: hosts reach it through its variant shims.";
      }
      break;
    case kStatusEntryNull: row.error = WhyNull(row); break;
    case kStatusWrongMagic: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Its VST 2 entry returned a record whose magic is 0x%08x, not 'VstP' (0x%08x): it is no "
                    "VST 2 effect.",
                    static_cast<unsigned>(row.report.magic), static_cast<unsigned>(kVst2Magic));
      row.error = text;
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Output. Text that comes from files or plug-ins is shown with every control
// character and invalid UTF-8 byte replaced, so that it cannot move the
// cursor, recolour or retitle the terminal, or break a JSON line.

// Decodes one UTF-8 character at text[i]; returns its length, 0 where invalid.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  code = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next >> 6) != 0x2) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0 || IsControl(code)) {
      out.push_back('?');
      i += length == 0 ? 1 : length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::size_t DisplayWidth(std::string_view printable) {
  std::size_t width = 0;
  for (const char c : printable) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == '"' || code == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(code));
    } else if (IsControl(code)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
      out += escape;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

std::string FourCC(std::int32_t id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(id));
      return hex;
    }
    text.push_back(c);
  }
  return text;
}

std::string Hex(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string DisplayName(const Row& row) {
  if (row.explained && !row.why.bundle.empty()) return FileName(row.why.bundle);
  return FileName(Normalised(row.given));
}

// A string the plug-in answered: shown quoted where it is empty, so that the
// cell is not mistaken for a missing one.
std::string Answer(const char* text) { return text[0] == '\0' ? "\"\"" : Printable(text); }

std::string MainText(const Row& row) {
  if (!row.explained || row.why.bundle.empty()) return "-";
  if (row.why.mainBundle == row.why.bundle) return "itself";
  return FileName(row.why.mainBundle) + (row.why.mainBundleExists ? "" : " (missing)");
}

std::string EntryText(const Row& row) {
  if (!row.explained || !row.why.mainExecutableExists) return "-";
  return row.why.mainExportsEntry == Tri::Yes ? "yes" : row.why.mainExportsEntry == Tri::No ? "no" : "?";
}

void PrintTable(const std::vector<Row>& rows) {
  const std::vector<std::string> header = {"BUNDLE", "FLAGS",  "MAIN",   "QVPluginMain", "NAME",
                                           "VENDOR", "PRODUCT", "ID",    "IN",           "OUT",
                                           "PARAMS", "PROGS",  "EFFECT FLAGS", "RESULT"};
  std::vector<std::vector<std::string>> cells;
  for (const Row& row : rows) {
    const LoadReport& r = row.report;
    const bool ok = row.loaded;
    cells.push_back({Printable(DisplayName(row)),
                     row.explained && !row.why.bundle.empty() ? FlagsText(row.why.flags) : "-",
                     Printable(MainText(row)),
                     EntryText(row),
                     ok ? Answer(r.name) : "-",
                     ok ? Answer(r.vendor) : "-",
                     ok ? Answer(r.product) : "-",
                     ok ? Printable(FourCC(r.uniqueID)) : "-",
                     ok ? std::to_string(r.numInputs) : "-",
                     ok ? std::to_string(r.numOutputs) : "-",
                     ok ? std::to_string(r.numParams) : "-",
                     ok ? std::to_string(r.numPrograms) : "-",
                     ok ? Hex(r.flags) : "-",
                     StatusWord(row.status)});
  }
  std::vector<std::size_t> widths;
  for (const std::string& title : header) widths.push_back(title.size());
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
  }
  const auto print = [&](const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text.append(widths[c] - DisplayWidth(line[c]) + 2, ' ');
    }
    std::printf("%s\n", text.c_str());
  };
  print(header);
  for (const auto& line : cells) print(line);
  std::fflush(stdout);
  for (const Row& row : rows) {
    if (!row.error.empty()) std::fprintf(stderr, "%s: %s\n", Printable(row.given).c_str(), Printable(row.error).c_str());
  }
}

void PrintJson(const Row& row) {
  std::string line = "{\"path\":" + Json(row.given) + ",\"status\":" + std::to_string(row.status) +
                     ",\"result\":" + Json(StatusWord(row.status)) +
                     ",\"error\":" + (row.error.empty() ? std::string("null") : Json(row.error));
  const auto text = [](const std::string& value) { return value.empty() ? std::string("null") : Json(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  if (row.explained) {
    const Explanation& why = row.why;
    line += ",\"bundle\":" + text(why.bundle) + ",\"binary\":" + Json(why.binary) +
            ",\"shim\":" + flag(why.binaryIsShim);
    if (!why.bundle.empty()) {
      line += ",\"variant_flags\":" + std::to_string(why.flags) + ",\"main_bundle\":" + Json(why.mainBundle) +
              ",\"main_bundle_exists\":" + flag(why.mainBundleExists) +
              ",\"main_executable\":" + text(why.mainExecutable) +
              ",\"main_executable_exists\":" + flag(why.mainExecutableExists) + ",\"main_exports_QVPluginMain\":" +
              (why.mainExportsEntry == Tri::Unknown ? std::string("null") : flag(why.mainExportsEntry == Tri::Yes));
    }
  }
  if (row.loaded) {
    const LoadReport& r = row.report;
    line += ",\"entry\":" + Json(r.entryName) + ",\"name\":" + Json(r.name) + ",\"vendor\":" + Json(r.vendor) +
            ",\"product\":" + Json(r.product) + ",\"unique_id\":" + std::to_string(r.uniqueID) +
            ",\"unique_id_text\":" + Json(FourCC(r.uniqueID)) + ",\"version\":" + std::to_string(r.version) +
            ",\"vst_version\":" + std::to_string(r.vstVersion) + ",\"category\":" + std::to_string(r.category) +
            ",\"inputs\":" + std::to_string(r.numInputs) + ",\"outputs\":" + std::to_string(r.numOutputs) +
            ",\"parameters\":" + std::to_string(r.numParams) + ",\"programs\":" + std::to_string(r.numPrograms) +
            ",\"flags\":" + std::to_string(r.flags);
  } else if (row.status == kStatusWrongMagic) {
    line += ",\"magic\":" + std::to_string(row.report.magic);
  }
  std::printf("%s}\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> paths;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return kStatusLoaded;
    }
    if (options && arg == "--json") {
      json = true;
    } else if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "variant-shim-probe: unknown option %s\n\n%s", Printable(arg).c_str(), kUsage);
      return kStatusUsage;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "variant-shim-probe: no path given\n\n%s", kUsage);
    return kStatusUsage;
  }

  std::vector<Row> rows(paths.size());
  int exitStatus = kStatusLoaded;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Row& row = rows[i];
    row.given = paths[i];
    if (Explain(row)) Load(row);
    if (exitStatus == kStatusLoaded) exitStatus = row.status;
    if (json) PrintJson(row);
  }
  if (!json) PrintTable(rows);
  return exitStatus;
}
