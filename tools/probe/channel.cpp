#include "tools/probe/channel.h"

#include <cstring>
#include <type_traits>

#include "tools/probe/child.h"

namespace variant_shim::probe {
namespace {

// What a child sends, in order: one byte per stage it reaches (the stage's
// number), then kReportMark and the report's bytes, or, where it caught its
// own crash, kCrashMark and the crash's code (4 bytes, little-endian).
constexpr unsigned char kReportMark = 'R';
constexpr unsigned char kCrashMark = 'X';

static_assert(kStageDone < kReportMark && kStageDone < kCrashMark, "a stage byte is no mark");
static_assert(std::is_trivially_copyable_v<LoadReport>, "the report is sent as bytes");

// A report from a child, which may be anything: every string ends inside
// its buffer.
void Terminate(LoadReport& report) {
  for (auto* text : {report.dlerror, report.mainDlerror}) text[sizeof report.dlerror - 1] = '\0';
  report.entryName[sizeof report.entryName - 1] = '\0';
  for (auto* text : {report.name, report.vendor, report.product}) text[sizeof report.name - 1] = '\0';
}

}  // namespace

void SendStage(int stage) {
  const auto byte = static_cast<unsigned char>(stage);
  SendToParent(&byte, 1);
}

void SendReport(const LoadReport& report) {
  SendToParent(&kReportMark, 1);
  SendToParent(&report, sizeof report);
}

void SendCrash(std::uint32_t code) {
  unsigned char record[5] = {kCrashMark};
  for (int k = 0; k < 4; ++k) record[1 + k] = static_cast<unsigned char>(code >> (8 * k));
  SendToParent(record, sizeof record);
}

Received Parse(const std::string& bytes) {
  Received got;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte <= kStageDone) {
      got.stage = byte;
    } else if (byte == kReportMark) {
      if (bytes.size() - i - 1 >= sizeof(LoadReport)) {
        std::memcpy(&got.value, bytes.data() + i + 1, sizeof(LoadReport));
        Terminate(got.value);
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

}  // namespace variant_shim::probe
