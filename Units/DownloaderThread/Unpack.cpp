// Stream unpacking: the libcurl write callback of file transfers. It cuts a response of
// concatenated bzip2 streams into the files of the work list while the data arrives:
// decompress, hash and write, and at the end of each stream check the digest and move on to
// the next entry.
//
// Every entry is decoded into a temporary file beside its target and renamed over the target
// only when its digest matched, so that a broken, cut or interrupted transfer never leaves a
// file under an entry's name that a later run would trust.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "Units/DownloaderThread/Unpacker.h"

namespace {

constexpr unsigned OutputBlockBytes = 65536;  // the most that one decompression call produces
constexpr size_t HeadBytes = 4;               // enough for "#!" and the ELF magic
// Longest file name part of a target that its temporary name keeps, so that the temporary
// name stays within the 255 bytes of a file name.
constexpr size_t TemporaryNameBytes = 240;

std::u16string Decimal(long long value) {
  return Platform::Utf8ToUtf16(std::to_string(value));
}

void EndDecoder(TDownloaderThread& w) {
  if (w.DecoderActive) BZ2_bzDecompressEnd(&w.Decoder);
  w.DecoderActive = false;
}

// A fresh decoder (the library's default allocator). Failures need a lack of memory.
void StartDecoder(TDownloaderThread& w) {
  EndDecoder(w);
  w.Decoder = bz_stream{};
  if (BZ2_bzDecompressInit(&w.Decoder, 0, 0) != BZ_OK) std::abort();
  w.DecoderActive = true;
}

uint64_t DecoderInput(const bz_stream& s) {
  return (static_cast<uint64_t>(s.total_in_hi32) << 32) | s.total_in_lo32;
}

// Closes and removes the temporary file, if there is one.
void DiscardOutput(TDownloaderThread& w) {
  if (w.OutputHandle >= 0) ::close(w.OutputHandle);
  w.OutputHandle = -1;
  if (!w.OutputTemporary.empty()) ::unlink(w.OutputTemporary.c_str());
  w.OutputTemporary.clear();
}

// The box of an output that cannot be made, created or put in place: message 16 for the first
// output of a stage (usually a file in use), the entry's path otherwise; errno as caption.
void OutputFailure(TDownloaderThread& w, const File& entry, bool first, int error) {
  if (first)
    Platform::ShowMessageBox(w.MessageText(16), Decimal(error), Platform::BoxIcon::Error);
  else
    Platform::ShowMessageBox(entry.Path, Decimal(error));
}

// Creates the temporary file of the current entry. A stale one of an interrupted run is removed
// first; the new one is created exclusively and never through a link. False after its box.
bool OpenOutput(TDownloaderThread& w) {
  const File& entry = *w.CurrentEntry;
  const bool first = w.FirstOutputPending;
  std::u16string name = entry.Path;
  // Self-update writes the new launcher beside the running one.
  if (first) {
    const std::u16string self =
        Platform::ExtractFileName(Platform::Utf8ToUtf16(Platform::ExePath()));
    if (name == self) name += u".new";
  }
  int error = EACCES;
  if (Platform::IsSafeRelativePath(name)) {
    const std::string target = Platform::NativePath(name);
    const std::string temporary = TemporaryPath(target);
    error = 0;
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) error = errno;
    if (error == 0) {
      w.OutputHandle =
          ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (w.OutputHandle < 0) error = errno;
    }
    if (error == 0) {
      w.OutputTemporary = temporary;
      w.OutputTarget = target;
      w.OutputHead.clear();
      return true;
    }
  }
  OutputFailure(w, entry, first, error);
  return false;
}

