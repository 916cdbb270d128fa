#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Platform/Files.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/LocalServer.h"
#include "support/MisbehavingServer.h"
#include "support/Publish.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

using testsupport::Bunzip2;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WorkerHarness;
using testsupport::WriteFile;

constexpr int64_t MiB = 1024 * 1024;

// Logs every request (method, raw target, the "files" field in hex) and answers from
// answer.bin instead of the real files when the test has put one there; answer.length then
// sets a Content-Length header (a larger one breaks the connection mid-body).
const char Router[] = R"php(<?php
$log = $_SERVER['REQUEST_METHOD'] . ' ' . $_SERVER['REQUEST_URI'] . ' ' . bin2hex($_POST['files'] ?? '') . "\n";
file_put_contents(__DIR__ . '/requests.log', $log, FILE_APPEND | LOCK_EX);
if (is_file(__DIR__ . '/answer.bin')) {
    if (is_file(__DIR__ . '/answer.length')) {
        header('Content-Length: ' . trim(file_get_contents(__DIR__ . '/answer.length')));
    }
    echo file_get_contents(__DIR__ . '/answer.bin');
    exit;
}
return false;
)php";

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Drives DownloadFiles against PHP's built-in server with the real bundle script. The test's
// thread is the window thread; the stage runs on it directly.
class DownloadTest : public ::testing::Test {
 protected:
  TempDir Served;
  TempDir Game;
  testsupport::ScopedChdir Chdir{Game.Path()};
  WorkerHarness H;
  std::unique_ptr<testsupport::LocalServer> Http;
  std::unique_ptr<TDownloaderThread> Worker;
  std::vector<File> List;
  std::vector<std::string> Contents;

  void SetUp() override {
    testsupport::InstallBundleScript(Served.Path());
    WriteFile(Served / "router.php", Router);
    Http = std::make_unique<testsupport::LocalServer>(Served.Path(), Served / "router.php");
    const std::string base = Http->BaseUrl();
    Worker = std::make_unique<TDownloaderThread>(
        H.StoredTimestamp, H.TaskbarSlot, H.Settings(std::u16string(base.begin(), base.end())));
    CurlHandle = curl_easy_init();
    Platform::SetExePath((Game / "launcher").string());
  }
  void TearDown() override {
    curl_easy_cleanup(CurlHandle);
    CurlHandle = nullptr;
    Worker.reset();
    Platform::SetExePath("");
    ServerText.clear();
  }

  // Publishes a copy of `content` and lists it; `size` (when not 0) replaces the listed size,
  // which is what the stage groups requests by.
  File& Add(const std::u16string& path, const std::string& content, int64_t size = 0) {
    List.push_back(testsupport::PublishCopy(Served.Path(), path, content));
    if (size) List.back().Size = size;
    Contents.push_back(content);
    return List.back();
  }

  bool Download() {
    List.emplace_back();
    Worker->RunTotal = 0;
    for (const File& f : List) Worker->RunTotal += static_cast<uint64_t>(f.Size);
    return DownloadFiles(*Worker, List);
  }

  void ExpectAllWritten() {
    for (size_t i = 0; i < Contents.size(); ++i)
      EXPECT_EQ(ReadFile(Game / Platform::NativePath(List[i].Path)), Contents[i]) << i;
  }

  // "GET /target" or "POST name*name".
  std::vector<std::string> Requests() const {
    std::vector<std::string> requests;
    if (!std::filesystem::exists(Served / "requests.log")) return requests;
    std::istringstream log(ReadFile(Served / "requests.log"));
    std::string method, target, files;
    while (log >> method >> target) {
      if (method == "POST") {
        log >> files;
        requests.push_back("POST " + Bunzip2(FromHex(files)));
      } else {
        requests.push_back(method + " " + target);
      }
    }
    return requests;
  }

  void Answer(const std::string& body, const std::string& length = "") {
    WriteFile(Served / "answer.bin", body);
    if (!length.empty()) WriteFile(Served / "answer.length", length);
  }

  std::vector<testsupport::Box> Boxes() const { return H.Boxes.Boxes(); }
};

