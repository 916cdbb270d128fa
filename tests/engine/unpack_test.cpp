#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/Publish.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

using testsupport::Bzip2;
using testsupport::Md5;
using testsupport::ReadFile;
using testsupport::ScopedChdir;
using testsupport::TempDir;
using testsupport::WorkerHarness;

std::string Repeated(size_t size) {
  std::string text;
  while (text.size() < size) text += "Varnholt keeps its gates closed at night. ";
  text.resize(size);
  return text;
}

bool Contains(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// Every name below `dir` ("/" separators, sorted), links and folders included: what a run
// left behind, temporary files too.
std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(entry.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Drives UnpackWrite directly, as libcurl would; the test's thread is the window thread.
class UnpackTest : public ::testing::Test {
 protected:
  TempDir Dir;
  ScopedChdir Chdir{Dir.Path()};
  WorkerHarness H;
  TDownloaderThread Worker{H.StoredTimestamp, H.TaskbarSlot, H.Settings(u"http://127.0.0.1:9/")};
  std::vector<File> List;
  std::string Response;  // the streams of the entries added, in order

  ~UnpackTest() override { Platform::SetExePath(""); }

  File& Add(std::u16string path, const std::string& content) {
    const std::string stream = Bzip2(content);
    File f;
    f.Path = std::move(path);
    f.Hash = Md5(content);
    f.Size = static_cast<int64_t>(stream.size());
    List.push_back(f);
    Response += stream;
    return List.back();
  }

  // Ends the list and sets the worker up as the download stage does.
  void Begin() {
    List.emplace_back();
    Worker.CurrentEntry = List.data();
    Worker.Received = 0;
    Worker.RunTotal = Response.size();
    Worker.SampleTime = Platform::PerformanceCounter();
  }

  // Hands `data` over in chunks of `sizes` (the last size repeats). False when a chunk was
  // refused (UnpackWrite returned 0); nothing after it is handed over.
  bool Feed(std::string data, std::vector<size_t> sizes) {
    size_t at = 0;
    for (size_t k = 0; at < data.size(); ++k) {
      const size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], data.size() - at);
      if (UnpackWrite(data.data() + at, 1, n, &Worker) != n) return false;
      at += n;
    }
    return true;
  }

  std::vector<testsupport::Box> Boxes() const { return H.Boxes.Boxes(); }
};

TEST_F(UnpackTest, WritesEveryFileWhateverTheChunking) {
  const std::vector<std::pair<std::u16string, std::string>> files = {
      {u"alpha.txt", "alpha"},
      {u"empty.dat", ""},
      {u"sub\\big.txt", Repeated(300000)},  // many output blocks from little input
      {u"noise.bin", testsupport::RandomBytes(20000, 7)},
  };
  std::filesystem::create_directory(Dir / "sub");
  for (const auto& [path, content] : files) Add(path, content);
  const size_t firstStream = Bzip2("alpha").size();
  const std::vector<std::vector<size_t>> chunkings = {
      {1},
      {7},
      {4096},
      {Response.size()},
      // One chunk holds the last three bytes of the first stream and the start of the next.
      {firstStream - 3, 40, 16384},
  };
  Begin();
  for (const auto& sizes : chunkings) {
    SCOPED_TRACE(sizes.front());
    for (const auto& [path, content] : files)
      std::filesystem::remove(Dir / Platform::NativePath(path));
    Worker.CurrentEntry = List.data();
    Worker.Received = 0;
    ASSERT_TRUE(Feed(Response, sizes));
    for (const auto& [path, content] : files)
      EXPECT_EQ(ReadFile(Dir / Platform::NativePath(path)), content);
    EXPECT_TRUE(Worker.CurrentEntry->IsTerminator());
    EXPECT_EQ(Worker.OutputHandle, -1);
    EXPECT_EQ(Worker.Received, Response.size());
    EXPECT_EQ(H.TotalBar.Pos, static_cast<int64_t>(Response.size()));
  }
  EXPECT_TRUE(Boxes().empty());
  // The first chunk shows the transfer: message 4 with the path, the labels, the file's size.
  const auto events = H.Log.Events();
  EXPECT_TRUE(Contains(events, "status.tag=-4"));
  EXPECT_TRUE(Contains(events, "size.visible=1"));
  EXPECT_TRUE(Contains(events, "status.caption=Downloading alpha.txt"));
  EXPECT_TRUE(Contains(events, "status.caption=Downloading sub\\big.txt"));
  EXPECT_TRUE(Contains(events, "file.max=" + std::to_string(List[0].Size)));
}

