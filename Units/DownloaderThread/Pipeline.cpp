// The parallel unpacker of the download stage (see Pipeline.h): cutting on the worker's
// thread, decoding on the pool's threads, putting together on the worker's thread.

#include "Units/DownloaderThread/Pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/Clock.h"
#include "Units/DownloaderThread/Unpacker.h"

namespace {

constexpr size_t OutputPieceBytes = 65536;  // what one write takes, as in the sequential way
constexpr size_t HeaderBytes = 10;          // "BZh", the block size digit, the first magic
// Progress is shown at most this often (a new status text at most every MinStatusInterval).
constexpr int64_t PublishInterval = 25000000;   // nanoseconds
constexpr int64_t MinStatusInterval = 5000000;  // nanoseconds

uint8_t MagicByte(uint64_t magic, size_t i) {
  return static_cast<uint8_t>(magic >> (40 - 8 * i));
}

}  // namespace

// One block to decode: a copy of its compressed bytes, and what the decoder made of them.
struct DecodeTask {
  uint64_t StartBit = 0;  // in the answer
  uint64_t LimitBit = 0;  // the next magic (or the end of the data) in the answer
  uint64_t Base = 0;      // the answer's byte at Input[0]
  int Level = 0;
  std::vector<uint8_t> Input;
  Bzip2::BlockResult Result = Bzip2::BlockResult::Refused;
  Bzip2::DecodedBlock Block;
  uint64_t LibraryTried = 0;  // the limit at which libbzip2 last refused the block
  bool Done = false;          // under the pool's lock; the fields above are the pool's until then

  // Decodes the block from `input`, the answer's bytes from Base on (padded), into Block, whose
  // end is then in bits of the answer.
  Bzip2::BlockResult Decode(const std::vector<uint8_t>& input, Bzip2::BlockWorkspace& workspace) {
    const uint64_t base = Base * 8;
    const Bzip2::BlockResult result =
        Bzip2::DecodeBlock(input.data(), StartBit - base, LimitBit - base, Level, workspace, Block);
    if (result == Bzip2::BlockResult::Complete) Block.EndBit += base;
    return result;
  }
};

// The decoder threads. Each takes the oldest queued task, decodes it in its own workspace and
// marks it done; the tasks are shared, so that a task dropped by the worker can still finish.
class TDecoderPool {
 public:
  explicit TDecoderPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) Threads.emplace_back([this] { Run(); });
  }
  ~TDecoderPool() {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Stopping = true;
    }
    Work.notify_all();
    for (std::thread& t : Threads) t.join();
  }
  TDecoderPool(const TDecoderPool&) = delete;
  TDecoderPool& operator=(const TDecoderPool&) = delete;

  void Submit(std::shared_ptr<DecodeTask> task) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Queue.push_back(std::move(task));
    }
    Work.notify_one();
  }
  // Drops the tasks that no thread has taken yet.
  void CancelQueued() {
    std::lock_guard<std::mutex> guard(Lock);
    Queue.clear();
  }
  bool Done(const DecodeTask& task) {
    std::lock_guard<std::mutex> guard(Lock);
    return task.Done;
  }
  void Wait(const DecodeTask& task) {
    std::unique_lock<std::mutex> lock(Lock);
    Finished.wait(lock, [&task] { return task.Done; });
  }

 private:
  void Run() {
    Bzip2::BlockWorkspace workspace;
    for (;;) {
      std::shared_ptr<DecodeTask> task;
      {
        std::unique_lock<std::mutex> lock(Lock);
        Work.wait(lock, [this] { return Stopping || !Queue.empty(); });
        if (Stopping) return;
        task = std::move(Queue.front());
        Queue.pop_front();
      }
      task->Result = task->Decode(task->Input, workspace);
      std::vector<uint8_t>().swap(task->Input);
      {
        std::lock_guard<std::mutex> guard(Lock);
        task->Done = true;
      }
      Finished.notify_all();
    }
  }

  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Finished;
  std::deque<std::shared_ptr<DecodeTask>> Queue;
  bool Stopping = false;
  std::vector<std::thread> Threads;
};