// Puts the finished temporary file in place of its target: mode 0755 for a program or script
// ("#!" or the ELF magic at its start), 0644 for anything else, both less the umask; then the
// rename, which replaces a link at the target itself, never what it points to. False with
// errno set; the temporary file is then still there.
bool CommitOutput(TDownloaderThread& w) {
  const std::string& head = w.OutputHead;
  const bool program = head.compare(0, 2, "#!") == 0 || head ==
                                                            "\x7F"
                                                            "ELF";
  const mode_t mode = (program ? 0755 : 0644) & ~w.CreationMask;
  if (::fchmod(w.OutputHandle, mode) != 0) return false;
  const int fd = w.OutputHandle;
  w.OutputHandle = -1;
  if (::close(fd) != 0) return false;
  if (::rename(w.OutputTemporary.c_str(), w.OutputTarget.c_str()) != 0) return false;
  w.OutputTemporary.clear();
  return true;
}

// Writes all of `data`; false after a failed or short write, with `written` the bytes that
// reached the file and errno the reason.
bool WriteAll(int fd, const char* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void StartDigest(TDownloaderThread& w) {
  if (!w.Digest) w.Digest = EVP_MD_CTX_new();
  if (!w.Digest || EVP_DigestInit_ex(w.Digest, EVP_md5(), nullptr) != 1) std::abort();
}

void StartStream(TDownloaderThread& w) {
  StartDigest(w);
  StartDecoder(w);
}

bool EmitOutput(TDownloaderThread& w, const char* data, size_t m) {
  if (m == 0) return true;
  if (w.OutputHandle < 0 && !OpenOutput(w)) {
    EndDecoder(w);
    return false;
  }
  if (EVP_DigestUpdate(w.Digest, data, m) != 1) std::abort();
  if (w.OutputHead.size() < HeadBytes)
    w.OutputHead.append(data, std::min(m, HeadBytes - w.OutputHead.size()));
  size_t written = 0;
  if (WriteAll(w.OutputHandle, data, m, written)) return true;
  const int error = errno;
  Platform::ShowMessageBox(u"n = " + Decimal(static_cast<long long>(written)) +
                               u", sizeof(buffer) - strm.avail_out = " +
                               Decimal(static_cast<long long>(m)),
                           Decimal(error), Platform::BoxIcon::Error);
  AbandonOutput(w);
  return false;
}

size_t DecoderFailure(TDownloaderThread& w, const char* data, size_t n, int result) {
  AbandonOutput(w);
  Platform::ShowMessageBox(NetworkText(std::string_view(data, n)), u"BZ_Error: " + Decimal(result));
  return 0;
}

bool FinishOutput(TDownloaderThread& w) {
  const bool first = w.FirstOutputPending;
  // An empty file has produced no bytes, and so no temporary file, yet.
  if (w.OutputHandle < 0 && !OpenOutput(w)) {
    EndDecoder(w);
    return false;
  }
  w.FirstOutputPending = false;
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(w.Digest, digest.data(), &length) != 1) std::abort();
  EndDecoder(w);
  const File& finished = *w.CurrentEntry;
  if (digest != finished.Hash) {
    DiscardOutput(w);
    ++w.DigestMismatches;
    Platform::ShowMessageBox(u"Hashes mismatch!", finished.Path, Platform::BoxIcon::Error);
    return true;
  }
  if (CommitOutput(w)) return true;
  const int error = errno;
  DiscardOutput(w);
  OutputFailure(w, finished, first, error);
  return false;
}

std::string TemporaryPath(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t keep = std::min(target.size() - start, TemporaryNameBytes);
  // Never cut inside a UTF-8 sequence.
  while (keep > 0 && start + keep < target.size() &&
         (static_cast<unsigned char>(target[start + keep]) & 0xC0) == 0x80)
    --keep;
  // List paths turn every backslash into a folder separator, so a file name that holds one can
  // never be an entry's own name.
  return target.substr(0, start) + "." + target.substr(start, keep) + "\\part";
}

void AbandonOutput(TDownloaderThread& w) {
  DiscardOutput(w);
  EndDecoder(w);
}

File* NextEntry(File* entry) {
  ++entry;
  while (entry->Size == 0 && !entry->Path.empty()) ++entry;
  return entry;
}