TEST_F(UnpackTest, OwnFileNameIsWrittenBesideWithNew) {
  Platform::SetExePath((Dir / "launcher.bin").string());
  testsupport::WriteFile(Dir / "launcher.bin", "running");
  Add(u"launcher.bin", "new launcher");
  Begin();
  ASSERT_TRUE(Feed(Response, {100}));
  EXPECT_EQ(ReadFile(Dir / "launcher.bin"), "running");
  EXPECT_EQ(ReadFile(Dir / "launcher.bin.new"), "new launcher");
}

TEST_F(UnpackTest, DigestMismatchIsShownAndTheNextFilesStillCome) {
  Add(u"a.dat", "aaa").Hash = Md5("something else");
  Add(u"skipped.dat", "never sent");
  Response.resize(Response.size() - Bzip2("never sent").size());
  List.back().Size = 0;  // current after verification: no stream for it
  Add(u"b.dat", "bbb");
  Begin();
  ASSERT_TRUE(Feed(Response, {Response.size()}));
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"Hashes mismatch!");
  EXPECT_EQ(boxes[0].Caption, u"a.dat");
  EXPECT_EQ(boxes[0].Icon, Platform::BoxIcon::Error);
  // The file that failed is not written; nothing of it is left behind.
  EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"b.dat"});
  EXPECT_EQ(ReadFile(Dir / "b.dat"), "bbb");
  EXPECT_EQ(Worker.DigestMismatches, 1);
  EXPECT_TRUE(Worker.CurrentEntry->IsTerminator());
}

// A reply that starts no stream where one is due: nothing shown, the chunk kept as ServerText,
// a fresh decoder ready for a repeated request of the same entry, and no file made for it.
TEST_F(UnpackTest, NoStreamWhereOneIsDueKeepsTheEntryReadyForARetry) {
  Add(u"a.dat", "aaa");
  Add(u"b.dat", "bbb");
  Begin();
  const std::string streamA = Bzip2("aaa");
  std::string chunk = streamA + "Missing b.dat.bz2";
  EXPECT_EQ(UnpackWrite(chunk.data(), 1, chunk.size(), &Worker), 0u);
  EXPECT_EQ(Worker.LastDecodeResult, BZ_DATA_ERROR_MAGIC);
  EXPECT_EQ(ServerText, chunk);
  EXPECT_EQ(Worker.Received, streamA.size());  // what the decoder took before the text
  EXPECT_EQ(Worker.CurrentEntry, &List[1]);
  EXPECT_EQ(Worker.OutputHandle, -1);
  EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"a.dat"});
  EXPECT_TRUE(Boxes().empty());

  // The repeated request answers with the stream.
  ASSERT_TRUE(Feed(Bzip2("bbb"), {5}));
  EXPECT_EQ(ReadFile(Dir / "a.dat"), "aaa");
  EXPECT_EQ(ReadFile(Dir / "b.dat"), "bbb");
  EXPECT_TRUE(Worker.CurrentEntry->IsTerminator());
}

// Bad input ends in a decoder box and a refused chunk, never in data under a wrong name.
TEST_F(UnpackTest, DecoderErrorsEndTheTransfer) {
  struct Case {
    const char* Name;
    std::function<std::string(const std::string&)> Response;
    int Code;
  };
  const Case cases[] = {
      {"corrupt stream",
       [](const std::string& r) {
         std::string bad = r;
         for (size_t i = 20; i < 40; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
         return bad;
       },
       BZ_DATA_ERROR},
      {"garbage after the last stream", [](const std::string& r) { return r + "garbage"; },
       BZ_PARAM_ERROR},
      {"a second copy of the last stream", [](const std::string& r) { return r + r; },
       BZ_PARAM_ERROR},
  };
  Add(u"a.dat", testsupport::RandomBytes(5000, 3));
  Begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::RecordingMessageBoxes boxes;
    Worker.CurrentEntry = List.data();
    Worker.Received = 0;
    EXPECT_FALSE(Feed(c.Response(Response), {1000}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Caption,
              u"BZ_Error: " + Platform::Utf8ToUtf16(std::to_string(c.Code)));
    EXPECT_EQ(Worker.LastDecodeResult, c.Code);
    EXPECT_EQ(Worker.OutputHandle, -1);
  }
}

// A stream beyond what the running transfer asked for is refused before its entry's file is
// touched, even when it is a valid stream.
TEST_F(UnpackTest, StreamBeyondTheTransferIsRefused) {
  Add(u"a.dat", "aaa");
  Add(u"b.dat", "bbb");
  Begin();
  testsupport::WriteFile(Dir / "b.dat", "old b");
  Worker.TransferEnd = &List[1];
  EXPECT_FALSE(Feed(Response, {Response.size()}));
  Worker.TransferEnd = nullptr;
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].Caption, u"BZ_Error: -2");
  EXPECT_EQ(ReadFile(Dir / "a.dat"), "aaa");
  EXPECT_EQ(ReadFile(Dir / "b.dat"), "old b");
}

