// Stream unpacking: the libcurl write callback of file transfers. It cuts a response of
// concatenated bzip2 streams into the files of the work list while the data arrives:
// decompress, hash and write, and at the end of each stream check the digest and open the
// next entry's output.

#include <fcntl.h>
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

namespace {

constexpr unsigned OutputBlockBytes = 65536;  // the most that one decompression call produces

std::u16string Decimal(long long value) {
  return Platform::Utf8ToUtf16(std::to_string(value));
}

void EndDecoder(TDownloaderThread& w) {
  if (w.DecoderActive) BZ2_bzDecompressEnd(&w.Decoder);
  w.DecoderActive = false;
}

// Opens the output of `path` (a list path) for writing from its start; -1 with errno set.
int OpenOutput(const std::u16string& path) {
  if (!Platform::IsSafeRelativePath(path)) {
    errno = EACCES;
    return -1;
  }
  return ::open(Platform::NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// A fresh decoder (the library's default allocator). Failures need a lack of memory.
void StartDecoder(TDownloaderThread& w) {
  EndDecoder(w);
  w.Decoder = bz_stream{};
  if (BZ2_bzDecompressInit(&w.Decoder, 0, 0) != BZ_OK) std::abort();
  w.DecoderActive = true;
}

// Starts the digest and the decoder for a new stream.
void StartStream(TDownloaderThread& w) {
  if (!w.Digest) w.Digest = EVP_MD_CTX_new();
  if (!w.Digest || EVP_DigestInit_ex(w.Digest, EVP_md5(), nullptr) != 1) std::abort();
  StartDecoder(w);
}

uint64_t DecoderInput(const bz_stream& s) {
  return (static_cast<uint64_t>(s.total_in_hi32) << 32) | s.total_in_lo32;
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

// Adds `m` bytes to the digest and writes them; on failure shows the box and closes up.
bool Emit(TDownloaderThread& w, const char* data, size_t m) {
  if (m == 0) return true;
  if (EVP_DigestUpdate(w.Digest, data, m) != 1) std::abort();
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

// A decoder result that ends the transfer: the chunk as text, the result as caption.
size_t DecoderFailure(TDownloaderThread& w, const char* data, size_t n, int result) {
  AbandonOutput(w);
  Platform::ShowMessageBox(Platform::Utf8ToUtf16(std::string_view(data, n)),
                           u"BZ_Error: " + Decimal(result));
  return 0;
}

}  // namespace

void AbandonOutput(TDownloaderThread& w) {
  if (w.OutputHandle >= 0) ::close(w.OutputHandle);
  w.OutputHandle = -1;
  EndDecoder(w);
}

File* NextEntry(File* entry) {
  ++entry;
  while (entry->Size == 0 && !entry->Path.empty()) ++entry;
  return entry;
}

size_t UnpackWrite(char* data, size_t size, size_t count, void* userdata) {
  TDownloaderThread& w = *static_cast<TDownloaderThread*>(userdata);
  const size_t n = size * count;
  const File* entry = w.CurrentEntry;

  // The first chunk of a stage opens the first output.
  if (w.Received == 0 && w.OutputHandle < 0) {
    std::u16string name = entry->Path;
    // Self-update writes the new launcher beside the running one.
    const std::u16string self =
        Platform::ExtractFileName(Platform::Utf8ToUtf16(Platform::ExePath()));
    if (name == self) name += u".new";
    w.OutputHandle = OpenOutput(name);
    if (w.OutputHandle < 0) {
      const int error = errno;
      Platform::ShowMessageBox(w.MessageText(16), Decimal(error), Platform::BoxIcon::Error);
      return 0;
    }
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

  // The output block lives as long as the thread: transfers of one worker run one at a time.
  static thread_local std::unique_ptr<char[]> block(new char[OutputBlockBytes]);
  char* input = data;
  size_t left = n;
  bool pending = false;  // the last call filled the block: the decoder may hold more output
  while (left > 0 || pending) {
    // Data where the running transfer asked for no further stream, or past the end of the
    // list, meets an ended decoder.
    if (!w.DecoderActive || w.CurrentEntry == w.TransferEnd) {
      w.LastDecodeResult = BZ_PARAM_ERROR;
      return DecoderFailure(w, data, n, BZ_PARAM_ERROR);
    }
    bz_stream& s = w.Decoder;
    s.next_in = input;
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
      if (!Emit(w, block.get(), m)) return 0;
      pending = m == OutputBlockBytes;
      continue;
    }

    if (result == BZ_STREAM_END) {
      if (!Emit(w, block.get(), m)) return 0;
      Md5Digest digest{};
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(w.Digest, digest.data(), &length) != 1) std::abort();
      AbandonOutput(w);
      File* finished = w.CurrentEntry;
      if (digest != finished->Hash) {
        Platform::ShowMessageBox(u"Hashes mismatch!", finished->Path, Platform::BoxIcon::Error);
      }
      w.CurrentEntry = NextEntry(finished);
      File* next = w.CurrentEntry;
      if (next->IsTerminator()) continue;
      // Input that is left belongs to a stream that this transfer did not ask for: refuse it
      // before that entry's file is touched.
      if (next == w.TransferEnd && left > 0) continue;
      w.OutputHandle = OpenOutput(next->Path);
      if (w.OutputHandle < 0) {
        const int error = errno;
        Platform::ShowMessageBox(next->Path, Decimal(error));
        return 0;
      }
      StartStream(w);
      w.SetStatusText(w.MessageText(4) + next->Path);
      w.SetFilePosition(0);
      w.SetFileMax(next->Size);
      continue;
    }

    if (result == BZ_DATA_ERROR_MAGIC) {
      // No stream where one is due (an error text of the server): keep the output open and a
      // fresh decoder ready for the same entry, so that the request can be repeated.
      ServerText.assign(data, n);
      StartDecoder(w);
      w.Received += taken;
      return 0;
    }

    return DecoderFailure(w, data, n, result);
  }

  w.Received += n;
  w.SetTotalPosition(static_cast<int64_t>(w.Received));
  w.SetFilePosition(static_cast<int64_t>(DecoderInput(w.Decoder)));
  ReportTransfer(w);
  w.Publish();
  return n;
}
