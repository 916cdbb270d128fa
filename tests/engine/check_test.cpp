#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/Publish.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

using testsupport::Md5;
using testsupport::ScopedChdir;
using testsupport::TempDir;
using testsupport::WorkerHarness;
using testsupport::WriteFile;

File Entry(std::u16string path, const std::string& content, int64_t size, double timestamp = 0.0,
           bool critical = false, bool once = false) {
  File f;
  f.Path = std::move(path);
  f.Hash = Md5(content);
  f.Size = size;
  f.Timestamp = timestamp;
  f.Critical = critical;
  f.Once = once;
  return f;
}

std::vector<std::u16string> Paths(const std::vector<File>& list) {
  std::vector<std::u16string> paths;
  for (const File& f : list) paths.push_back(f.Path);
  return paths;
}

// A socket file exists but cannot be opened (ENXIO), even for root.
void MakeSocketFile(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

class CheckFilesTest : public ::testing::Test {
 protected:
  TempDir Dir;
  ScopedChdir Chdir{Dir.Path()};
  WorkerHarness H;
  TDownloaderThread Worker{H.StoredTimestamp, H.TaskbarSlot, H.Settings(u"http://127.0.0.1:9/")};

  void Check(std::vector<File>& list, int32_t mode, double threshold) {
    testsupport::RunOffWindowThread(H, [&] { CheckFiles(Worker, list, mode, threshold); });
  }
};

// Which entries stay to be fetched, for each mode. Files on disk: good (right digest), stale
// (wrong digest), newer (right digest, timestamp above the threshold); missing is absent.
TEST_F(CheckFilesTest, DecidesByExistenceFlagsDigestAndTimestamp) {
  WriteFile(Dir / "good.dat", "good");
  WriteFile(Dir / "stale.dat", "changed locally");
  WriteFile(Dir / "newer.dat", "newer");
  WriteFile(Dir / "once.dat", "edited by the player");
  WriteFile(Dir / "crit.dat", "tampered");
  WriteFile(Dir / "critok.dat", "critical");
  WriteFile(Dir / "sub" / "deep.dat", "deep");
  const std::vector<File> listed = {
      Entry(u"good.dat", "good", 10, 5.0),
      Entry(u"stale.dat", "stale", 20, 5.0),
      Entry(u"newer.dat", "newer", 30, 6.0),
      Entry(u"missing.dat", "missing", 40, 1.0),
      Entry(u"once.dat", "original", 50, 9.0, false, true),
      Entry(u"oncemissing.dat", "x", 60, 1.0, false, true),
      Entry(u"crit.dat", "critical", 70, 1.0, true),
      Entry(u"critok.dat", "critical", 80, 9.0, true),
      Entry(u"sub\\deep.dat", "deep", 90, 5.0),
  };
  struct Case {
    int32_t Mode;
    std::vector<std::u16string> Fetched;  // in the order of the list after the pass
  };
  const Case cases[] = {
      // Full check: every existing file but once-entries is hashed. Critical entries come
      // first (list order), the others in the order that the exchanges leave.
      {0, {u"crit.dat", u"missing.dat", u"oncemissing.dat", u"stale.dat"}},
      // Quick check: only critical entries are hashed; the others go by timestamp (5.0 is
      // current at threshold 5.0); a missing file is fetched whatever its timestamp.
      {1, {u"crit.dat", u"newer.dat", u"missing.dat", u"oncemissing.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    std::vector<File> list = listed;
    Check(list, c.Mode, 5.0);
    std::vector<std::u16string> expected = c.Fetched;
    expected.push_back(u"");
    EXPECT_EQ(Paths(list), expected);
    EXPECT_TRUE(list.back().IsTerminator());
    uint64_t total = 0;
    for (const File& f : list) total += static_cast<uint64_t>(f.Size);
    EXPECT_EQ(Worker.RunTotal, total);
    EXPECT_TRUE(H.Boxes.Boxes().empty());
  }
  // Status: message 1 during the pass, cleared after it; the bar counts the entries.
  EXPECT_EQ(H.StatusLabel.Tag, 1);
  EXPECT_EQ(H.StatusLabel.Caption, u"");
  EXPECT_EQ(H.TotalBar.Maximum, static_cast<int64_t>(listed.size()));
  EXPECT_LE(H.TotalBar.Pos, static_cast<int64_t>(listed.size()));
  const auto events = H.Log.Events();
  EXPECT_NE(
      std::find(events.begin(), events.end(), "status.caption=Checking files, please wait..."),
      events.end());
}

TEST_F(CheckFilesTest, EmptyAndAllCurrentListsEndEmpty) {
  std::vector<File> empty;
  Check(empty, 0, 0.0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(Worker.RunTotal, 0u);
  EXPECT_EQ(H.TotalBar.Maximum, 0);

  WriteFile(Dir / "a", "a");
  WriteFile(Dir / "b", "b");
  std::vector<File> current = {Entry(u"a", "a", 5), Entry(u"b", "b", 7, 0.0, true)};
  Worker.RunTotal = 99;
  Check(current, 0, 0.0);
  EXPECT_TRUE(current.empty());
  EXPECT_EQ(Worker.RunTotal, 0u);
}

TEST_F(CheckFilesTest, EntryOfSizeZeroEndsThePass) {
  WriteFile(Dir / "a", "a");
  WriteFile(Dir / "c", "c");
  std::vector<File> list = {Entry(u"a", "wrong", 5), Entry(u"b", "b", 0), Entry(u"c", "c", 7)};
  Check(list, 0, 0.0);
  // "c" is current but was never examined; the zero-size entry itself is dropped.
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"a", u"c", u""}));
  EXPECT_EQ(Worker.RunTotal, 12u);
}

TEST_F(CheckFilesTest, TerminationBeforeThePassLeavesTheListAlone) {
  std::vector<File> list = {Entry(u"a", "a", 5)};
  Worker.RunTotal = 3;
  Worker.Terminate();
  Check(list, 0, 0.0);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(Worker.RunTotal, 3u);
  EXPECT_TRUE(H.Log.Events().empty());
}

// A once-file counts as present unless it is empty while its listed content is not: that is
// what an interrupted write leaves, and it would otherwise never be fetched again.
TEST_F(CheckFilesTest, EmptyOnceFileWithListedContentIsFetched) {
  WriteFile(Dir / "broken.cfg", "");
  WriteFile(Dir / "empty.cfg", "");
  WriteFile(Dir / "edited.cfg", "x");
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    std::vector<File> list = {Entry(u"broken.cfg", "defaults", 5, 1.0, false, true),
                              Entry(u"empty.cfg", "", 6, 1.0, false, true),
                              Entry(u"edited.cfg", "defaults", 7, 1.0, false, true)};
    Check(list, mode, 5.0);
    EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"broken.cfg", u""}));
  }
}

