#pragma once
// The pieces of the unpacker that the sequential write callback (UnpackWrite) and the parallel
// one (Pipeline.cpp) share. All run on the update worker's thread.

#include <cstddef>

#include "Units/DownloaderThread/DownloaderThread.h"

// The first chunk of a stage: the first output follows the ".new" rule, the status shows the
// current entry, and its stream starts.
void StartStage(TDownloaderThread& w);
// A new MD5 context for the current entry's stream.
void StartDigest(TDownloaderThread& w);
// A new MD5 context and a new libbzip2 decoder for the current entry's stream.
void StartStream(TDownloaderThread& w);
// Adds `m` decoded bytes of the current entry to its digest and writes them to its temporary
// file, which the first bytes create. False after the box of a failure; the output is then
// closed and removed.
[[nodiscard]] bool EmitOutput(TDownloaderThread& w, const char* data, size_t m);
// The end of the current entry's stream: its file is put in place when its digest matches and
// dropped after "Hashes mismatch!" when it does not. False when the transfer has to end (its
// box has been shown). CurrentEntry stays; the caller moves it on.
[[nodiscard]] bool FinishOutput(TDownloaderThread& w);
// A decoder result that ends the transfer: the whole chunk as text, "BZ_Error: " and the result
// as caption. Returns 0, what makes libcurl abort.
size_t DecoderFailure(TDownloaderThread& w, const char* data, size_t n, int result);
// Decodes data[from..n) of one response chunk with libbzip2, stream after stream, as it comes;
// data[0..n) is the whole chunk as it arrived (a box shows it whole). `counted`: the chunk has
// been counted in Received and shown when it arrived, and is handed over again. Returns n, or 0
// when the transfer has to end.
size_t UnpackChunk(TDownloaderThread& w, const char* data, size_t n, size_t from, bool counted);