// The stage groups requests by the listed sizes: entries above 9 MiB alone, the others in
// bundles of up to 18 MiB that include the entry which crosses the limit.
TEST_F(DownloadTest, GroupsRequestsByListedSize) {
  struct Case {
    std::vector<int64_t> Sizes;
    std::vector<std::string> Requests;
  };
  const std::vector<Case> cases = {
      {{8 * MiB, 8 * MiB, 4 * MiB, 5 * MiB}, {"POST f0.bz2*f1.bz2*f2.bz2", "POST f3.bz2"}},
      {{9 * MiB, 100}, {"POST f0.bz2*f1.bz2"}},
      {{9 * MiB + 1, 100}, {"GET /f0.bz2", "POST f1.bz2"}},
      {{9 * MiB, 9 * MiB, 1, 1}, {"POST f0.bz2*f1.bz2*f2.bz2", "POST f3.bz2"}},
      {{9 * MiB, 9 * MiB - 1, 1, 1}, {"POST f0.bz2*f1.bz2*f2.bz2*f3.bz2"}},
      {{12 * MiB, 10 * MiB}, {"GET /f0.bz2", "GET /f1.bz2"}},
      {{1, 2, 3}, {"POST f0.bz2*f1.bz2*f2.bz2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Requests.front());
    List.clear();
    Contents.clear();
    std::filesystem::remove(Served / "requests.log");
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      const std::string name = "f" + std::to_string(i);
      Add(std::u16string(name.begin(), name.end()), "content of " + name + std::string(i, '!'),
          c.Sizes[i]);
    }
    ASSERT_TRUE(Download());
    EXPECT_EQ(Requests(), c.Requests);
    ExpectAllWritten();
    EXPECT_EQ(H.StatusLabel.Caption, H.Messages[6]);
    EXPECT_EQ(H.StatusLabel.Tag, 6);
    EXPECT_TRUE(Worker->CurrentEntry->IsTerminator());
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DownloadTest, PathsReachTheServerEscapedAndAsListed) {
  std::filesystem::create_directories(Game / "system");  // as left by a former run
  Add(u"system\\data one.dat", "large", 10 * MiB);
  Add(u"sub\\\u017c\u00f3\u0142w.txt", "small");
  Add(u"a&b.txt", "tiny");
  ASSERT_TRUE(Download());
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            "GET /system/data%20one.dat.bz2",
                            "POST sub\\\xC5\xBC\xC3\xB3\xC5\x82w.txt.bz2*a&b.txt.bz2",
                        }));
  ExpectAllWritten();
  EXPECT_TRUE(Boxes().empty());
  const auto events = H.Log.Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "taskbar.state=normal"), events.end());
}

TEST_F(DownloadTest, EmptyListAsksNothing) {
  List.clear();
  ASSERT_TRUE(DownloadFiles(*Worker, List));
  EXPECT_EQ(H.StatusLabel.Caption, H.Messages[7]);
  EXPECT_TRUE(Requests().empty());
}

// The stage goes on after a mismatch, but the file that failed keeps what it held and the stage
// ends with message 3 instead of message 6.
TEST_F(DownloadTest, DigestMismatchIsShownAndTheStageGoesOn) {
  WriteFile(Game / "a.dat", "old a");
  Add(u"a.dat", "aaa").Hash = testsupport::Md5("expected");
  Add(u"b.dat", "bbb");
  ASSERT_TRUE(Download());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].Text, u"Hashes mismatch!");
  EXPECT_EQ(Boxes()[0].Caption, u"a.dat");
  EXPECT_EQ(ReadFile(Game / "a.dat"), "old a");
  EXPECT_EQ(ReadFile(Game / "b.dat"), "bbb");
  EXPECT_EQ(Worker->DigestMismatches, 1);
  EXPECT_EQ(H.StatusLabel.Tag, 3);
  EXPECT_EQ(H.StatusLabel.Caption, H.Messages[3]);
}

// A file missing on the server: the bundle is asked again once from that entry, then the
// script's text is shown without "Missing " and ".bz2", with message 17.
TEST_F(DownloadTest, MissingFileIsAskedOnceMoreThenShown) {
  Add(u"a.dat", "aaa");
  Add(u"sub\\b.dat", "bbb");
  Add(u"c.dat", "ccc");
  std::filesystem::remove(Served / "sub" / "b.dat.bz2");
  EXPECT_FALSE(Download());
  EXPECT_EQ(Requests(), (std::vector<std::string>{"POST a.dat.bz2*sub\\b.dat.bz2*c.dat.bz2",
                                                  "POST sub\\b.dat.bz2*c.dat.bz2"}));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].Text, u"sub\\b.dat\n" + H.Messages[17]);
  EXPECT_EQ(Boxes()[0].Caption, u"Unable to download...");
  EXPECT_EQ(Boxes()[0].Icon, Platform::BoxIcon::Error);
  EXPECT_EQ(H.StatusLabel.Tag, 3);
  EXPECT_EQ(H.StatusLabel.Caption, H.Messages[3]);
  EXPECT_EQ(ReadFile(Game / "a.dat"), "aaa");
  EXPECT_FALSE(std::filesystem::exists(Game / "c.dat"));
  EXPECT_EQ(Worker->OutputHandle, -1);
}

