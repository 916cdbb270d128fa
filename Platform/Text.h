#pragma once
// UTF-8 and UTF-16 conversions. Malformed input is replaced by U+FFFD, never rejected.

#include <string>
#include <string_view>

namespace Platform {

std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

// Number of UTF-16 code units that Utf8ToUtf16 would produce.
size_t Utf16LengthOfUtf8(std::string_view bytes);

}  // namespace Platform