TEST_F(UnpackTest, OutputsThatCannotBeCreatedOrWritten) {
  // The first output of a stage: message 16 with errno as caption.
  {
    Add(u"nofolder\\a.dat", "aaa");
    Begin();
    EXPECT_FALSE(Feed(Response, {Response.size()}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, H.Messages[16]);
    EXPECT_EQ(Boxes()[0].Caption, u"2");
    EXPECT_EQ(Boxes()[0].Icon, Platform::BoxIcon::Error);
  }
  // A later output: its path, errno as caption.
  {
    testsupport::RecordingMessageBoxes boxes;
    List.clear();
    Response.clear();
    Add(u"a.dat", "aaa");
    Add(u"nofolder\\b.dat", "bbb");
    Begin();
    EXPECT_FALSE(Feed(Response, {Response.size()}));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, u"nofolder\\b.dat");
    EXPECT_EQ(boxes.Boxes()[0].Caption, u"2");
  }
  // A write that fails (a file size limit stands in for a full disk): the byte counts, errno
  // as caption, and the file that was there stays as it was.
  {
    testsupport::RecordingMessageBoxes boxes;
    testsupport::WriteFile(Dir / "full.dat", "old");
    List.clear();
    Response.clear();
    Add(u"full.dat", std::string(100, 'x'));
    Begin();
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 60;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool fed = Feed(Response, {Response.size()});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(fed);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, u"n = 60, sizeof(buffer) - strm.avail_out = 100");
    EXPECT_EQ(boxes.Boxes()[0].Caption, u"27");  // EFBIG
    EXPECT_EQ(boxes.Boxes()[0].Icon, Platform::BoxIcon::Error);
    EXPECT_EQ(Worker.OutputHandle, -1);
    EXPECT_EQ(ReadFile(Dir / "full.dat"), "old");
    EXPECT_EQ(Listing(Dir.Path()), (std::vector<std::string>{"a.dat", "full.dat"}));
  }
}

// A stream is decoded into a temporary file beside its target; the target keeps what it held
// until the whole stream has arrived and matched its digest, and an interrupted stream leaves
// nothing behind.
TEST_F(UnpackTest, InterruptedStreamsLeaveTheTargetAsItWas) {
  const std::string content = Repeated(3000000);  // four blocks of the decoder
  Add(u"a.dat", content);
  Begin();
  const std::string stream = Response;
  testsupport::WriteFile(Dir / "a.dat", "old");

  // Half of the stream: the decoded part waits beside the target.
  ASSERT_TRUE(Feed(stream.substr(0, stream.size() / 2), {4096}));
  EXPECT_EQ(ReadFile(Dir / "a.dat"), "old");
  EXPECT_EQ(Listing(Dir.Path()), (std::vector<std::string>{".a.dat\\part", "a.dat"}));
  // The transfer breaks off there; its caller abandons the output.
  AbandonOutput(Worker);
  EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"a.dat"});

  // A stream that turns out corrupt after some output.
  std::string corrupt = stream;
  for (size_t i = stream.size() / 2; i < stream.size() / 2 + 64; ++i) corrupt[i] ^= 0x5A;
  Worker.CurrentEntry = List.data();
  Worker.Received = 0;
  EXPECT_FALSE(Feed(corrupt, {4096}));
  EXPECT_EQ(Boxes().back().Caption, u"BZ_Error: -4");
  EXPECT_EQ(ReadFile(Dir / "a.dat"), "old");
  EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"a.dat"});

  // The whole stream replaces it.
  Worker.CurrentEntry = List.data();
  Worker.Received = 0;
  ASSERT_TRUE(Feed(stream, {4096}));
  EXPECT_TRUE(ReadFile(Dir / "a.dat") == content);
  EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"a.dat"});
}

