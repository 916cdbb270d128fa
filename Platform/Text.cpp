/*
 * Converts between UTF-8 and UTF-16 and renders arbitrary bytes as displayable UTF-16. DecodeOne
 * is the one UTF-8 decoder behind all three byte-reading functions, so they agree on how many code
 * points and code units any input yields, malformed input included. Utf16ToUtf8 turns unpaired
 * surrogates into U+FFFD.
 */
#include "Platform/Text.h"

#include <cstdio>

namespace Platform {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at `i` and advances `i`; malformed sequences give U+FFFD and
// consume one byte, as the WHATWG decoder does for an invalid lead byte.
char32_t DecodeOne(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Only lead bytes that can start a valid sequence pass; C0, C1, F5 to FF and the continuation
  // bytes 80 to BF fall to the else branch and give U+FFFD for that one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return Replacement;
  }
  size_t k = i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    // A sequence cut off by the end of input or by a non-continuation byte stops here; the byte at
    // `k` is left for the next call.
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
      i = k;  // skip the lead and the valid continuations read so far
      return Replacement;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  // Checked after all bytes are consumed: overlong forms (E0 80 80 gives 0, below 0x800), values
  // above U+10FFFF from F4 leads and surrogates each become one U+FFFD for the whole sequence.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Replacement;
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // One unit per byte is enough, since no UTF-8 sequence yields more UTF-16 units than it has
  // bytes.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const char32_t cp = DecodeOne(bytes, i);
    // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D and 0xDC00 + 0x200, the pair
    // D83D DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

size_t Utf16LengthOfUtf8(std::string_view bytes) {
  size_t units = 0;
  // Counts exactly what Utf8ToUtf16 appends per code point without building the string.
  for (size_t i = 0; i < bytes.size();) units += DecodeOne(bytes, i) >= 0x10000 ? 2 : 1;
  return units;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate directly followed by a low one combines into one code point; any other
    // surrogate becomes U+FFFD, written as EF BF BD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = Replacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Each code point, or each malformed sequence, counts as one character; when input remains after
// `maxCharacters` of them, "..." ends the text, so a zero limit on non-empty input gives just
// "...".
std::u16string PrintableText(std::string_view bytes, size_t maxCharacters) {
  std::u16string out;
  size_t characters = 0;
  const auto escape = [&out](const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    for (const char* c = buffer; *c; ++c) out.push_back(static_cast<char16_t>(*c));
  };
  for (size_t i = 0; i < bytes.size(); ++characters) {
    if (characters == maxCharacters) {
      out += u"...";
      break;
    }
    const size_t start = i;
    const char32_t cp = DecodeOne(bytes, i);
    // The decoder gives U+FFFD for malformed input and for the character itself.
    const bool malformed = cp == Replacement && bytes.substr(start, i - start) != "\xEF\xBF\xBD";
    // A genuine EF BF BD in the input shows as itself, while a trailing E2 82 consumes two bytes
    // and shows as "\xE2\x82".
    if (malformed) {
      // Each byte of a malformed sequence shows as what it is.
      for (size_t k = start; k < i; ++k) escape("\\x%02X", static_cast<unsigned char>(bytes[k]));
    } else if (cp == u'\n') {
      out += u"\\n";
    } else if (cp == u'\r') {
      out += u"\\r";
    } else if (cp == u'\t') {
      out += u"\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      escape("\\x%02X", static_cast<unsigned>(cp));
    } else if (cp >= 0x80 && cp <= 0x9F) {
      escape("\\u%04X", static_cast<unsigned>(cp));
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace Platform
