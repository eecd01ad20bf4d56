// Windows Latin-1 (code page 1252), the encoding in which the lookup hands
// its identifier and entry name to the platform layers. One table for every
// layer that decodes it, so that all agree on the five bytes without a
// character.
#pragma once

namespace variant_shim {

// The character of `byte`, or 0 for 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
// have none (and for the byte 0 itself).
constexpr char32_t WindowsLatin1Character(unsigned char byte) {
  constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
  };
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte;
}

}  // namespace variant_shim
