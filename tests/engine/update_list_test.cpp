/*
 * Tests ParseUpdateList on update-list bodies. They check which bodies are refused with a message
 * box, which raise EngineError, and what entries and launcher entry come out of the rest. Parse
 * wraps each call: it records message boxes, seeds the launcher entry, catches the raised error's
 * text and returns everything as one Parsed value. A refused list returns false and shows exactly
 * one "Error in XML file!" box, while a raised error shows no box.
 */
#include <gtest/gtest.h>

#include <bit>

#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/Recorders.h"

namespace {

using testsupport::RecordingMessageBoxes;
using testsupport::Utf8;

// A 32-digit hex hash. Tests append digits to make overlong hashes, and LauncherEntry reads its
// byte 1 as 0x11.
const std::string H = "00112233445566778899aabbccddeeff";

struct Parsed {
  bool Ok = false;
  std::string Error;  // text of a raised error
  EntrySet Entries;
  File Launcher;
  std::vector<testsupport::Box> Boxes;
};

Parsed Parse(const std::string& body) {
  // The recorder exists before the parser runs, and Boxes() is read after the try, so boxes are
  // collected even when an error is raised.
  RecordingMessageBoxes boxes;
  Parsed p;
  p.Launcher.Size = 12345;  // shows whether the launcher entry was overwritten
  try {
    p.Ok = ParseUpdateList(body, p.Entries, p.Launcher);
  } catch (const EngineError& e) {
    p.Error = e.what();
  }
  p.Boxes = boxes.Boxes();
  return p;
}

// Copies the set into a vector so tests can index entries in the set's iteration order.
std::vector<File> Entries(const Parsed& p) {
  return {p.Entries.begin(), p.Entries.end()};
}

TEST(ParseUpdateList, RefusedListsShowTheirBox) {
  struct Case {
    std::string Body;
    std::u16string Text;
  };
  // Covers an empty or BOM-only body, mismatched tags, a timestamp element at the root, under
  // files or nested in an entry, and paths that climb with "..", start with "/" or start with a
  // backslash.
  const Case cases[] = {
      {"", u"No document element found"},
      {"\xEF\xBB\xBF", u"No document element found"},
      {"<files><normal></files>", u"Start-end tags mismatch"},
      {"<html><body>404 Not Found</body>", u"Start-end tags mismatch"},
      {"<files><timestamp/></files>", u"Invalid XML (contains <timestamp />)!"},
      {"<timestamp/>", u"Invalid XML (contains <timestamp />)!"},
      {"<files><normal path=\"a\" hash=\"" + H + "\"><timestamp/></normal></files>",
       u"Invalid XML (contains <timestamp />)!"},
      {"<files><normal path=\"..\\evil\" hash=\"" + H + "\" size=\"1\"/></files>",
       u"Unsafe path: \"..\\evil\""},
      {"<files><normal path=\"a/../../evil\" hash=\"" + H + "\" size=\"1\"/></files>",
       u"Unsafe path: \"a/../../evil\""},
      {"<files><normal path=\"/etc/passwd\" hash=\"" + H + "\" size=\"1\"/></files>",
       u"Unsafe path: \"/etc/passwd\""},
      {"<files><self path=\"\\launcher\" hash=\"" + H + "\"/></files>",
       u"Unsafe path: \"\\launcher\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    const Parsed p = Parse(c.Body);
    EXPECT_FALSE(p.Ok);
    // Refusals go through the box, not an exception, so no error text is captured.
    EXPECT_TRUE(p.Error.empty());
    ASSERT_EQ(p.Boxes.size(), 1u);
    EXPECT_EQ(p.Boxes[0].Text, c.Text);
    EXPECT_EQ(p.Boxes[0].Caption, u"Error in XML file!");
    EXPECT_EQ(p.Boxes[0].Icon, Platform::BoxIcon::Error);
  }
}

TEST(ParseUpdateList, RaisedErrors) {
  // A missing hash or text content yields "Invalid hash: " with nothing after it. The timestamp is
  // read as hex behind a "0x" prefix, so "xyz", an empty value and a 17-digit value beyond 64 bits
  // all raise.
  const std::pair<std::string, std::string> cases[] = {
      {"<files><self path=\"l\"/></files>", "Invalid hash: "},
      {"<files><self hash=\"" + H + "0\"/></files>", "Invalid hash: " + H + "0"},
      {"<files><normal path=\"a\" hash=\"abc\"/></files>", "Invalid hash: abc"},
      {"<files>text</files>", "Invalid hash: "},
      {"<files><normal path=\"a\" hash=\"" + H + "\" timestamp=\"xyz\"/></files>",
       "'0xxyz' is not a valid integer value"},
      {"<files><normal path=\"a\" hash=\"" + H + "\" timestamp=\"\"/></files>",
       "'0x' is not a valid integer value"},
      {"<files><normal path=\"a\" hash=\"" + H + "\" timestamp=\"10000000000000000\"/></files>",
       "'0x10000000000000000' is not a valid integer value"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    const Parsed p = Parse(body);
    EXPECT_EQ(p.Error, error);
    EXPECT_TRUE(p.Boxes.empty());
  }
}

TEST(ParseUpdateList, LauncherEntry) {
  // Only the first child named self becomes the launcher, and the unknown attribute x is ignored.
  Parsed p = Parse("<files><self path=\"Launcher\" hash=\"" + H + "\" size=\"77\" x=\"1\"/>" +
                   "<self path=\"other\" hash=\"" + H + "\" size=\"5\"/></files>");
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Launcher.Path, u"Launcher");
  EXPECT_EQ(p.Launcher.Size, 77);
  EXPECT_EQ(p.Launcher.Hash[1], 0x11);
  EXPECT_EQ(p.Launcher.Critical, 0);
  ASSERT_EQ(p.Entries.size(), 1u);  // a second "self" is an ordinary entry
  EXPECT_EQ(Entries(p)[0].Path, u"other");
  EXPECT_EQ(Entries(p)[0].Critical, 0);

  p = Parse("<files><self hash=\"" + H + "\"/></files>");
  ASSERT_TRUE(p.Ok);
  // Without a size attribute the launcher size is -1, but an empty size attribute gives 0.
  EXPECT_EQ(p.Launcher.Size, -1);
  EXPECT_TRUE(p.Launcher.Path.empty());
  p = Parse("<files><self hash=\"" + H + "\" size=\"\"/></files>");
  EXPECT_EQ(p.Launcher.Size, 0);

  // Not the first child: no launcher entry, the caller's value is replaced by the default.
  p = Parse("<files><normal path=\"a\" hash=\"" + H + "\"/><self hash=\"" + H + "\"/></files>");
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Launcher.Size, 0);
  EXPECT_EQ(p.Entries.size(), 2u);

  p = Parse("<files/>");
  ASSERT_TRUE(p.Ok);
  EXPECT_TRUE(p.Entries.empty());
  EXPECT_EQ(p.Launcher.Size, 0);
}

TEST(ParseUpdateList, EntryAttributes) {
  // The element name "Critical" does not count as critical, and any other name is a normal entry.
  // Sizes: " +0x20" is read as 32, a 20-digit value is clamped, "-5" stays negative and "abc"
  // becomes 0. A once attribute of any value, even "no" or empty, sets Once.
  const Parsed p = Parse(
      "<files>\n"
      "<critical path=\"b\\crit.dat\" size=\"10\" hash=\"" +
      H +
      "\" />\n"
      "<Critical path=\"c.dat\" size=\" +0x20\" hash=\"" +
      H +
      "\" />\n"
      "<normal path=\"d.dat\" size=\"99999999999999999999\" hash=\"" +
      H +
      "\" timestamp=\"3FF0000000000000\" once=\"no\" />\n"
      "<anything path=\"e.dat\" hash=\"" +
      H +
      "\" once=\"\" timestamp=\"1\" />\n"
      "<normal path=\"f&amp;g.dat\" size=\"-5\" hash=\"" +
      H +
      "0123\" />\n"
      "<normal path=\"h.dat\" size=\"abc\" hash=\"" +
      H +
      "\" />\n"
      "</files>");
  ASSERT_TRUE(p.Ok) << p.Error;
  const std::vector<File> e = Entries(p);
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(Utf8(e[0].Path), "b\\crit.dat");
  EXPECT_EQ(e[0].Critical, 1);
  EXPECT_EQ(e[0].Size, 10);
  EXPECT_EQ(Utf8(e[1].Path), "c.dat");
  EXPECT_EQ(e[1].Critical, 0);
  EXPECT_EQ(e[1].Size, 32);
  EXPECT_EQ(e[2].Size, INT64_MAX);
  // The hex timestamp is taken as the raw bits of a double: 3FF0000000000000 is the IEEE 754
  // pattern of 1.0.
  EXPECT_EQ(e[2].Timestamp, 1.0);
  EXPECT_EQ(e[2].Once, 1);
  EXPECT_EQ(e[3].Once, 1);
  EXPECT_EQ(e[3].Size, 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(e[3].Timestamp), 1u);
  EXPECT_EQ(Utf8(e[4].Path), "f&g.dat");
  EXPECT_EQ(e[4].Size, -5);
  EXPECT_EQ(e[5].Size, 0);
  // With no timestamp attribute, every bit of the timestamp is zero.
  EXPECT_EQ(std::bit_cast<uint64_t>(e[5].Timestamp), 0u);
}

// Paths are compared without regard to case. The later critical duplicate is dropped, so the first
// entry's Size of 1 and Critical of 0 survive.
TEST(ParseUpdateList, EqualPathsButForCaseKeepTheFirst) {
  const Parsed p =
      Parse("<files><normal path=\"Data\\A.dat\" size=\"1\" hash=\"" + H +
            "\"/><critical path=\"data\\a.dat\" size=\"2\" hash=\"" + H + "\"/></files>");
  ASSERT_TRUE(p.Ok);
  const std::vector<File> e = Entries(p);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(Utf8(e[0].Path), "Data\\A.dat");
  EXPECT_EQ(e[0].Size, 1);
  EXPECT_EQ(e[0].Critical, 0);
}

TEST(ParseUpdateList, LineEndsAndByteOrderMarks) {
  const std::string lf =
      "<files>\n<normal path=\"a b\" size=\"3\" hash=\"" + H + "\"/>\n</files>\n";
  std::string crlf, cr;
  // Builds CRLF and CR-only copies of the same list.
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  // Each UTF-16 body is a byte-order mark followed by every byte widened, low byte first for LE
  // and high byte first for BE.
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  for (char c : crlf) {
    utf16le += c, utf16le += '\0';
    utf16be += '\0', utf16be += c;
  }
  for (const std::string& body : {lf, crlf, cr, "\xEF\xBB\xBF" + crlf, utf16le, utf16be}) {
    const Parsed p = Parse(body);
    ASSERT_TRUE(p.Ok);
    ASSERT_EQ(p.Entries.size(), 1u);
    EXPECT_EQ(p.Entries.begin()->Path, u"a b");
  }
  // A line break inside an attribute value reaches the parser as LF, whatever the body had.
  const Parsed p = Parse("<files><normal path=\"x\r\ny\" hash=\"" + H + "\"/></files>");
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Entries.begin()->Path, u"x y");  // pugixml normalises the LF to a blank
}

TEST(ParseUpdateList, BadInputNeverCrashes) {
  std::string deep;
  // 100000 nested open tags and no closing tags.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string huge =
      "<files><normal path=\"" + std::string(1 << 20, 'p') + "\" hash=\"" + H + "\"/></files>";
  std::string binary;
  // Multiplying by 7919 spreads the 4096 bytes over all 256 values.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 7919 % 256));
  // The length of 12 keeps the embedded NUL and the "<x/>" that follows it.
  for (const std::string& body : {deep, binary, std::string("<files>\0<x/>", 12)}) {
    const Parsed p = Parse(body);
    EXPECT_FALSE(p.Ok);
    ASSERT_EQ(p.Boxes.size(), 1u);
    EXPECT_EQ(p.Boxes[0].Caption, u"Error in XML file!");
  }
  const Parsed p = Parse(huge);
  ASSERT_TRUE(p.Ok);
  // The 1 MiB path is cut to 4095 characters with a Warning box, and parsing still succeeds.
  EXPECT_EQ(p.Entries.begin()->Path.size(), 4095u);
  ASSERT_EQ(p.Boxes.size(), 1u);
  EXPECT_EQ(p.Boxes[0].Caption, u"Warning");
}

}  // namespace
