// The update engine's verification and download stages against a publication made by the
// publisher and served with the real bundle script.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Platform/Files.h"
#include "Publisher.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/LocalServer.h"
#include "support/Publish.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class UpdateTest : public ::testing::Test {
 protected:
  TempDir Source;
  TempDir Root;
  TempDir Install;
  testsupport::ScopedChdir Chdir{Install.Path()};
  fs::path Served = Root / "srv";
  std::unique_ptr<testsupport::LocalServer> Http;
  double StoredTimestamp = 0.0;

  void SetUp() override { Platform::SetExePath((Install / "launcher").string()); }
  void TearDown() override { Platform::SetExePath(""); }

  void Publish(double now, std::vector<std::string> critical = {},
               std::vector<std::string> once = {}) {
    publish::Options options;
    options.GameDir = Source.Path();
    options.ServerDir = Served;
    options.Critical = std::move(critical);
    options.Once = std::move(once);
    options.Now = now;
    publish::Publish(options);
    if (!Http) Http = std::make_unique<testsupport::LocalServer>(Served);
  }

  // One update run's stages over the served list, with a new worker as every run has:
  // verification, large entries first, download, and the stored timestamp of a success.
  bool Update(testsupport::WorkerHarness& h, bool fullCheck = false) {
    const std::string base = Http->BaseUrl();
    TDownloaderThread worker(StoredTimestamp, h.TaskbarSlot,
                             h.Settings(std::u16string(base.begin(), base.end()), fullCheck));
    EntrySet entries;
    File launcher;
    if (!ParseUpdateList(ReadFile(Served / "files.xml"), entries, launcher)) return false;
    std::vector<File> list(entries.begin(), entries.end());
    const int32_t mode = fullCheck || StoredTimestamp == 0.0 ? 0 : 1;
    testsupport::RunOffWindowThread(h, [&] { CheckFiles(worker, list, mode, StoredTimestamp); });
    std::stable_partition(list.begin(), list.end(),
                          [](const File& f) { return f.Size > SingleFileThreshold; });
    double newest = 0.0;
    for (const File& f : list) newest = std::max(newest, f.Timestamp);
    CurlHandle = curl_easy_init();
    const bool ok = DownloadFiles(worker, list);
    curl_easy_cleanup(CurlHandle);
    CurlHandle = nullptr;
    if (ok && newest > StoredTimestamp) StoredTimestamp = newest;
    return ok;
  }

  void ExpectSameAsSource(const std::string& rel) {
    EXPECT_EQ(ReadFile(Install / rel), ReadFile(Source / rel)) << rel;
  }
};

// Large files alone, small ones bundled, into an empty folder: every file as published.
TEST_F(UpdateTest, FreshInstallGetsEveryFileByteForByte) {
  // Random data does not shrink: its copy stays above 9 MiB and is fetched with its own GET.
  WriteFile(Source / "big" / "world.pak", testsupport::RandomBytes(9 * 1024 * 1024 + 4096, 11));
  WriteFile(Source / "game.bin", testsupport::RandomBytes(300000, 12));
  WriteFile(Source / "data" / "a & b.txt", "ampersand");
  WriteFile(Source / "data" / "deep" / "er" / "x.cfg", std::string(100000, 'x'));
  WriteFile(Source / "empty.dat", "");
  Publish(44963.5);
  ASSERT_GT(fs::file_size(Served / "big" / "world.pak.bz2"), uint64_t(SingleFileThreshold));

  testsupport::WorkerHarness h;
  ASSERT_TRUE(Update(h));
  for (const std::string rel :
       {"big/world.pak", "game.bin", "data/a & b.txt", "data/deep/er/x.cfg", "empty.dat"})
    ExpectSameAsSource(rel);
  EXPECT_TRUE(h.Boxes.Boxes().empty());
  EXPECT_EQ(h.StatusLabel.Caption, h.Messages[6]);
  EXPECT_EQ(StoredTimestamp, 44963.5);
}

// Quick checks trust timestamps except for critical files; once-files are never replaced; a
// full check repairs everything else.
TEST_F(UpdateTest, QuickAndFullChecksOnRealFiles) {
  WriteFile(Source / "plain.dat", "plain");
  WriteFile(Source / "changing.dat", "version 1");
  WriteFile(Source / "core.bin", "core");
  WriteFile(Source / "options.cfg", "defaults");
  Publish(44963.0, {"*.bin"}, {"*.cfg"});
  {
    testsupport::WorkerHarness h;
    ASSERT_TRUE(Update(h));
  }
  ASSERT_EQ(StoredTimestamp, 44963.0);

  // The player edits files; the publisher ships a new version of one of them.
  WriteFile(Install / "plain.dat", "tampered");
  WriteFile(Install / "core.bin", "tampered");
  WriteFile(Install / "options.cfg", "player's choice");
  WriteFile(Source / "changing.dat", "version 2");
  Publish(44964.0, {"*.bin"}, {"*.cfg"});
  {
    testsupport::WorkerHarness h;
    ASSERT_TRUE(Update(h));
  }
  EXPECT_EQ(ReadFile(Install / "plain.dat"), "tampered");  // not hashed in a quick check
  ExpectSameAsSource("core.bin");                          // critical: always hashed
  ExpectSameAsSource("changing.dat");                      // newer than the stored timestamp
  EXPECT_EQ(ReadFile(Install / "options.cfg"), "player's choice");
  EXPECT_EQ(StoredTimestamp, 44964.0);

  {
    testsupport::WorkerHarness h;
    ASSERT_TRUE(Update(h, true));
    EXPECT_EQ(h.StatusLabel.Caption, h.Messages[6]);
  }
  ExpectSameAsSource("plain.dat");
  EXPECT_EQ(ReadFile(Install / "options.cfg"), "player's choice");

  // Nothing left to fetch.
  testsupport::WorkerHarness h;
  ASSERT_TRUE(Update(h, true));
  EXPECT_EQ(h.StatusLabel.Caption, h.Messages[7]);
  // A missing once-file is fetched again.
  fs::remove(Install / "options.cfg");
  ASSERT_TRUE(Update(h));
  ExpectSameAsSource("options.cfg");
}

// A copy that does not match its listed digest, and one that is missing on the server.
TEST_F(UpdateTest, ServerFaultsAreReported) {
  WriteFile(Source / "a.dat", "a");
  WriteFile(Source / "b.dat", "b");
  WriteFile(Source / "sub" / "c.dat", "c");
  Publish(44963.0);
  WriteFile(Served / "a.dat.bz2", testsupport::Bzip2("not a"));
  fs::remove(Served / "sub" / "c.dat.bz2");

  testsupport::WorkerHarness h;
  EXPECT_FALSE(Update(h));
  const auto boxes = h.Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Text, u"Hashes mismatch!");
  EXPECT_EQ(boxes[0].Caption, u"a.dat");
  EXPECT_EQ(boxes[1].Text, u"sub\\c.dat\n" + h.Messages[17]);
  EXPECT_EQ(boxes[1].Caption, u"Unable to download...");
  // A copy that fails its digest is not written.
  EXPECT_FALSE(fs::exists(Install / "a.dat"));
  ExpectSameAsSource("b.dat");
  EXPECT_EQ(h.StatusLabel.Caption, h.Messages[3]);
  EXPECT_EQ(StoredTimestamp, 0.0);
}

}  // namespace