// A file that exists but cannot be opened: one box (path, errno), and it is fetched.
TEST_F(CheckFilesTest, UnopenableFileShowsItsBoxAndIsFetched) {
  MakeSocketFile("locked.dat");
  std::vector<File> list = {Entry(u"locked.dat", "x", 5)};
  Check(list, 0, 0.0);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"locked.dat", u""}));
  const auto boxes = H.Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"locked.dat");
  EXPECT_EQ(boxes[0].Caption, u"6");  // ENXIO
}

TEST(FileMD5, DigestsWholeFileInBlocks) {
  TempDir dir;
  const std::string content = testsupport::RandomBytes(3 * 65536 + 17, 1);
  WriteFile(dir / "f", content);
  testsupport::RecordingMessageBoxes boxes;
  Md5Digest digest{};
  ASSERT_TRUE(FileMD5((dir / "f").string(), digest));
  EXPECT_EQ(digest, Md5(content));
  WriteFile(dir / "empty", "");
  ASSERT_TRUE(FileMD5((dir / "empty").string(), digest));
  EXPECT_EQ(digest, Md5(""));

  EXPECT_FALSE(FileMD5((dir / "none").string(), digest));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(testsupport::Utf8(boxes.Boxes()[0].Text), (dir / "none").string());
  EXPECT_EQ(boxes.Boxes()[0].Caption, u"2");  // ENOENT
}

}  // namespace
