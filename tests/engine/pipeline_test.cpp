// The download stage's parallel unpacker against the sequential one (UnpackWrite): the same
// answers, cut into the same chunks, must leave the same files and show the same boxes.

#include "Units/DownloaderThread/Pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/Text.h"
#include "support/Publish.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

using testsupport::Bzip2;
using testsupport::Md5;
using testsupport::TempDir;

std::string Text(size_t size, int seed) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "row " + std::to_string((i * 7 + seed) % 1013) + " of the keep's ledger\n";
  text.resize(size);
  return text;
}

// What one answer left behind.
struct Outcome {
  bool Succeeded = false;  // every chunk taken, and the entries asked for are in place
  ptrdiff_t Current = 0;   // the current entry afterwards
  int LastDecodeResult = 0;
  uint64_t Received = 0;
  std::string Server;  // ServerText
  std::vector<testsupport::Box> Boxes;
  std::map<std::string, std::string> Files;  // the folder, temporary files included
  std::vector<std::string> Statuses;         // the status texts shown, in order
  uint64_t PeakHeld = 0;
};

std::string Describe(const std::vector<testsupport::Box>& boxes) {
  std::string text;
  for (const auto& b : boxes)
    text += "[" + testsupport::Utf8(b.Caption) + ": " + testsupport::Utf8(b.Text) + "] ";
  return text;
}

class PipelineTest : public ::testing::Test {
 protected:
  TempDir Dir;
  testsupport::ScopedChdir Chdir{Dir.Path()};
  testsupport::WorkerHarness H;
  TDownloaderThread Worker{H.StoredTimestamp, H.TaskbarSlot, H.Settings(u"http://127.0.0.1:9/")};
  std::vector<File> List;  // ends with its terminating entry once Close has run
  std::vector<std::string> Streams;

  ~PipelineTest() override { ServerText.clear(); }

  void Add(std::u16string path, const std::string& content, int level = 9) {
    Streams.push_back(Bzip2(content, level));
    File f;
    f.Path = std::move(path);
    f.Hash = Md5(content);
    f.Size = static_cast<int64_t>(Streams.back().size());
    List.push_back(f);
  }
  void Close() { List.emplace_back(); }
  std::string Answer(size_t from = 0, size_t to = SIZE_MAX) const {
    std::string answer;
    for (size_t i = from; i < std::min(to, Streams.size()); ++i) answer += Streams[i];
    return answer;
  }

  // One transfer of `answer` in chunks of `chunk` bytes that asks for the entries before
  // `end`, the way the download stage runs it; `parallel` picks the unpacker.
  Outcome Run(bool parallel, const std::string& answer, size_t chunk, size_t end, bool sized = true,
              PipelineLimits limits = PipelineLimits(), unsigned threads = 2) {
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(e.path());
    std::filesystem::create_directory(Dir / "sub");
    testsupport::RecordingMessageBoxes boxes;
    H.Log.Clear();
    ServerText.clear();
    Worker.CurrentEntry = List.data();
    Worker.TransferEnd = &List[end];
    Worker.Received = 0;
    Worker.RunTotal = answer.size();
    Worker.SampleTime = Platform::PerformanceCounter();
    Worker.LastDecodeResult = BZ_OK;
    Worker.DigestMismatches = 0;
    AbandonOutput(Worker);

    Outcome o;
    bool taken = true;
    bool unpacked = true;
    std::string data = answer;
    if (parallel) {
      Worker.Pipeline = std::make_unique<TUnpackPipeline>(Worker, threads, limits);
      Worker.Pipeline->BeginAnswer(sized);
    }
    for (size_t at = 0; at < data.size(); at += chunk) {
      const size_t n = std::min(chunk, data.size() - at);
      const size_t took = parallel ? PipelineWrite(data.data() + at, 1, n, &Worker)
                                   : UnpackWrite(data.data() + at, 1, n, &Worker);
      if (took != n) {
        taken = false;
        break;
      }
    }
    if (parallel) {
      unpacked = Worker.Pipeline->FinishAnswer();
      o.PeakHeld = Worker.Pipeline->PeakHeldBytes();
      Worker.Pipeline.reset();
    }
    o.Succeeded = taken && unpacked && Worker.CurrentEntry == &List[end];
    o.Current = Worker.CurrentEntry - List.data();
    o.LastDecodeResult = Worker.LastDecodeResult;
    o.Received = Worker.Received;
    o.Server = ServerText;
    // The stage closes up after a failure.
    AbandonOutput(Worker);
    Worker.TransferEnd = nullptr;
    o.Boxes = boxes.Boxes();
    for (const auto& e : std::filesystem::recursive_directory_iterator(Dir.Path()))
      if (e.is_regular_file())
        o.Files[e.path().lexically_relative(Dir.Path()).string()] = testsupport::ReadFile(e.path());
    for (const std::string& event : H.Log.Events())
      if (event.rfind("status.caption=", 0) == 0) o.Statuses.push_back(event.substr(15));
    return o;
  }

