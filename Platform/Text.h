#pragma once
// UTF-8 and UTF-16 conversions. Malformed input is replaced by U+FFFD, never rejected.

#include <string>
#include <string_view>

namespace Platform {

std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

// Number of UTF-16 code units that Utf8ToUtf16 would produce.
size_t Utf16LengthOfUtf8(std::string_view bytes);

// `bytes` as text that is safe to show anywhere: UTF-8 decoded, with every control character
// (U+0000 to U+001F, U+007F to U+009F) written as an escape ("\n", "\r", "\t", otherwise
// "\x1B" or "\u0085") and every byte that is not valid UTF-8 as "\xFF". After
// `maxCharacters` characters the text is cut and "..." appended. Backslashes stay as they are.
std::u16string PrintableText(std::string_view bytes, size_t maxCharacters);

}  // namespace Platform