// Answers that end the stage with the bundle message (and at most one repeated request),
// never with data under a wrong name.
TEST_F(DownloadTest, BadBundleAnswersFailTheStage) {
  const std::string streamA = testsupport::Bzip2("aaa");
  struct Case {
    const char* Name;
    std::string Body;
    std::string Length;  // Content-Length to announce, "" for none
    size_t Requests;
    std::u16string Text;  // of the bundle message, before the line break
  };
  const std::vector<Case> cases = {
      {"cut cleanly inside the first stream", streamA.substr(0, streamA.size() / 2), "", 1, u""},
      {"connection closed inside the first stream", streamA.substr(0, streamA.size() / 2), "999", 1,
       u""},
      {"empty answer", "", "", 1, u""},
      {"cut after the first stream", streamA, "", 1, u""},
      {"error page instead of streams", "<html>Internal error</html>", "", 2,
       u"<html>Internal error</html>"},
      {"garbage after both streams", streamA + testsupport::Bzip2("bbb") + "junk", "", 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::RecordingMessageBoxes boxes;
    std::filesystem::remove(Served / "requests.log");
    std::filesystem::remove(Served / "answer.length");
    std::filesystem::remove(Game / "b.dat");
    List.clear();
    Contents.clear();
    ServerText.clear();
    Add(u"a.dat", "aaa");
    Add(u"b.dat", "bbb");
    Answer(c.Body, c.Length);
    EXPECT_FALSE(Download());
    EXPECT_EQ(Requests().size(), c.Requests);
    const auto shown = boxes.Boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Text, c.Text + u"\n" + H.Messages[17]);
    EXPECT_EQ(shown.back().Caption, u"Unable to download...");
    EXPECT_EQ(Worker->OutputHandle, -1);
    EXPECT_EQ(H.StatusLabel.Caption, H.Messages[3]);
    // b.dat never holds anything but its own data.
    if (std::filesystem::exists(Game / "b.dat")) {
      const std::string b = ReadFile(Game / "b.dat");
      EXPECT_TRUE(b.empty() || b == "bbb") << b;
    }
  }
}

TEST_F(DownloadTest, BadSingleFileAnswersFailTheStage) {
  const std::string stream = testsupport::Bzip2("large");
  // The box names the entry that was asked for, also when more came after its stream.
  const std::vector<std::string> cases = {
      stream.substr(0, stream.size() - 5),
      "",
      stream + stream,
  };
  for (const std::string& body : cases) {
    testsupport::RecordingMessageBoxes boxes;
    std::filesystem::remove(Served / "requests.log");
    List.clear();
    Contents.clear();
    Add(u"big\\file.dat", "large", 10 * MiB);
    Add(u"next.dat", "next");
    Answer(body);
    EXPECT_FALSE(Download());
    EXPECT_EQ(Requests(), std::vector<std::string>{"GET /big/file.dat.bz2"});
    const auto shown = boxes.Boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Text, u"big\\file.dat");
    EXPECT_EQ(shown.back().Caption, u"Unable to download...");
    EXPECT_FALSE(std::filesystem::exists(Game / "next.dat"));
  }
}

TEST_F(DownloadTest, OutputsThatCannotBeMade) {
  // A folder that cannot be created: its box, then the stage fails without a request.
  WriteFile(Game / "sub", "a file where a folder is needed");
  Add(u"sub\\a.dat", "aaa");
  EXPECT_FALSE(Download());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].Text, u"sub");
  EXPECT_EQ(Boxes()[0].Caption, u"17");  // EEXIST
  EXPECT_EQ(H.StatusLabel.Caption, H.Messages[3]);
  EXPECT_TRUE(Requests().empty());

  // An output that cannot be opened (a folder has its name): message 16, then the bundle
  // message.
  testsupport::RecordingMessageBoxes boxes;
  List.clear();
  std::filesystem::create_directories(Game / "taken.dat");
  Add(u"taken.dat", "ttt");
  EXPECT_FALSE(Download());
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].Text, H.Messages[16]);
  EXPECT_EQ(boxes.Boxes()[0].Caption, u"21");  // EISDIR
  EXPECT_EQ(boxes.Boxes()[1].Caption, u"Unable to download...");
}

