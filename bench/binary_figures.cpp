#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bench/elf_sections.h"
#include "bench/figures.h"
#include "bench/samples.h"
#include "bench/table.h"
#include "bench_paths.h"

namespace variant_shim::bench {

void ReportBinaries() {
  const std::optional<ElfSummary> shim = ReadElfSummary(kBenchShimPath);
  const std::optional<ElfSummary> empty = ReadElfSummary(kBenchEmptyPath);
  if (!shim || !empty) return Failed("load-time code (.init_array)", "cannot read the ELF files");

  auto sizeOf = [](const ElfSummary& s, const std::string& name) -> std::optional<std::uint64_t> {
    for (const ElfSection& section : s.sections) {
      if (section.name == name) return section.size;
    }
    return std::nullopt;
  };
  const std::uint64_t shimInit = sizeOf(*shim, ".init_array").value_or(0);
  const std::uint64_t emptyInit = sizeOf(*empty, ".init_array").value_or(0);
  const bool noPreinit = !sizeOf(*shim, ".preinit_array");
  // Load-time code of ours would show as .init_array entries beyond the
  // toolchain's own, which the empty module has as well.
  const bool same = shimInit == emptyInit && shim->initializers == empty->initializers &&
                    shim->hasInitFunction == empty->hasInitFunction && noPreinit;
  AddRow({"load-time code: .init_array",
          Format("%llu B (%s)", static_cast<unsigned long long>(shimInit), Join(shim->initializers).c_str()),
          Format("empty module %llu B (%s)", static_cast<unsigned long long>(emptyInit),
                 Join(empty->initializers).c_str()),
          Format("%+lld B", static_cast<long long>(shimInit) - static_cast<long long>(emptyInit)), "+0 B, same entries",
          same});

  std::string table = "Sections (bytes), shim beside the empty module built with the same flags:\n";
  table += Format("  %-20s %10s %10s\n", "section", "shim", "empty");
  std::vector<std::string> names;
  for (const ElfSection& s : shim->sections) names.push_back(s.name);
  for (const ElfSection& s : empty->sections) {
    if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
  }
  std::uint64_t shimAlloc = 0, emptyAlloc = 0;
  for (const ElfSection& s : shim->sections) shimAlloc += s.allocated ? s.size : 0;
  for (const ElfSection& s : empty->sections) emptyAlloc += s.allocated ? s.size : 0;
  for (const std::string& name : names) {
    auto cell = [&](const ElfSummary& e) {
      const auto size = sizeOf(e, name);
      return size ? std::to_string(*size) : std::string("-");
    };
    table += Format("  %-20s %10s %10s\n", name.c_str(), cell(*shim).c_str(), cell(*empty).c_str());
  }
  table += Format("  %-20s %10llu %10llu\n", "(loaded, total)", static_cast<unsigned long long>(shimAlloc),
                  static_cast<unsigned long long>(emptyAlloc));
  table += Format("  %-20s %10llu %10llu\n", "(file size)", static_cast<unsigned long long>(shim->fileSize),
                  static_cast<unsigned long long>(empty->fileSize));
  table += "  DT_NEEDED shim:  " + Join(shim->needed) + "\n";
  table += "  DT_NEEDED empty: " + Join(empty->needed) + "\n";
  table += std::string("  DT_INIT (toolchain _init): shim ") + (shim->hasInitFunction ? "yes" : "no") + ", empty " +
           (empty->hasInitFunction ? "yes" : "no");
  AddNote(table);
}

// The forwarding entry's machine code. Its hot path, the instructions that
// run when the lookup is done (from the entry, falling through every
// conditional branch, to the first jmp or ret), must be loads, tests,
// conditional branches and a tail jump: no call and no locked instruction.
// Calls on the cold path, the first call's, are allowed.
void ReportDisassembly() {
  const char* figure = "VSTPluginMain hot path (objdump -d)";
  const ChildResult objdump =
      Run({"objdump", "-d", "--no-show-raw-insn", "--disassemble=VSTPluginMain", kBenchShimPath});
  if (objdump.status != 0) return Failed(figure, "objdump failed");
  std::vector<std::string> hot;
  std::string listing;
  std::istringstream in(objdump.output);
  std::string text;
  bool inside = false, hotEnded = false;
  while (std::getline(in, text)) {
    if (text.find("<VSTPluginMain>:") != std::string::npos) inside = true;
    if (!inside) continue;
    const std::size_t tab = text.find(":\t");
    if (tab == std::string::npos) continue;
    std::string insn = text.substr(tab + 2);
    listing += "  " + insn + "\n";
    const std::string op = insn.substr(0, insn.find(' '));
    if (hotEnded || op.rfind("nop", 0) == 0) continue;
    hot.push_back(insn);
    hotEnded = op == "jmp" || op.rfind("ret", 0) == 0;
  }
  if (hot.empty()) return Failed(figure, "no VSTPluginMain in the shim");
  bool call = false, locked = false;
  std::string shape;
  for (const std::string& insn : hot) {
    const std::string op = insn.substr(0, insn.find(' '));
    call = call || op.rfind("call", 0) == 0;
    locked = locked || op.rfind("lock", 0) == 0 || op.rfind("xchg", 0) == 0;
    shape += (shape.empty() ? "" : " ") + op;
  }
  const bool tailJump = hot.back().rfind("jmp", 0) == 0 && hot.back().find('*') != std::string::npos;
  AddRow({figure, Format("%zu insns", hot.size()), "load,test,load,tail jmp",
          std::string(call ? "call " : "") + (locked ? "lock " : "") + (tailJump ? "tail jmp" : "no tail jmp"),
          "no call/lock, jmp *", !call && !locked && tailJump});
  AddNote("VSTPluginMain in the shim, hot path: " + shape + "\n" + listing);
}

}  // namespace variant_shim::bench
