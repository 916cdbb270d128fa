/*
 * Turns a resource manifest, the string-table sources it names and extra KEY=FILE arguments into
 * one Platform::ResourceArchive. BuildArchiveFromManifest reads the manifest line by line and
 * chooses a handler from the first word: string tables go through ParseStringTable, rcdata files
 * are stored byte for byte, and pack-image lines are gathered by key and built with BuildPack only
 * once the whole manifest has been read. Every KEY passes through ParseResourceKey. Errors are
 * thrown as ToolError, with a "file:line: " prefix from Where wherever a line is at fault.
 */
#include "Embed.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "Platform/Text.h"
#include "ToolFiles.h"
#include "Units/Pngpack.h"

namespace {

// Gives a prefix such as "res.manifest:12: " for error messages.
std::string Where(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// Splits on whitespace, so a manifest word, and therefore a file name, cannot contain blanks.
std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The whole text must be consumed and must fit Int, so "12a", "" and an overflowing value all
// fail; a leading "-" is accepted only for signed types.
template <typename Int>
bool ParseInt(const std::string& text, Int& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

}  // namespace

Platform::ResourceName ParseResourceKey(const std::string& key) {
  uint32_t id = 0;
  // Digits only means a numeric id; a value that does not fit in 32 bits, e.g. "4294967296", is an
  // error rather than a name, and "007" becomes id 7.
  if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
    if (!ParseInt(key, id)) throw ToolError("resource id out of range: " + key);
    return Platform::ResourceName(id);
  }
  if (key.empty()) throw ToolError("empty resource name");
  // Any key with a non-digit, such as "LOGO" or "-5", becomes a UTF-16 name.
  return Platform::ResourceName(Platform::Utf8ToUtf16(key));
}

std::vector<Platform::Resource> ParseStringTable(const std::string& text, const std::string& file) {
  std::vector<Platform::Resource> entries;
  // Duplicate ids are caught only within this one file.
  std::set<uint32_t> seen;
  std::istringstream in(text);
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    // Strips the carriage return of CRLF files so it never ends up in a text or breaks the
    // trailing check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // A comment may be indented, but "#" must be the first non-blank character.
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t idEnd = line.find_first_of(" \t", first);
    uint32_t id = 0;
    // idEnd being npos means the line holds only an id with no text; ids above 65535 are rejected.
    if (idEnd == std::string::npos || !ParseInt(line.substr(first, idEnd - first), id) ||
        id > 0xFFFF)
      throw ToolError(Where(file, lineNumber) + "expected a string id from 0 to 65535");
    if (!seen.insert(id).second)
      throw ToolError(Where(file, lineNumber) + "string id " + std::to_string(id) + " twice");
    // at lands on the opening quote, and the loop below starts after it.
    size_t at = line.find_first_not_of(" \t", idEnd);
    if (at == std::string::npos || line[at] != '"')
      throw ToolError(Where(file, lineNumber) + "expected a text in double quotes");
    std::string value;
    bool closed = false;
    // On a closing quote, at is moved past it so that the trailing-text check starts after the
    // quote.
    for (++at; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '"') {
        closed = true;
        ++at;
        break;
      }
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash as the last character leaves closed false, which is reported as a missing
      // closing quote.
      if (++at == line.size()) break;
      switch (line[at]) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case '"':
          value += '"';
          break;
        case '\\':
          value += '\\';
          break;
        default:
          throw ToolError(Where(file, lineNumber) + "unknown escape \\" + line[at]);
      }
    }
    if (!closed) throw ToolError(Where(file, lineNumber) + "the text has no closing quote");
    // Only blanks may follow the text, so a trailing "# note" is also rejected.
    if (line.find_first_not_of(" \t", at) != std::string::npos)
      throw ToolError(Where(file, lineNumber) + "unexpected text after the closing quote");
    // Each string becomes its own RT_STRING entry whose name is the numeric id.
    entries.push_back(Platform::Resource{Platform::RT_STRING, Platform::ResourceName(id), value});
  }
  return entries;
}

Platform::ResourceArchive BuildArchiveFromManifest(const std::string& manifestPath,
                                                   const std::vector<std::string>& extras) {
  // Manifest paths are resolved against the manifest's folder; extras are used as given, i.e.
  // relative to the working directory.
  const std::filesystem::path folder = std::filesystem::path(manifestPath).parent_path();
  const auto source = [&](const std::string& relative) { return (folder / relative).string(); };

  Platform::ResourceArchive archive;
  std::vector<std::pair<std::string, std::vector<PackImage>>> packs;  // in manifest order
  std::istringstream in(ReadWholeFile(manifestPath));
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const auto words = SplitWords(line);
    // A manifest comment is any line whose first word starts with "#"; words[0] is never empty
    // because >> skips blanks.
    if (words.empty() || words[0][0] == '#') continue;
    const std::string where = Where(manifestPath, lineNumber);
    // The word count must match exactly, so a line with a missing or extra word falls through to
    // the error.
    if (words[0] == "strings" && words.size() == 2) {
      const std::string file = source(words[1]);
      for (auto& entry : ParseStringTable(ReadWholeFile(file), file)) archive.Put(std::move(entry));
    } else if (words[0] == "rcdata" && words.size() == 3) {
      archive.Put(
          {Platform::RT_RCDATA, ParseResourceKey(words[1]), ReadWholeFile(source(words[2]))});
    } else if (words[0] == "pack-image" && words.size() == 4) {
      PackImage image;
      if (!ParseInt(words[2], image.Id)) throw ToolError(where + "bad image id " + words[2]);
      image.Png = ReadWholeFile(source(words[3]));
      // A linear search over a vector keeps the packs in the order their keys first appear, which
      // a map would sort away.
      auto pack = std::find_if(packs.begin(), packs.end(),
                               [&](const auto& p) { return p.first == words[1]; });
      // The first pack-image line for a key creates that key's pack.
      if (pack == packs.end()) pack = packs.insert(packs.end(), {words[1], {}});
      pack->second.push_back(std::move(image));
    } else {
      throw ToolError(where +
                      "expected \"strings FILE\", \"rcdata KEY FILE\" or "
                      "\"pack-image KEY ID FILE\"");
    }
  }
  // Packs are built only after every manifest line has been read, so images of one key may be
  // spread over the manifest.
  for (const auto& [key, images] : packs)
    archive.Put({Platform::RT_RCDATA, ParseResourceKey(key), BuildPack(images)});
  for (const std::string& extra : extras) {
    const size_t eq = extra.find('=');
    // The text is split at the first "=": "a=b=c" gives key "a" and file "b=c", while "=FILE",
    // "KEY=" and text without "=" are rejected.
    if (eq == std::string::npos || eq == 0 || eq + 1 == extra.size())
      throw ToolError("expected KEY=FILE, got " + extra);
    archive.Put({Platform::RT_RCDATA, ParseResourceKey(extra.substr(0, eq)),
                 ReadWholeFile(extra.substr(eq + 1))});
  }
  return archive;
}