void StartStage(TDownloaderThread& w) {
  const File* entry = w.CurrentEntry;
  w.FirstOutputPending = true;
  StartStream(w);
  w.SetStatusIndex(-4);
  w.ShowTransferLabels(true);
  w.SetStatusText(w.MessageText(4) + entry->Path);
  w.SetFilePosition(0);
  w.SetFileMax(entry->Size);
  w.SetSpeedText(u"");
  w.Publish();
  w.SampleReceived = 0;
}

size_t UnpackWrite(char* data, size_t size, size_t count, void* userdata) {
  TDownloaderThread& w = *static_cast<TDownloaderThread*>(userdata);
  const size_t n = size * count;
  // The first chunk of a stage starts the first stream; its file is made with its first bytes.
  if (w.Received == 0 && w.OutputHandle < 0) StartStage(w);
  return UnpackChunk(w, data, n, 0, false);
}

size_t UnpackChunk(TDownloaderThread& w, const char* data, size_t n, size_t from, bool counted) {
  // The output block lives as long as the thread: transfers of one worker run one at a time.
  static thread_local std::unique_ptr<char[]> block(new char[OutputBlockBytes]);
  const char* input = data + from;
  size_t left = n - from;
  bool pending = false;  // the last call filled the block: the decoder may hold more output
  while (left > 0 || pending) {
    // Data where the running transfer asked for no further stream, or past the end of the
    // list, meets an ended decoder.
    if (!w.DecoderActive || w.CurrentEntry == w.TransferEnd) {
      w.LastDecodeResult = BZ_PARAM_ERROR;
      return DecoderFailure(w, data, n, BZ_PARAM_ERROR);
    }
    bz_stream& s = w.Decoder;
    s.next_in = const_cast<char*>(input);
    s.avail_in = static_cast<unsigned>(std::min<size_t>(left, UINT_MAX));
    s.next_out = block.get();
    s.avail_out = OutputBlockBytes;
    const int result = BZ2_bzDecompress(&s);
    w.LastDecodeResult = result;
    const size_t taken = n - left;  // bytes of this chunk that the decoder took before this call
    left -= static_cast<size_t>(s.next_in - input);
    input = s.next_in;
    const size_t m = OutputBlockBytes - s.avail_out;
    pending = false;

    if (result == BZ_OK) {
      if (!EmitOutput(w, block.get(), m)) return 0;
      pending = m == OutputBlockBytes;
      continue;
    }

    if (result == BZ_STREAM_END) {
      if (!EmitOutput(w, block.get(), m) || !FinishOutput(w)) return 0;
      w.CurrentEntry = NextEntry(w.CurrentEntry);
      File* next = w.CurrentEntry;
      // Past the last entry the decoder stays ended. Where this transfer asked for no further
      // stream, the next stream waits for the next request: input of this one is refused.
      if (next->IsTerminator()) continue;
      StartStream(w);
      w.SetStatusText(w.MessageText(4) + next->Path);
      w.SetFilePosition(0);
      w.SetFileMax(next->Size);
      continue;
    }

    if (result == BZ_DATA_ERROR_MAGIC) {
      // No stream where one is due (an error text of the server). No file has been made for
      // the entry yet; a fresh decoder waits for a repeated request of the same entry.
      ServerText.assign(data, n);
      StartStream(w);
      if (!counted) w.Received += taken;
      return 0;
    }

    return DecoderFailure(w, data, n, result);
  }

  // A chunk handed over again has been counted and shown when it arrived.
  if (counted) return n;
  w.Received += n;
  w.SetTotalPosition(static_cast<int64_t>(w.Received));
  w.SetFilePosition(static_cast<int64_t>(DecoderInput(w.Decoder)));
  ReportTransfer(w);
  w.Publish();
  return n;
}

std::u16string NetworkText(std::string_view bytes) {
  return Platform::PrintableText(bytes, ShownNetworkCharacters);
}
