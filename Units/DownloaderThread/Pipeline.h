#pragma once
// The download stage's unpacker with one decoder per core. The update worker's thread receives
// a response and cuts it: a bundle answer by the listed sizes of its entries (each entry's
// stream must begin where the sizes say), every stream further into its bzip2 blocks (found by
// their magic). A pool of decoder threads decodes the blocks side by side, and the worker's
// thread puts them together in order: it writes and hashes each entry into its temporary file
// and puts the file in place when its digest matches, exactly as the sequential unpacker does.
//
// Where an answer is not what the sizes and the blocks say (a list with wrong sizes, an error
// text instead of a stream, a corrupt stream, data after the last stream), the rest of that
// answer is unpacked the sequential way from the start of the entry concerned, which shows the
// same boxes and keeps the same state as UnpackWrite would. The compressed data of an entry is
// therefore held until the entry is in place (for entries beyond the replay limit only the data
// still to decode), and the transfer waits while the held data exceeds the held limit.
//
// Everything but the decoding runs on the update worker's thread; the decoder threads touch
// nothing of the worker.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Units/DownloaderThread/Bzip2Block.h"
#include "Units/DownloaderThread/DownloaderThread.h"

class TDecoderPool;
struct DecodeTask;

// Decoder threads for the download stage: the value of the environment variable
// VARNHOLT_THREADS when it is a number from 1 to 256, the number of logical processors else.
unsigned DecoderThreads();

// How much compressed data a pipeline holds.
struct PipelineLimits {
  // Compressed bytes held: above it, the transfer waits for the decoders.
  uint64_t Held = 16 * 1024 * 1024;
  // Compressed bytes of one entry held from its start (a bundle entry is at most 9 MiB).
  uint64_t Replay = 12 * 1024 * 1024;
};

class TUnpackPipeline {
 public:
  TUnpackPipeline(TDownloaderThread& worker, unsigned threads,
                  PipelineLimits limits = PipelineLimits());
  ~TUnpackPipeline();
  TUnpackPipeline(const TUnpackPipeline&) = delete;
  TUnpackPipeline& operator=(const TUnpackPipeline&) = delete;

  // Before a transfer whose answer holds the streams from the worker's CurrentEntry up to the
  // worker's TransferEnd (or the end of the list). `sized`: the listed sizes cut the answer (a
  // bundle); else the answer is the one stream of CurrentEntry (a single file).
  void BeginAnswer(bool sized);
  // n more bytes of the answer. Returns n, or 0 when the transfer has to end (its box shown).
  size_t Write(const char* data, size_t n);
  // After the transfer, whether it succeeded or not: unpacks what has arrived. False after a
  // failure that has been shown; the caller then shows its own. Nothing of the answer is kept.
  [[nodiscard]] bool FinishAnswer();

  // For tests: the most compressed bytes held at once in this stage.
  uint64_t PeakHeldBytes() const { return PeakHeld; }

 private:
  struct Chunk {
    uint64_t Offset;  // of its first byte in the answer
    std::string Bytes;
    bool Counted;  // counted in Received and shown
  };
  struct Candidate {
    uint64_t Bit;  // in the answer
    bool End;      // the end-of-stream magic (else a block magic)
  };
  struct Entry {
    File* Listed = nullptr;
    uint64_t Start = 0;           // its first byte in the answer
    uint64_t End = UINT64_MAX;    // the byte after its stream by the sizes; unknown for one stream
    int Level = 0;                // block size digit, once the header has been seen
    Bzip2::MagicScanner Scanner;  // fed from Start + 4
    uint64_t Scanned = 0;         // the answer's byte up to which it has been fed
    std::vector<Candidate> Candidates;
    size_t Dispatched = 0;  // candidates that have their task (or need none)
    std::deque<std::shared_ptr<DecodeTask>> Tasks;
    bool Started = false;  // its digest runs
    uint64_t CommitBit = 0;
    size_t CommitCandidate = 0;
    uint32_t Combined = 0;  // stream CRC of the blocks put together so far
  };
  enum class Mode { Fast, Sequential, Failed };
  enum class Step {
    Progress,  // something was put together, or the sequential way has been asked for
    NeedData,  // the next thing to put together needs data that has not arrived
    Wait,      // the next thing to put together is being decoded
    Failed,    // the transfer has to end; its box has been shown
  };

  void Arrive();
  [[nodiscard]] bool CheckHeader(Entry& e);
  void Scan(Entry& e);
  void Announce(const File* entry, uint64_t start);
  void Dispatch();
  [[nodiscard]] bool Complete(const Entry& e) const;
  uint64_t Available(const Entry& e) const;
  Step CommitStep(bool wait);
  Step CommitBlock(Entry& e, bool wait);
  Step CommitEnd(Entry& e);
  Step RetryBlock(Entry& e, DecodeTask& task);
  [[nodiscard]] bool EmitBlock(const Bzip2::DecodedBlock& block);
  Step Failure(Entry& e);
  void RequestFallback(uint64_t at);
  [[nodiscard]] bool Settle(bool draining);
  [[nodiscard]] bool Replay(uint64_t at);
  uint64_t HeldFrom() const;
  void Release();
  void CountArrived(bool all);
  void Report(bool force);
  void Clear();
  void CopyOut(uint64_t from, uint64_t to, std::vector<uint8_t>& out) const;
  // The task's block input: the held bytes from its Base to its LimitBit, padded for the decoder.
  void LoadInput(const DecodeTask& task, std::vector<uint8_t>& out) const;
  size_t ChunkIndex(uint64_t offset) const;

  TDownloaderThread& W;
  const PipelineLimits Limit;
  std::unique_ptr<TDecoderPool> Pool;
  size_t MaxTasks;
  Mode State = Mode::Fast;
  bool Sized = false;
  bool Draining = false;
  bool AnswerStarted = false;
  File* AnswerEnd = nullptr;  // the entry after the answer's last one
  std::deque<Chunk> Held;
  uint64_t HeldBytes = 0;
  uint64_t PeakHeld = 0;
  uint64_t Arrived = 0;              // bytes of the answer so far
  std::deque<Entry> Entries;         // from the entry being put in place to the one arriving
  bool EntriesClosed = false;        // the arriving entry is the answer's last
  size_t Outstanding = 0;            // tasks made and not yet put together
  uint64_t FallbackAt = UINT64_MAX;  // where the sequential way takes over
  uint64_t DataEnd = UINT64_MAX;     // where the answer's last stream ends, once known
  const File* Arriving = nullptr;    // whose bytes arrive (the status)
  uint64_t ArrivingStart = 0;        // where they begin in the answer
  uint64_t ArrivingLimit = 0;        // and end (UINT64_MAX: not known)
  std::unique_ptr<Bzip2::BlockWorkspace> Own;  // for blocks decoded again on this thread
  bool StatusChanged = false;
  int64_t LastPublish = 0;
};

// The libcurl write callback of the download stage: the worker's pipeline takes the bytes.
size_t PipelineWrite(char* data, size_t size, size_t count, void* worker);