TEST_F(DownloadTest, GameFolderIsMadeOrReported) {
  Worker->Settings.GamePath = u"bin\\game.bin";
  Add(u"a.dat", "aaa");
  ASSERT_TRUE(Download());
  EXPECT_TRUE(std::filesystem::is_directory(Game / "bin"));
  EXPECT_TRUE(Boxes().empty());

  Worker->Settings.GamePath = u"blocked\\game.bin";
  WriteFile(Game / "blocked", "");
  List.clear();
  Add(u"a.dat", "aaa");
  ASSERT_TRUE(Download());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].Text, u"Nie utworzono dla run_custom");
  EXPECT_EQ(Boxes()[0].Caption, u"");
}

TEST(CompressList, IsOneBzip2StreamOfTheNames) {
  for (const std::string& names : {std::string(), std::string("a.dat.bz2*sub\\b.dat.bz2"),
                                   testsupport::RandomBytes(100000, 5)}) {
    const std::string packed = CompressList(names);
    EXPECT_EQ(packed.compare(0, 3, "BZh"), 0);
    std::string out(names.size() + 1, '\0');
    auto length = static_cast<unsigned int>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(packed.data()),
                                         static_cast<unsigned int>(packed.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(out.substr(0, length), names);
  }
}

TEST(CreateDirectories, MakesEveryFolderOfTheList) {
  TempDir dir;
  testsupport::ScopedChdir chdir(dir.Path());
  testsupport::RecordingMessageBoxes boxes;
  std::vector<File> list(3);
  list[0].Path = u"a\\b\\c\\file.dat";
  list[1].Path = u"a\\d/e.dat";
  list[2].Path = u"top.dat";
  ASSERT_TRUE(CreateDirectories(list));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/d"));
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The download stage against a server that cuts, stalls, drips or lies (misbehave.php). The
// stall time is shortened from 60 to 2 seconds.
class HostileServerTest : public ::testing::Test {
 protected:
  TempDir Served;
  TempDir Game;
  testsupport::ScopedChdir Chdir{Game.Path()};
  WorkerHarness H;
  std::unique_ptr<testsupport::MisbehavingServer> Http;
  std::unique_ptr<TDownloaderThread> Worker;
  std::vector<File> List;

  void SetUp() override {
    SetStallSeconds(2);
    testsupport::InstallBundleScript(Served.Path());
    Http = std::make_unique<testsupport::MisbehavingServer>(Served.Path());
    const std::string base = Http->BaseUrl();
    Worker = std::make_unique<TDownloaderThread>(
        H.StoredTimestamp, H.TaskbarSlot, H.Settings(std::u16string(base.begin(), base.end())));
    CurlHandle = curl_easy_init();
    Platform::SetExePath((Game / "launcher").string());
    ServerText.clear();
  }
  void TearDown() override {
    curl_easy_cleanup(CurlHandle);
    CurlHandle = nullptr;
    Worker.reset();
    Platform::SetExePath("");
    ServerText.clear();
    SetStallSeconds(60);
  }

  File& Add(const std::u16string& path, const std::string& content, int64_t size = 0) {
    List.push_back(testsupport::PublishCopy(Served.Path(), path, content));
    if (size) List.back().Size = size;
    return List.back();
  }

  // The download stage over a copy of the list (which keeps its entries for a second run).
  bool Download() {
    std::vector<File> list = List;
    list.emplace_back();
    Worker->RunTotal = 0;
    for (const File& f : list) Worker->RunTotal += static_cast<uint64_t>(f.Size);
    return DownloadFiles(*Worker, list);
  }

  // The files of the installation folder, temporary files included.
  std::vector<std::string> Installed() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Game.Path()))
      names.push_back(e.path().lexically_relative(Game.Path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A transfer that is cut, stalls or drips below the floor fails the stage; every target keeps
// what it held (or stays absent), nothing else is left behind, and the next run repairs all.
TEST_F(HostileServerTest, BrokenTransfersLeaveTargetsAsTheyWere) {
  const std::string big = testsupport::RandomBytes(6000, 1);
  const std::string a = "new a";
  const std::string b = testsupport::RandomBytes(20000, 2);
  const std::string streamA = testsupport::Bzip2(a);
  WriteFile(Served / ".answer.bin", streamA + testsupport::Bzip2(b));
  const size_t bundle = std::filesystem::file_size(Served / ".answer.bin");
  struct Case {
    const char* Name;
    std::string Request;
    std::string Rule;
    std::u16string Text;  // of the failure box
    const char* A;        // a.dat afterwards
  };
  const std::u16string bundleText = u"\n" + H.Messages[17];
  const std::vector<Case> cases = {
      {"copy cut", "GET /big.dat.bz2", R"({"send": 3000})", u"big.dat", "old a"},
      {"copy below the floor", "GET /big.dat.bz2", R"({"rate": 200})", u"big.dat", "old a"},
      {"bundle cut", "POST /download.php",
       R"({"body_file": ".answer.bin", "send": )" + std::to_string(streamA.size() + 5000) + "}",
       bundleText, "new a"},
      {"bundle stalled", "POST /download.php",
       R"({"body_file": ".answer.bin", "then": "stall", "stall_seconds": 3, "send": )" +
           std::to_string(streamA.size() + 100) + "}",
       bundleText, "new a"},
  };
  Add(u"big.dat", big, 10 * MiB);
  Add(u"a.dat", a);
  Add(u"b.dat", b);
  ASSERT_GT(bundle, streamA.size() + 5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::RecordingMessageBoxes boxes;
    WriteFile(Game / "big.dat", "old big");
    WriteFile(Game / "a.dat", "old a");
    std::filesystem::remove(Game / "b.dat");
    Http->ClearRules();
    Http->Rule(c.Request, c.Rule);

    EXPECT_FALSE(Download());
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes().back().Caption, u"Unable to download...");
    EXPECT_EQ(boxes.Boxes().back().Text, c.Text);
    EXPECT_EQ(ReadFile(Game / "big.dat"), c.Request[0] == 'G' ? "old big" : big);
    EXPECT_EQ(ReadFile(Game / "a.dat"), c.A);
    EXPECT_EQ(Installed(), (std::vector<std::string>{"a.dat", "big.dat"}));

    // The next run, with the server behaving again.
    Http->ClearRules();
    ASSERT_TRUE(Download());
    EXPECT_TRUE(ReadFile(Game / "big.dat") == big);
    EXPECT_EQ(ReadFile(Game / "a.dat"), a);
    EXPECT_TRUE(ReadFile(Game / "b.dat") == b);
    EXPECT_EQ(Installed(), (std::vector<std::string>{"a.dat", "b.dat", "big.dat"}));
  }
}

// A copy whose Content-Length promises more than its stream: the box names the entry that was
// asked for, not the one after it, and the next entry is not touched.
TEST_F(HostileServerTest, ContentLengthBeyondTheStreamNamesTheFetchedEntry) {
  Add(u"sub\\big.dat", "large", 10 * MiB);
  Add(u"next.dat", "next");
  const auto copy = std::filesystem::file_size(Served / "sub" / "big.dat.bz2");
  Http->Rule("GET /sub/big.dat.bz2", R"({"length": )" + std::to_string(copy + 100) + "}");
  std::filesystem::create_directory(Game / "sub");
  EXPECT_FALSE(Download());
  const auto boxes = H.Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"sub\\big.dat");
  EXPECT_EQ(boxes[0].Caption, u"Unable to download...");
  EXPECT_FALSE(std::filesystem::exists(Game / "next.dat"));
}

// A once-file whose transfer broke is not left behind empty: it is still missing, so the next
// check fetches it.
TEST_F(HostileServerTest, OnceFileOfAFailedTransferIsFetchedNextTime) {
  Add(u"a.dat", "a");
  File& once = Add(u"options.cfg", testsupport::RandomBytes(20000, 3));
  once.Once = 1;
  const std::string streamA = testsupport::Bzip2("a");
  WriteFile(Served / ".answer.bin", streamA + ReadFile(Served / "options.cfg.bz2"));
  Http->Rule("POST /download.php", R"({"body_file": ".answer.bin", "send": )" +
                                       std::to_string(streamA.size() + 3000) + "}");
  EXPECT_FALSE(Download());
  EXPECT_FALSE(std::filesystem::exists(Game / "options.cfg"));

  std::vector<File> list = List;
  testsupport::RunOffWindowThread(H, [&] { CheckFiles(*Worker, list, 1, 1.0); });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Path, u"options.cfg");
}

// What a server says instead of a stream reaches the bundle box escaped.
TEST_F(HostileServerTest, ServerAnswerInTheBundleBoxIsEscaped) {
  Add(u"a.dat", "a");
  Http->Rule("POST /download.php",
             R"({"body": )" + testsupport::JsonString("Missing \x1B[31mevil\x07.bz2") + "}");
  EXPECT_FALSE(Download());
  EXPECT_EQ(Http->Requests(),
            (std::vector<std::string>{"POST /download.php", "POST /download.php"}));
  const auto boxes = H.Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"\\x1B[31mevil\\x07\n" + H.Messages[17]);
}

}  // namespace
