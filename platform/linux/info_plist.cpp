#include "platform/linux/info_plist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/slice.h"

namespace variant_shim {
namespace {

using namespace std::string_view_literals;

// Deep enough for any real Info.plist; bounds the nesting of hostile input.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // document := BOM? misc* <plist ...> misc* dict misc* </plist> misc* EOF
  bool Document(std::string_view key, std::optional<std::string>& value) {
    Skip("\xEF\xBB\xBF"sv);
    if (!Misc() || !Skip("<plist"sv) || !AttributesThenClose()) return false;
    if (!Misc()) return false;
    if (Skip("<dict/>"sv)) {
      // an empty root dictionary holds no key
    } else if (!Skip("<dict>"sv) || !RootDictBody(key, value)) {
      return false;
    }
    if (!Misc() || !Skip("</plist>"sv) || !Misc()) return false;
    return pos_ == text_.size();
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Compared byte by byte, with the lengths the callers' literals give
  // ("..."sv): no strlen, no three-way compare.
  // Most tries fail at their first byte, which is compared before the rest.
  bool Peek(std::string_view s) const {
    if (text_.size() - pos_ < s.size()) return false;
    if (s.empty()) return true;
    return text_[pos_] == s[0] && std::memcmp(text_.data() + pos_ + 1, s.data() + 1, s.size() - 1) == 0;
  }
  static bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  bool Skip(std::string_view s) {
    if (!Peek(s)) return false;
    pos_ += s.size();
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }
  bool SkipPast(std::string_view terminator) {
    const std::size_t at = text_.find(terminator, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + terminator.size();
    return true;
  }

  // White space, comments, processing instructions and a DOCTYPE without an
  // internal subset. Fails only on an unterminated construct.
  bool Misc() {
    for (;;) {
      SkipSpace();
      if (Skip("<!--"sv)) {
        if (!SkipPast("-->"sv)) return false;
      } else if (Skip("<?"sv)) {
        if (!SkipPast("?>"sv)) return false;
      } else if (Skip("<!DOCTYPE"sv)) {
        const std::size_t close = text_.find('>', pos_);
        if (close == std::string_view::npos || Slice(text_, pos_, close - pos_).find('[') != std::string_view::npos)
          return false;
        pos_ = close + 1;
      } else {
        return true;
      }
    }
  }

  // The rest of the <plist> start tag: attributes are not needed, so they are
  // skipped up to ">", but any "<" before it makes the tag malformed.
  bool AttributesThenClose() {
    if (AtEnd() ||
        (text_[pos_] != '>' && text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\r' && text_[pos_] != '\n'))
      return false;
    const std::size_t close = text_.find('>', pos_);
    if (close == std::string_view::npos || Slice(text_, pos_, close - pos_).find('<') != std::string_view::npos)
      return false;
    pos_ = close + 1;
    return true;
  }

  // Reads "<name>" or "<name/>" (white space allowed before the end), sets
  // `empty` for the latter. Does not move on failure.
  bool StartTag(std::string_view name, bool& empty) {
    const std::size_t start = pos_;
    if (!Skip("<"sv) || !Skip(name)) return Fail(start);
    return StartTagEnd(start, empty);
  }
  // Reads a start tag of any name, as StartTag reads one of a given name,
  // and gives its name. Does not move on failure.
  bool AnyStartTag(std::string_view& name, bool& empty) {
    const std::size_t start = pos_;
    if (!Skip("<"sv)) return false;
    std::size_t end = pos_;
    while (end < text_.size() && !IsTagNameEnd(text_[end])) ++end;
    name = Slice(text_, pos_, end - pos_);
    pos_ = end;
    return StartTagEnd(start, empty);
  }
  // Reads the end of a start tag that began at `start`: white space, then
  // "/>" (sets `empty`) or ">". Goes back to `start` on failure. Inlined: as
  // a function of its own, its unwind entry alone would take the shim's
  // read-only segment past a page.
  [[gnu::always_inline]] bool StartTagEnd(std::size_t start, bool& empty) {
    SkipSpace();
    empty = Skip("/>"sv);
    return empty || Skip(">"sv) || Fail(start);
  }
  static bool IsTagNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }
  bool EndTag(std::string_view name) {
    if (!Skip("</"sv) || !Skip(name)) return false;
    SkipSpace();
    return Skip(">"sv);
  }
  bool Fail(std::size_t restore) {
    pos_ = restore;
    return false;
  }

  // Character data up to the next tag, entities and CDATA sections decoded.
  // Runs of plain characters are taken whole: the cost of a document is a
  // few instructions a byte.
  bool Text(std::string* out) {
    for (;;) {
      const std::size_t run = pos_;
      while (!AtEnd() && text_[pos_] != '<' && text_[pos_] != '&' && text_[pos_] != '\0') ++pos_;
      if (out) out->append(text_.data() + run, pos_ - run);
      if (AtEnd()) return false;
      const char c = text_[pos_];
      if (c == '<') {
        if (!Skip("<![CDATA["sv)) return true;
        const std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return false;
        const std::string_view section = Slice(text_, pos_, end - pos_);
        if (section.find('\0') != std::string_view::npos) return false;
        if (out) out->append(section);
        pos_ = end + 3;
      } else if (c == '&') {
        if (!Entity(out)) return false;
      } else {
        return false;  // a zero byte: no XML document holds one, and no C string could
      }
    }
  }

  bool Entity(std::string* out) {
    ++pos_;  // '&'
    const std::size_t semi = text_.find(';', pos_);
    if (semi == std::string_view::npos || semi - pos_ > 10) return false;
    const std::string_view name = Slice(text_, pos_, semi - pos_);
    pos_ = semi + 1;
    char plain = 0;
    if (Same(name, "amp"sv))
      plain = '&';
    else if (Same(name, "lt"sv))
      plain = '<';
    else if (Same(name, "gt"sv))
      plain = '>';
    else if (Same(name, "quot"sv))
      plain = '"';
    else if (Same(name, "apos"sv))
      plain = '\'';
    if (plain != 0) {
      if (out) out->push_back(plain);
      return true;
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = Slice(name, hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t code = 0;
    for (const char d : digits) {
      int v;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      else
        return false;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      if (code > 0x10FFFF) return false;
    }
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (out) AppendUtf8(*out, code);
    return true;
  }

  // Skips white space and comments between elements.
  bool Gap() {
    for (;;) {
      SkipSpace();
      if (!Skip("<!--"sv)) return true;
      if (!SkipPast("-->"sv)) return false;
    }
  }

  // The root dictionary's entries up to and including </dict>: the last
  // string value under `key` lands in `value`, or none where the last value
  // under it is not a string.
  bool RootDictBody(std::string_view key, std::optional<std::string>& value) {
    std::string name;  // one buffer for every key
    for (;;) {
      if (!Gap()) return false;
      if (EndTag("dict"sv)) return true;
      name.clear();
      if (!Key(&name) || !Gap()) return false;
      if (!Same(name, key)) {
        if (!SkipValue()) return false;
        continue;
      }
      bool empty = false;
      if (StartTag("string"sv, empty)) {
        std::string found;
        if (!empty && (!Text(&found) || !EndTag("string"sv))) return false;
        value = std::move(found);
      } else {
        if (!SkipValue()) return false;
        value.reset();
      }
    }
  }

  // <key>...</key> or <key/>, its text into `name` where given.
  bool Key(std::string* name) {
    bool empty = false;
    if (!StartTag("key"sv, empty)) return false;
    return empty || (Text(name) && EndTag("key"sv));
  }

  // A value that is not kept, of any kind, nested at most kMaxDepth deep
  // below the root dictionary. Iterative, with one bit per open container,
  // so that the stack it needs is small and the same for any input: a host
  // may make its first call from a thread with a small stack.
  bool SkipValue() {
    static_assert(kMaxDepth <= 64, "one bit per open container");
    std::uint64_t dicts = 0;  // bit d: the container open at depth d is a dict
    int open = 0;             // containers open; the next value is this deep
    for (;;) {
      // One value at depth `open`.
      if (open >= kMaxDepth) return false;
      bool empty = false;
      std::string_view tag;
      if (!AnyStartTag(tag, empty)) return false;
      const bool isDict = Same(tag, "dict"sv);
      if (isDict || Same(tag, "array"sv)) {
        if (!empty) {
          if (isDict)
            dicts |= std::uint64_t{1} << open;
          else
            dicts &= ~(std::uint64_t{1} << open);
          ++open;
        }
      } else if (!ScalarAfter(tag, empty)) {
        return false;
      }
      // Then what follows it: container ends, and the next entry's key.
      for (;;) {
        if (open == 0) return true;
        if (!Gap()) return false;
        const bool inDict = (dicts >> (open - 1)) & 1;
        if (EndTag(inDict ? "dict" : "array")) {
          --open;
          continue;
        }
        if (inDict && (!Key(nullptr) || !Gap())) return false;
        break;
      }
    }
  }

  // The rest of a string, boolean, number, date or data value whose start
  // tag `tag` was read.
  bool ScalarAfter(std::string_view tag, bool empty) {
    if (Same(tag, "true"sv) || Same(tag, "false"sv)) return empty || EndTag(tag);
    for (const std::string_view scalar : {"string"sv, "integer"sv, "real"sv, "date"sv, "data"sv}) {
      if (Same(tag, scalar)) return empty || (Text(nullptr) && EndTag(scalar));
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}
std::optional<std::string> FindInfoPlistString(std::string_view document, std::string_view key) {
  std::optional<std::string> value;
  Reader reader(document);
  if (!reader.Document(key, value)) return std::nullopt;
  return value;
}

InfoPlistString ReadInfoPlistString(const std::string& path, std::string_view key) {
  using File = InfoPlistString::File;
  // Without O_NONBLOCK, opening a named pipe would wait for a writer, and the
  // first call with it; any file that is not regular is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? File::kMissing : File::kUnreadable, std::nullopt};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const InfoPlistString unreadable{File::kUnreadable, std::nullopt};

  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > kMaxInfoPlistSize)
    return unreadable;
  // Room for one byte more than the stat gave: a file that changed size
  // after the stat is refused, rather than read cut short.
  const auto expected = static_cast<std::size_t>(info.st_size);
  std::string document(expected + 1, '\0');
  std::size_t filled = 0;
  while (filled < document.size()) {
    const ssize_t got = ::read(fd, &document[filled], document.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != expected) return unreadable;
  document.resize(filled);
  InfoPlistString read{File::kRead, std::nullopt};
  Reader reader(document);
  if (!reader.Document(key, read.value)) return unreadable;
  return read;
}

}  // namespace variant_shim
