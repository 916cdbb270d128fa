#pragma once
// The stored form of the settings resource, shared by the launcher (which reads it) and the
// companion tool skinwright (which writes it). Both compile SettingsRecord.cpp, so the mask
// is one definition.
//
// The record is six fields end to end, each a 16-bit little-endian count n followed by n
// UTF-16LE code units, with no header and no terminator; bytes after the sixth field are
// ignored. The stored bytes are the record XOR SettingsMask, restarting at mask entry 0
// every 512 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// RT_RCDATA id of the settings resource.
constexpr uint16_t SettingsResourceId = 64832;

constexpr size_t SettingsMaskBytes = 512;
extern const std::array<uint8_t, SettingsMaskBytes> SettingsMask;

// XORs `bytes` with SettingsMask position by position; its own inverse.
void ScrambleSettings(std::string& bytes);

// A read position in restored settings bytes; never moves past End.
struct SettingsCursor {
  const unsigned char* Pos;
  const unsigned char* End;
};

// Reads one field and moves the cursor past it. Nothing, and the cursor unchanged, when the
// count or the text runs past the end of the bytes.
std::optional<std::u16string> ReadField(SettingsCursor& cursor);

// The six fields as they are stored, flags still as texts.
struct SettingsFields {
  std::u16string NewsUrl;
  std::u16string UpdateUrl;
  std::u16string ShortcutName;
  std::u16string SkipDesktopIcon;
  std::u16string SecondFlag;
  std::u16string GameExe;
};

// A flag field is true unless its whole text is exactly "0".
inline bool FlagFromText(std::u16string_view text) {
  return text != u"0";
}

// Restores and parses the stored resource bytes; nothing when they end before the sixth
// field is complete (an empty resource included).
std::optional<SettingsFields> DecodeSettings(std::string_view stored);

// The stored (scrambled) bytes of a record. Raises std::length_error when a field holds more
// than 65,535 code units.
std::string EncodeSettings(const SettingsFields& fields);
