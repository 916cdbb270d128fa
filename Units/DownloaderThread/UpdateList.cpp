// Reading the update list "files.xml" into the launcher entry and the entry set.

#include <pugixml.hpp>

#include <cstring>

#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace {

constexpr char16_t XmlErrorCaption[] = u"Error in XML file!";

void XmlError(const std::u16string& text) {
  Platform::ShowMessageBox(text, XmlErrorCaption, Platform::BoxIcon::Error);
}

// Splits `text` into lines ending at CR, LF or CR LF and joins them again, each followed by
// one LF. Works on UTF-8 bytes and on UTF-16 units alike.
template <typename String>
String NormaliseLines(const String& text) {
  String out;
  out.reserve(text.size() + 1);
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = start;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    out.append(text, start, end - start);
    out.push_back('\n');
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

// The list body as the text that the XML parser reads: a UTF-8 or UTF-16 byte-order mark
// selects that encoding, anything else is taken as UTF-8 bytes as they stand.
std::string ListText(std::string_view body) {
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(body[i]); };
  if (body.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF)
    return NormaliseLines(std::string(body.substr(3)));
  if (body.size() >= 2 &&
      ((byteAt(0) == 0xFF && byteAt(1) == 0xFE) || (byteAt(0) == 0xFE && byteAt(1) == 0xFF))) {
    const bool bigEndian = byteAt(0) == 0xFE;
    std::u16string units;
    units.reserve(body.size() / 2);
    for (size_t i = 2; i + 1 < body.size(); i += 2) {
      const unsigned a = byteAt(i), b = byteAt(i + 1);
      units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return Platform::Utf16ToUtf8(NormaliseLines(units));
  }
  return NormaliseLines(std::string(body));
}

// The platform's StrToInt64 of "0x" + text: hexadecimal digits only, at least one, and a
// value that fits in 64 bits. The 64 bits are returned as they stand.
uint64_t HexBits(const char* text) {
  const std::string shown = std::string("0x") + text;
  uint64_t value = 0;
  const size_t length = std::strlen(text);
  bool valid = length > 0;
  for (size_t i = 0; valid && i < length; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || value > (UINT64_MAX >> 4)) valid = false;
    value = value << 4 | static_cast<uint64_t>(digit < 0 ? 0 : digit);
  }
  if (!valid) throw EngineError("'" + shown + "' is not a valid integer value");
  return value;
}

// A path that would leave the installation folder is refused with the list.
bool CheckPath(const std::u16string& path) {
  if (Platform::IsSafeRelativePath(path)) return true;
  XmlError(u"Unsafe path: \"" + path + u"\"");
  return false;
}

}  // namespace

bool ParseUpdateList(std::string_view body, EntrySet& entries, File& launcher) {
  const std::string text = ListText(body);

  pugi::xml_document doc;
  // The parser reads the text as a zero-terminated string, as the list has always been read.
  const pugi::xml_parse_result parsed = doc.load_string(text.c_str(), pugi::parse_default);
  if (!parsed) {
    XmlError(Platform::Utf8ToUtf16(parsed.description()));
    return false;
  }

  const pugi::xml_node old = doc.find_node(
      [](const pugi::xml_node& node) { return std::strcmp(node.name(), "timestamp") == 0; });
  if (old) {
    XmlError(u"Invalid XML (contains <timestamp />)!");
    return false;
  }

  pugi::xml_node n = doc.document_element().first_child();
  if (n && std::strcmp(n.name(), "self") == 0) {
    File self;
    self.Path = PathFromUtf8(n.attribute("path").as_string());
    if (!CheckPath(self.Path)) return false;
    ParseHash(self, n.attribute("hash").as_string());
    const pugi::xml_attribute size = n.attribute("size");
    self.Size = size ? size.as_llong() : -1;
    launcher = self;
    n = n.next_sibling();
  } else {
    launcher = File();
  }

  entries.clear();
  for (; n; n = n.next_sibling()) {
    const bool critical = std::strcmp(n.name(), "critical") == 0;
    const bool once = static_cast<bool>(n.attribute("once"));
    std::u16string path = PathFromUtf8(n.attribute("path").as_string());
    if (!CheckPath(path)) return false;
    const char* hash = n.attribute("hash").as_string();
    const int64_t size = n.attribute("size").as_llong(0);
    uint64_t timestamp = 0;
    if (const pugi::xml_attribute stamp = n.attribute("timestamp"))
      timestamp = HexBits(stamp.value());
    entries.insert(File(critical, once, std::move(path), hash, size, timestamp));
  }
  return true;
}