unsigned DecoderThreads() {
  if (const char* value = std::getenv("VARNHOLT_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && n >= 1 && n <= 256) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

size_t PipelineWrite(char* data, size_t size, size_t count, void* worker) {
  return static_cast<TDownloaderThread*>(worker)->Pipeline->Write(data, size * count);
}

TUnpackPipeline::TUnpackPipeline(TDownloaderThread& worker, unsigned threads, PipelineLimits limits)
    : W(worker),
      Limit(limits),
      Pool(std::make_unique<TDecoderPool>(std::max(1u, threads))),
      MaxTasks(2 * std::max(1u, threads) + 2) {}

TUnpackPipeline::~TUnpackPipeline() {
  Clear();
}

void TUnpackPipeline::BeginAnswer(bool sized) {
  Clear();
  State = Mode::Fast;
  Sized = sized;
  AnswerStarted = false;
  File* end = W.TransferEnd;
  if (!end) {
    end = W.CurrentEntry;
    while (!end->IsTerminator()) end = NextEntry(end);
  }
  AnswerEnd = end;
  Arriving = W.CurrentEntry;
  ArrivingStart = 0;
  if (W.CurrentEntry == AnswerEnd || W.CurrentEntry->IsTerminator()) {
    // Nothing is asked for: whatever comes is data after the last stream.
    EntriesClosed = true;
    DataEnd = 0;
    ArrivingLimit = 0;
    return;
  }
  Entry first;
  first.Listed = W.CurrentEntry;
  if (sized) first.End = static_cast<uint64_t>(std::max<int64_t>(0, W.CurrentEntry->Size));
  ArrivingLimit = first.End;
  Entries.push_back(std::move(first));
}

size_t TUnpackPipeline::Write(const char* data, size_t n) {
  if (State == Mode::Failed) return 0;
  if (!AnswerStarted) {
    AnswerStarted = true;
    // The first chunk of a stage shows its first entry; its file follows the ".new" rule.
    if (W.Received == 0 && W.OutputHandle < 0) StartStage(W);
    LastPublish = Platform::PerformanceCounter();
  }
  if (State == Mode::Sequential) {
    const size_t taken = UnpackChunk(W, data, n, 0, false);
    if (taken == 0) State = Mode::Failed;
    return taken;
  }
  Held.push_back(Chunk{Arrived, std::string(data, n), false});
  HeldBytes += n;
  Arrived += n;
  PeakHeld = std::max(PeakHeld, HeldBytes);
  Arrive();
  Dispatch();
  if (!Settle(false)) {
    State = Mode::Failed;
    Clear();
    return 0;
  }
  if (State == Mode::Fast) {
    CountArrived(false);
    Report(false);
  }
  return n;
}

bool TUnpackPipeline::FinishAnswer() {
  bool unpacked = State != Mode::Failed;
  if (State == Mode::Fast) {
    Draining = true;
    Arrive();
    Dispatch();
    unpacked = Settle(true);
    // What the blocks could not finish (a cut answer, or a stream that is not what its size
    // says) is handed to the sequential way, which tells a cut from a corrupt stream as always.
    if (unpacked && State == Mode::Fast && !Entries.empty() && Arrived > Entries.front().Start &&
        HeldFrom() <= Entries.front().Start) {
      RequestFallback(Entries.front().Start);
      unpacked = Settle(true);
    }
    if (unpacked && State == Mode::Fast) {
      CountArrived(true);
      Report(true);
    } else if (unpacked) {
      W.Publish();  // what the sequential way set while it went over chunks shown before
    }
  }
  if (!unpacked) State = Mode::Failed;
  Clear();
  return unpacked;
}

// --- Cutting, on arrival ----------------------------------------------------------------------

void TUnpackPipeline::Arrive() {
  while (FallbackAt == UINT64_MAX) {
    if (Arrived > DataEnd) {
      // Data after the last stream that this answer was asked for.
      RequestFallback(DataEnd);
      return;
    }
    if (Entries.empty() || EntriesClosed) return;
    Entry& e = Entries.back();
    if (e.Level == 0) {
      if (!CheckHeader(e)) {
        RequestFallback(e.Start);
        return;
      }
      if (e.Level == 0) return;  // the header has not arrived whole
    }
    Scan(e);
    if (!Sized || Arrived < e.End) return;
    // The entry has arrived whole; the next one's bytes follow (as the sequential way shows the
    // next entry when a stream ends, also when it belongs to the next request).
    File* next = NextEntry(e.Listed);
    const uint64_t start = e.End;
    if (!next->IsTerminator()) Announce(next, start);
    if (next == AnswerEnd) {
      EntriesClosed = true;
      DataEnd = start;
      ArrivingLimit = start;
      continue;
    }
    Entry following;
    following.Listed = next;
    following.Start = start;
    following.End = start + static_cast<uint64_t>(std::max<int64_t>(0, next->Size));
    ArrivingLimit = following.End;
    Entries.push_back(std::move(following));
  }
}

bool TUnpackPipeline::CheckHeader(Entry& e) {
  const uint64_t available = std::min(Arrived, e.End) - std::min(Arrived, e.Start);
  const size_t have = static_cast<size_t>(std::min<uint64_t>(available, HeaderBytes));
  if (have == 0) return !(Arrived >= e.End);
  std::vector<uint8_t> head;
  CopyOut(e.Start, e.Start + have, head);
  bool block = true;
  bool end = true;
  for (size_t i = 0; i < have; ++i) {
    const uint8_t b = head[i];
    if (i < 3 && b != static_cast<uint8_t>("BZh"[i])) return false;
    if (i == 3 && (b < '1' || b > '9')) return false;
    if (i >= 4) {
      block = block && b == MagicByte(Bzip2::BlockMagic, i - 4);
      end = end && b == MagicByte(Bzip2::EndMagic, i - 4);
      if (!block && !end) return false;
    }
  }
  if (have < HeaderBytes) return !(Arrived >= e.End);  // wait for the rest, if it can come
  e.Level = head[3] - '0';
  e.Scanned = e.Start + 4;
  return true;
}

void TUnpackPipeline::Scan(Entry& e) {
  const uint64_t to = std::min(Arrived, e.End);
  const uint64_t origin = (e.Start + 4) * 8;
  for (size_t i = ChunkIndex(e.Scanned); e.Scanned < to && i < Held.size(); ++i) {
    const Chunk& c = Held[i];
    const uint64_t from = e.Scanned - c.Offset;
    const uint64_t until = std::min<uint64_t>(c.Bytes.size(), to - c.Offset);
    if (from >= until) continue;
    e.Scanner.Scan(reinterpret_cast<const uint8_t*>(c.Bytes.data()) + from, until - from,
                   [&e, origin](uint64_t bit, bool isEnd) {
                     e.Candidates.push_back(Candidate{origin + bit, isEnd});
                   });
    e.Scanned = c.Offset + until;
  }
}

void TUnpackPipeline::Announce(const File* entry, uint64_t start) {
  Arriving = entry;
  ArrivingStart = start;
  ArrivingLimit = start;
  W.SetStatusText(W.MessageText(4) + entry->Path);
  W.SetFilePosition(0);
  W.SetFileMax(entry->Size);
  StatusChanged = true;
}

void TUnpackPipeline::Dispatch() {
  for (Entry& e : Entries) {
    if (e.Level == 0) return;
    const uint64_t longest = Bzip2::MaxBlockBytes(e.Level) * 8;
    while (e.Dispatched < e.Candidates.size() && Outstanding < MaxTasks) {
      const Candidate& c = e.Candidates[e.Dispatched];
      if (c.End) {
        ++e.Dispatched;
        continue;
      }
      uint64_t limit;
      if (e.Dispatched + 1 < e.Candidates.size())
        limit = e.Candidates[e.Dispatched + 1].Bit;
      else if (Complete(e))
        limit = Available(e) * 8;
      else
        return;
      limit = std::min(limit, c.Bit + longest);
      auto task = std::make_shared<DecodeTask>();
      task->StartBit = c.Bit;
      task->LimitBit = limit;
      task->Base = c.Bit / 8;
      task->Level = e.Level;
      LoadInput(*task, task->Input);
      e.Tasks.push_back(task);
      ++Outstanding;
      Pool->Submit(std::move(task));
      ++e.Dispatched;
    }
    if (Outstanding >= MaxTasks) return;
  }
}

bool TUnpackPipeline::Complete(const Entry& e) const {
  return e.End != UINT64_MAX ? Arrived >= e.End : Draining;
}

uint64_t TUnpackPipeline::Available(const Entry& e) const {
  return std::min(Arrived, e.End);
}

// --- Putting together, in order ---------------------------------------------------------------

bool TUnpackPipeline::Settle(bool draining) {
  for (;;) {
    if (FallbackAt != UINT64_MAX) {
      if (Entries.empty() || Entries.front().Start >= FallbackAt) return Replay(FallbackAt);
      const Step step = CommitStep(true);
      if (step == Step::Failed) return false;
      if (step == Step::NeedData) {
        // What comes before the point cannot be finished: the sequential way from there.
        if (Failure(Entries.front()) == Step::Failed) return false;
      }
      Release();
      Dispatch();
      continue;
    }
    const bool over = HeldBytes > Limit.Held;
    const Step step = CommitStep(draining || over);
    if (step == Step::Failed) return false;
    Release();
    Dispatch();
    if (step == Step::Progress) continue;
    if (step == Step::NeedData && over && !draining && !Entries.empty()) {
      // Held data beyond the limit and no block to decode in it: no stream goes on like that.
      Entry& e = Entries.front();
      if (e.Level != 0 && Available(e) * 8 > e.CommitBit + Bzip2::MaxBlockBytes(e.Level) * 8) {
        if (Failure(e) == Step::Failed) return false;
        continue;
      }
    }
    return true;
  }
}

TUnpackPipeline::Step TUnpackPipeline::CommitStep(bool wait) {
  if (Entries.empty()) return Step::NeedData;
  Entry& e = Entries.front();
  if (e.Level == 0) return Step::NeedData;
  if (!e.Started) {
    e.Started = true;
    StartDigest(W);
    e.CommitBit = (e.Start + 4) * 8;
  }
  while (e.CommitCandidate < e.Candidates.size() &&
         e.Candidates[e.CommitCandidate].Bit < e.CommitBit)
    ++e.CommitCandidate;
  if (e.CommitCandidate == e.Candidates.size()) {
    // No magic at or after the end of the last block yet: more data may bring it, unless all
    // of the entry is there and a magic would have been found.
    if (Complete(e) && e.CommitBit + Bzip2::MagicBits <= Available(e) * 8) return Failure(e);
    if (Complete(e) && e.End != UINT64_MAX) return Failure(e);
    return Step::NeedData;
  }
  const Candidate& c = e.Candidates[e.CommitCandidate];
  if (c.Bit != e.CommitBit) return Failure(e);  // no magic where the last block ended
  return c.End ? CommitEnd(e) : CommitBlock(e, wait);
}

TUnpackPipeline::Step TUnpackPipeline::CommitBlock(Entry& e, bool wait) {
  // Tasks that began at a chance magic inside the last block are of no use.
  while (!e.Tasks.empty() && e.Tasks.front()->StartBit < e.CommitBit) {
    e.Tasks.pop_front();
    --Outstanding;
  }
  if (e.Tasks.empty() || e.Tasks.front()->StartBit != e.CommitBit) return Step::NeedData;
  DecodeTask& task = *e.Tasks.front();
  if (!Pool->Done(task)) {
    if (!wait) return Step::Wait;
    Pool->Wait(task);
  }
  if (task.Result != Bzip2::BlockResult::Complete) {
    const Step step = RetryBlock(e, task);
    if (step != Step::Progress) return step;
  }
  if (!EmitBlock(task.Block)) return Step::Failed;
  e.Combined = Bzip2::CombineCrc(e.Combined, task.Block.Crc);
  e.CommitBit = task.Block.EndBit;
  e.Tasks.pop_front();
  --Outstanding;
  return Step::Progress;
}

TUnpackPipeline::Step TUnpackPipeline::RetryBlock(Entry& e, DecodeTask& task) {
  const uint64_t longest = Bzip2::MaxBlockBytes(e.Level) * 8;
  std::vector<uint8_t> input;
  for (;;) {
    if (task.Result == Bzip2::BlockResult::Refused && task.LibraryTried != task.LimitBit) {
      // Left to libbzip2: a form that the own decoder does not take, or a corrupt block.
      task.LibraryTried = task.LimitBit;
      LoadInput(task, input);
      const uint64_t base = task.Base * 8;
      if (Bzip2::DecodeBlockWithLibrary(input.data(), task.StartBit - base, task.LimitBit - base,
                                        e.Level, task.Block)) {
        task.Block.EndBit = task.LimitBit;
        task.Result = Bzip2::BlockResult::Complete;
        return Step::Progress;
      }
    }
    // The block may go on past the magic that ended its data (one there by chance).
    const auto next =
        std::upper_bound(e.Candidates.begin(), e.Candidates.end(), task.LimitBit,
                         [](uint64_t bit, const Candidate& c) { return bit < c.Bit; });
    uint64_t limit;
    if (next != e.Candidates.end())
      limit = next->Bit;
    else if (Complete(e) && task.LimitBit < Available(e) * 8)
      limit = Available(e) * 8;
    else if (Complete(e))
      // The data ends inside the block: a cut answer (or a stream longer than its size); a
      // block that neither decoder takes with all the data there is corrupt.
      return e.End == UINT64_MAX && task.Result == Bzip2::BlockResult::Truncated ? Step::NeedData
                                                                                 : Failure(e);
    else
      return Step::NeedData;
    if (limit > task.StartBit + longest) return Failure(e);
    task.LimitBit = limit;
    if (task.Result == Bzip2::BlockResult::Truncated) {
      if (!Own) Own = std::make_unique<Bzip2::BlockWorkspace>();
      LoadInput(task, input);
      task.Result = task.Decode(input, *Own);
      if (task.Result == Bzip2::BlockResult::Complete) return Step::Progress;
    }
  }
}

bool TUnpackPipeline::EmitBlock(const Bzip2::DecodedBlock& block) {
  if (!block.Deferred) {
    const auto* data = reinterpret_cast<const char*>(block.Output.data());
    for (size_t at = 0; at < block.Output.size(); at += OutputPieceBytes) {
      if (!EmitOutput(W, data + at, std::min(OutputPieceBytes, block.Output.size() - at)))
        return false;
    }
    return true;
  }
  Bzip2::RunExpander expander(&block.Output);
  std::vector<uint8_t> piece(OutputPieceBytes);
  for (size_t m; (m = expander.Expand(piece.data(), piece.size())) > 0;) {
    if (!EmitOutput(W, reinterpret_cast<const char*>(piece.data()), m)) return false;
  }
  return true;
}

TUnpackPipeline::Step TUnpackPipeline::CommitEnd(Entry& e) {
  const uint64_t last = e.CommitBit + Bzip2::MagicBits + 32;  // the stream CRC's end
  if (last > Available(e) * 8) {
    if (Complete(e) && e.End != UINT64_MAX) return Failure(e);
    return Step::NeedData;
  }
  std::vector<uint8_t> bytes;
  const uint64_t from = (e.CommitBit + Bzip2::MagicBits) / 8;
  CopyOut(from, (last + 7) / 8, bytes);
  uint64_t v = 0;
  for (const uint8_t b : bytes) v = v << 8 | b;
  const auto stored = static_cast<uint32_t>(v >> ((from + bytes.size()) * 8 - last));
  if (stored != e.Combined) return Failure(e);
  const uint64_t end = (last + 7) / 8;
  // In a bundle the next stream must begin where the sizes say.
  if (e.End != UINT64_MAX && end != e.End) return Failure(e);
  if (!FinishOutput(W)) return Step::Failed;
  W.LastDecodeResult = BZ_STREAM_END;
  W.CurrentEntry = NextEntry(W.CurrentEntry);
  Outstanding -= e.Tasks.size();
  Entries.pop_front();
  if (!Sized) {
    // One stream: the next entry shows now, as the sequential way shows it at the stream's end.
    if (!W.CurrentEntry->IsTerminator()) Announce(W.CurrentEntry, end);
    EntriesClosed = true;
    DataEnd = end;
    if (Arrived > end) RequestFallback(end);
  }
  return Step::Progress;
}

TUnpackPipeline::Step TUnpackPipeline::Failure(Entry& e) {
  if (HeldFrom() <= e.Start) {
    // The entry's data is all here: the sequential way from its start shows what it is.
    RequestFallback(e.Start);
    return Step::Progress;
  }
  // A long stream whose beginning is no longer held: a corrupt block, shown with the chunk
  // where it begins.
  const size_t i = std::min(ChunkIndex(e.CommitBit / 8), Held.size() - 1);
  const Chunk& c = Held[i];
  W.LastDecodeResult = BZ_DATA_ERROR;
  DecoderFailure(W, c.Bytes.data(), c.Bytes.size(), BZ_DATA_ERROR);
  return Step::Failed;
}

void TUnpackPipeline::RequestFallback(uint64_t at) {
  FallbackAt = std::min(FallbackAt, at);
}

bool TUnpackPipeline::Replay(uint64_t at) {
  Pool->CancelQueued();
  Entries.clear();
  Outstanding = 0;
  // The current entry starts again: what the blocks wrote of it goes.
  AbandonOutput(W);
  if (!W.CurrentEntry->IsTerminator()) StartStream(W);
  State = Mode::Sequential;
  FallbackAt = UINT64_MAX;
  for (size_t i = 0; i < Held.size(); ++i) {
    Chunk& c = Held[i];
    if (c.Offset + c.Bytes.size() <= at) {
      // Before the point: counted now if it waited for a header that did arrive.
      if (!c.Counted) W.Received += c.Bytes.size();
      c.Counted = true;
      continue;
    }
    const size_t from = at > c.Offset ? static_cast<size_t>(at - c.Offset) : 0;
    const bool counted = c.Counted;
    c.Counted = true;
    if (UnpackChunk(W, c.Bytes.data(), c.Bytes.size(), from, counted) == 0) {
      Held.clear();
      HeldBytes = 0;
      return false;
    }
  }
  Held.clear();
  HeldBytes = 0;
  return true;
}

// --- Held data ------------------------------------------------------------------------------

uint64_t TUnpackPipeline::HeldFrom() const {
  return Held.empty() ? Arrived : Held.front().Offset;
}

void TUnpackPipeline::Release() {
  uint64_t keep;
  if (Entries.empty()) {
    keep = std::min(Arrived, DataEnd);
  } else {
    const Entry& f = Entries.front();
    keep = f.Start;
    // A long stream keeps only what is still to be put together.
    if (f.Started && Available(f) - f.Start > Limit.Replay) keep = f.CommitBit / 8;
  }
  keep = std::min(keep, FallbackAt);
  while (!Held.empty() && Held.front().Offset + Held.front().Bytes.size() <= keep) {
    if (!Held.front().Counted) W.Received += Held.front().Bytes.size();
    HeldBytes -= Held.front().Bytes.size();
    Held.pop_front();
  }
}

void TUnpackPipeline::CountArrived(bool all) {
  // A chunk in which an entry's header begins but does not end is counted once the header has
  // been found good, so that the sequential way counts it as its own when it is not.
  if (!all && !Entries.empty() && !EntriesClosed) {
    const Entry& e = Entries.back();
    if (e.Level == 0 && Arrived > e.Start) return;
  }
  for (auto it = Held.rbegin(); it != Held.rend() && !it->Counted; ++it) {
    W.Received += it->Bytes.size();
    it->Counted = true;
  }
}

void TUnpackPipeline::Report(bool force) {
  W.SetTotalPosition(static_cast<int64_t>(W.Received));
  const uint64_t until = std::min(Arrived, ArrivingLimit == UINT64_MAX ? Arrived : ArrivingLimit);
  W.SetFilePosition(static_cast<int64_t>(until > ArrivingStart ? until - ArrivingStart : 0));
  ReportTransfer(W);
  const int64_t now = Platform::PerformanceCounter();
  const int64_t since = now - LastPublish;
  if (force || since >= PublishInterval || (StatusChanged && since >= MinStatusInterval)) {
    W.Publish();
    LastPublish = now;
    StatusChanged = false;
  }
}

void TUnpackPipeline::Clear() {
  if (Pool) Pool->CancelQueued();
  Entries.clear();
  Outstanding = 0;
  Held.clear();
  HeldBytes = 0;
  Arrived = 0;
  FallbackAt = UINT64_MAX;
  DataEnd = UINT64_MAX;
  EntriesClosed = false;
  Draining = false;
}

void TUnpackPipeline::CopyOut(uint64_t from, uint64_t to, std::vector<uint8_t>& out) const {
  out.clear();
  if (to <= from) return;
  out.reserve(static_cast<size_t>(to - from) + Bzip2::InputPadding);
  for (size_t i = ChunkIndex(from); i < Held.size() && from < to; ++i) {
    const Chunk& c = Held[i];
    const uint64_t a = from - c.Offset;
    const uint64_t b = std::min<uint64_t>(c.Bytes.size(), to - c.Offset);
    if (a >= b) continue;
    out.insert(out.end(), c.Bytes.begin() + static_cast<ptrdiff_t>(a),
               c.Bytes.begin() + static_cast<ptrdiff_t>(b));
    from = c.Offset + b;
  }
}

void TUnpackPipeline::LoadInput(const DecodeTask& task, std::vector<uint8_t>& out) const {
  CopyOut(task.Base, (task.LimitBit + 7) / 8, out);
  out.resize(out.size() + Bzip2::InputPadding);
}

size_t TUnpackPipeline::ChunkIndex(uint64_t offset) const {
  // The last chunk that begins at or before `offset`.
  const auto it = std::upper_bound(Held.begin(), Held.end(), offset,
                                   [](uint64_t o, const Chunk& c) { return o < c.Offset; });
  return it == Held.begin() ? 0 : static_cast<size_t>(it - Held.begin()) - 1;
}