  // The pipeline's status texts name entries in list order, the first one first.
  void ExpectStatusesInListOrder(const Outcome& o) {
    size_t index = 0;
    for (const std::string& status : o.Statuses) {
      if (status.rfind("Downloading ", 0) != 0) continue;
      const std::u16string path = Platform::Utf8ToUtf16(status.substr(12));
      while (index < List.size() && List[index].Path != path) ++index;
      EXPECT_LT(index, List.size()) << status << " out of order";
    }
    ASSERT_FALSE(o.Statuses.empty());
    EXPECT_EQ(o.Statuses.front(), "Downloading " + testsupport::Utf8(List[0].Path));
  }

  // Both unpackers on `answer` in several chunkings: the same outcome.
  void ExpectSameAsSequential(const std::string& answer, size_t end, bool exactCount) {
    for (const size_t chunk : {size_t{97}, size_t{16384}, answer.size() + 1}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      const Outcome sequential = Run(false, answer, chunk, end);
      const Outcome parallel = Run(true, answer, chunk, end);
      EXPECT_EQ(parallel.Succeeded, sequential.Succeeded);
      EXPECT_EQ(parallel.Current, sequential.Current);
      EXPECT_EQ(Describe(parallel.Boxes), Describe(sequential.Boxes));
      EXPECT_TRUE(parallel.Files == sequential.Files);
      EXPECT_EQ(parallel.Server, sequential.Server);
      EXPECT_EQ(parallel.LastDecodeResult == BZ_DATA_ERROR_MAGIC,
                sequential.LastDecodeResult == BZ_DATA_ERROR_MAGIC);
      // A stream found corrupt only after later chunks arrived has seen those counted.
      if (exactCount) {
        EXPECT_EQ(parallel.Received, sequential.Received);
      }
      ExpectStatusesInListOrder(parallel);
    }
  }
};

// A bundle answer of every kind of entry, and answers that are not what the list says: both
// unpackers show the same boxes, leave the same files and stop at the same entry.
TEST_F(PipelineTest, AnswersUnpackAsTheSequentialWayDoes) {
  Add(u"a.txt", Text(5000, 1));
  Add(u"empty.dat", "");
  Add(u"sub\\blocks.dat", testsupport::RandomBytes(250000, 2) + Text(120000, 2), 1);
  Add(u"zeros.dat", std::string(3000000, '\0'));  // expands beyond the decoders' output limit
  Add(u"b.bin", testsupport::RandomBytes(20000, 3));
  Add(u"c.txt", Text(70000, 4));
  Close();
  const size_t all = List.size() - 1;
  const std::string whole = Answer();
  const size_t blocksAt = Answer(0, 2).size();

  struct Case {
    const char* Name;
    std::function<std::string()> Make;
    size_t End;
    bool ExactCount;
  };
  const std::vector<Case> cases = {
      {"the whole answer", [&] { return whole; }, all, true},
      {"cut inside a stream", [&] { return whole.substr(0, blocksAt + 9000); }, all, true},
      {"cut between streams", [&] { return Answer(0, 3); }, all, true},
      {"an error text instead of the third stream",
       [&] { return Answer(0, 2) + "Missing sub\\blocks.dat.bz2"; }, all, true},
      {"an error page instead of every stream", [] { return std::string("<html>oops</html>"); },
       all, true},
      {"a corrupt block",
       [&] {
         std::string bad = whole;
         for (size_t i = blocksAt + 30000; i < blocksAt + 30040; ++i) bad[i] ^= 0x33;
         return bad;
       },
       all, false},
      {"garbage after the last stream", [&] { return whole + "trailing junk"; }, all, true},
      {"the answer twice", [&] { return whole + whole; }, all, true},
      {"more streams than were asked for", [&] { return whole; }, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectSameAsSequential(c.Make(), c.End, c.ExactCount);
  }

  // Entries whose listed sizes do not match their copies: the sequential way takes over.
  for (const int64_t change : {int64_t{-7}, int64_t{100}, int64_t{-1000000}}) {
    SCOPED_TRACE("a size changed by " + std::to_string(change));
    const int64_t listed = List[2].Size;
    List[2].Size = std::max<int64_t>(1, listed + change);
    ExpectSameAsSequential(whole, all, true);
    List[2].Size = listed;
  }

  // A copy that fails its digest: the same box, and the entries after it still come.
  List[4].Hash = Md5("something else");
  ExpectSameAsSequential(whole, all, true);
}

TEST_F(PipelineTest, AnyNumberOfDecoderThreadsGivesTheSameFiles) {
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    Add(std::u16string(name.begin(), name.end()),
        i % 3 ? Text(static_cast<size_t>(1000 * i * i + 10), i)
              : testsupport::RandomBytes(static_cast<size_t>(30000 * i + 1),
                                         static_cast<uint32_t>(i)),
        1 + i % 9);
  }
  Close();
  const Outcome reference = Run(false, Answer(), 16384, List.size() - 1);
  ASSERT_TRUE(reference.Succeeded);
  for (const unsigned threads : {1u, 2u, 5u}) {
    const Outcome o = Run(true, Answer(), 16384, List.size() - 1, true, PipelineLimits(), threads);
    EXPECT_TRUE(o.Succeeded) << threads;
    EXPECT_TRUE(o.Files == reference.Files) << threads;
    EXPECT_EQ(o.Received, Answer().size());
  }
}