// The rename that puts a file in place replaces a link at the target itself: nothing outside
// the installation is written through a file link, and a dangling link creates nothing there.
// Folders that are links are followed. Stale temporary files are removed, even as links.
TEST_F(UnpackTest, LinksAtTargetsAreReplacedNeverWrittenThrough) {
  TempDir outside;
  testsupport::WriteFile(outside / "victim.dat", "precious");
  testsupport::WriteFile(outside / "victim2.dat", "precious too");
  std::filesystem::create_directory(outside / "moved");
  std::filesystem::create_symlink(outside / "victim.dat", Dir / "link.dat");
  std::filesystem::create_symlink(outside / "created.dat", Dir / "dangling.dat");
  std::filesystem::create_symlink(outside / "victim2.dat", Dir / ".stale.dat\\part");
  testsupport::WriteFile(Dir / ".plain.dat\\part", "left by an interrupted run");
  std::filesystem::create_directory_symlink(outside / "moved", Dir / "data");

  Add(u"link.dat", "new link.dat");
  Add(u"dangling.dat", "new dangling.dat");
  Add(u"stale.dat", "new stale.dat");
  Add(u"plain.dat", "new plain.dat");
  Add(u"data\\in.dat", "in the moved folder");
  Begin();
  ASSERT_TRUE(Feed(Response, {100}));
  EXPECT_TRUE(Boxes().empty());

  for (const char* name : {"link.dat", "dangling.dat", "stale.dat", "plain.dat"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Dir / name)))
        << name;
    EXPECT_EQ(ReadFile(Dir / name), std::string("new ") + name);
  }
  EXPECT_EQ(ReadFile(outside / "victim.dat"), "precious");
  EXPECT_EQ(ReadFile(outside / "victim2.dat"), "precious too");
  EXPECT_FALSE(std::filesystem::exists(outside / "created.dat"));
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "data"));
  EXPECT_EQ(ReadFile(outside / "moved" / "in.dat"), "in the moved folder");
  EXPECT_EQ(Listing(Dir.Path()), (std::vector<std::string>{"dangling.dat", "data", "link.dat",
                                                           "plain.dat", "stale.dat"}));
  EXPECT_EQ(Listing(outside.Path()),
            (std::vector<std::string>{"moved", "moved/in.dat", "victim.dat", "victim2.dat"}));
}

// Programs and scripts ("#!" or the ELF magic at their start) get 0755, every other file 0644,
// both less the umask, also when they replace a file with other bits.
TEST_F(UnpackTest, ModeFollowsTheFirstBytes) {
  struct Case {
    std::u16string Path;
    std::string Content;
    mode_t Mode;
  };
  const std::vector<Case> cases = {
      {u"script", "#!/bin/sh\necho hello\n", 0750},
      {u"program",
       std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(100, '\0'),
       0750},
      {u"hash", "#", 0640},
      {u"almost",
       "\x7F"
       "EL",
       0640},
      {u"text", "plain data", 0640},
      {u"empty", "", 0640},
  };
  testsupport::WriteFile(Dir / "text", "old");
  ::chmod((Dir / "text").c_str(), 0777);
  const mode_t previous = ::umask(027);
  TDownloaderThread worker(H.StoredTimestamp, H.TaskbarSlot, H.Settings(u"http://127.0.0.1:9/"));
  ::umask(previous);
  for (const Case& c : cases) Add(c.Path, c.Content);
  List.emplace_back();
  worker.CurrentEntry = List.data();
  worker.RunTotal = Response.size();
  ASSERT_EQ(UnpackWrite(Response.data(), 1, Response.size(), &worker), Response.size());
  for (const Case& c : cases) {
    const std::filesystem::path path = Dir / Platform::NativePath(c.Path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, c.Mode) << path;
    EXPECT_EQ(ReadFile(path), c.Content);
  }
}

// A chunk that the decoder refuses reaches the box cut short and with its control characters
// escaped: binary data or terminal escapes from a server never reach a terminal raw.
TEST_F(UnpackTest, ChunkInADecoderBoxIsCutAndEscaped) {
  Add(u"a.dat", "aaa");
  Begin();
  ASSERT_TRUE(Feed(Response, {Response.size()}));
  const std::string garbage = "\x1B[2J\x1B]0;owned\x07" + testsupport::RandomBytes(29000, 4);
  EXPECT_FALSE(Feed(garbage, {garbage.size()}));
  ASSERT_EQ(Boxes().size(), 1u);
  const std::u16string text = Boxes()[0].Text;
  EXPECT_EQ(Boxes()[0].Caption, u"BZ_Error: -2");
  const std::u16string escaped = u"\\x1B[2J\\x1B]0;owned\\x07";
  EXPECT_EQ(text.substr(0, escaped.size()), escaped);
  EXPECT_EQ(text.substr(text.size() - 3), u"...");
  EXPECT_LE(text.size(), ShownNetworkCharacters * 4 + 3);
  for (const char16_t c : text) EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << int(c);
}

}  // namespace