// A single file's answer is one long stream: it is decoded block by block whatever its size,
// while no more than about the held limit of compressed data waits in memory.
TEST_F(PipelineTest, LongStreamIsDecodedInBoundedMemory) {
  const std::string content = testsupport::RandomBytes(700000, 11) + Text(900000, 11);
  Add(u"sub\\archive.pak", content, 1);
  Add(u"next.dat", "next");
  Close();
  PipelineLimits small;
  small.Held = 150 * 1024;
  small.Replay = 64 * 1024;
  const std::string stream = Streams[0];
  ASSERT_GT(stream.size(), 4 * small.Held);

  const Outcome good = Run(true, stream, 4096, 1, false, small);
  EXPECT_TRUE(good.Succeeded) << Describe(good.Boxes);
  EXPECT_TRUE(good.Files.at("sub/archive.pak") == content);
  EXPECT_LE(good.PeakHeld, small.Held + Bzip2::MaxBlockBytes(1) + 4096);
  EXPECT_EQ(good.Statuses.back(), "Downloading next.dat");

  // Data after the stream, and a cut stream: as the sequential way.
  for (const std::string& answer : {stream + "junk", stream.substr(0, stream.size() - 10)}) {
    const Outcome sequential = Run(false, answer, 4096, 1, false);
    const Outcome parallel = Run(true, answer, 4096, 1, false, small);
    EXPECT_EQ(parallel.Succeeded, sequential.Succeeded);
    EXPECT_EQ(Describe(parallel.Boxes), Describe(sequential.Boxes));
    EXPECT_TRUE(parallel.Files == sequential.Files);
  }

  // A corrupt block far into the stream, whose beginning is no longer held: the decoder's box
  // as the sequential way shows it (the chunk in its text may differ), and no file is left.
  std::string bad = stream;
  for (size_t i = stream.size() * 3 / 4; i < stream.size() * 3 / 4 + 16; ++i) bad[i] ^= 0x5A;
  const Outcome sequential = Run(false, bad, 4096, 1, false);
  const Outcome parallel = Run(true, bad, 4096, 1, false, small);
  EXPECT_FALSE(parallel.Succeeded);
  ASSERT_EQ(parallel.Boxes.size(), 1u);
  ASSERT_EQ(sequential.Boxes.size(), 1u);
  EXPECT_EQ(parallel.Boxes[0].Caption, sequential.Boxes[0].Caption);
  EXPECT_EQ(parallel.Files, (std::map<std::string, std::string>{}));
}

TEST(DecoderThreads, FollowTheEnvironment) {
  const char* previous = std::getenv("VARNHOLT_THREADS");
  const std::string saved = previous ? previous : "";
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::vector<std::pair<const char*, unsigned>> cases = {
      {"1", 1}, {"3", 3}, {"256", 256}, {"0", cores}, {"257", cores}, {"two", cores}, {"", cores}};
  for (const auto& [value, expected] : cases) {
    ::setenv("VARNHOLT_THREADS", value, 1);
    EXPECT_EQ(DecoderThreads(), expected) << value;
  }
  if (previous)
    ::setenv("VARNHOLT_THREADS", saved.c_str(), 1);
  else
    ::unsetenv("VARNHOLT_THREADS");
}

}  // namespace
