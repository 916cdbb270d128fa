/*
 * Publishes a game folder as a server folder: each regular file gets an MD5 hash, a bzip2 copy
 * named with ".bz2" under the server folder, and an element in files.xml. Publish reads the
 * previous files.xml, gathers and checks the game folder's paths, picks one timestamp for changed
 * files that is later than any recorded one, and lets ProcessAll hash and compress the entries on
 * several threads; an entry whose hash and copy size match the previous list keeps its old copy
 * and timestamp. It then writes the new list, deletes copies of files that left it and refreshes
 * download.php, each output going through ReplaceFile.
 */
#include "Publisher.h"

#include <bzlib.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "DownloadScript.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

// Size of the read buffer and of each bzip2 output buffer.
constexpr size_t BlockBytes = 65536;
constexpr int BlockSize100k = 9;  // bzip2's best compression

std::string SystemError(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

class Fd {
 public:
  // Takes ownership of `fd`; a negative value owns nothing, as after a failed open.
  explicit Fd(int fd) : Value(fd) {}
  ~Fd() {
    if (Value >= 0) ::close(Value);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return Value; }
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool Close() {
    // Marking the descriptor closed first keeps the destructor from closing it a second time.
    const int fd = Value;
    Value = -1;
    return ::close(fd) == 0;
  }

 private:
  int Value;
};

// Calls `sink` with every block of the file, in order.
void ReadBlocks(const fs::path& path, const std::function<void(const char*, size_t)>& sink) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) throw PublishError(SystemError("cannot open", path, errno));
  std::unique_ptr<char[]> block(new char[BlockBytes]);
  for (;;) {
    const ssize_t n = ::read(in.Get(), block.get(), BlockBytes);
    // A read interrupted by a signal is retried; at end of file every block, the last partial one
    // included, has gone to `sink`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PublishError(SystemError("cannot read", path, errno));
    if (n == 0) return;
    sink(block.get(), static_cast<size_t>(n));
  }
}

void WriteAll(int fd, const char* data, size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress is reported as ENOSPC instead of being retried forever.
    if (n <= 0) throw PublishError(SystemError("cannot write", path, n < 0 ? errno : ENOSPC));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string LowerHex(const unsigned char* bytes, size_t size) {
  // Two digits per byte, high nibble first: 0x3A gives "3a".
  static const char Digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 15];
  }
  return text;
}

std::string Md5Hex(const fs::path& path) {
  // The context is freed on every exit, including exceptions thrown from ReadBlocks or the sink.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    throw PublishError("MD5 is not available");
  ReadBlocks(path, [&](const char* data, size_t size) {
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1) throw PublishError("MD5 failed");
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An MD5 digest has 16 bytes, so the result is always 32 lower-case hex digits, the form
  // ReadListed brings listed hashes to.
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16)
    throw PublishError("MD5 failed");
  return LowerHex(digest, length);
}

// A name beside `target` for writing it before it is renamed into place.
fs::path TempName(const fs::path& target) {
  // The process id and a per-process counter keep names apart between threads and concurrent
  // processes: "/srv/a.bz2" becomes "/srv/.a.bz2.tmp<pid>-1".
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / ("." + target.filename().string() + ".tmp" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// Writes `write(fd, tempPath)` into a temporary file beside `target` and renames it over
// `target`, so that readers see the old or the new file, never a part of one.
void ReplaceFile(const fs::path& target, bool sync,
                 const std::function<void(int, const fs::path&)>& write) {
  const fs::path temp = TempName(target);
  try {
    // Opened inside the try so that every failure from here on, including one in `write`, unlinks
    // the temporary.
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.Get() < 0) throw PublishError(SystemError("cannot create", temp, errno));
    write(out.Get(), temp);
    // With `sync`, the data reaches the disk before the rename makes it visible.
    if (sync && ::fsync(out.Get()) != 0)
      throw PublishError(SystemError("cannot sync", temp, errno));
    // The rename runs only after the file was written and closed without error.
    if (!out.Close()) throw PublishError(SystemError("cannot write", temp, errno));
    if (::rename(temp.c_str(), target.c_str()) != 0)
      throw PublishError(SystemError("cannot rename to", target, errno));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

// Compresses `source` into `target` as one bzip2 stream; returns the size of the copy.
int64_t CompressFile(const fs::path& source, const fs::path& target) {
  // Copies mirror the game folder's tree, so the copy's folders may not exist yet.
  fs::create_directories(target.parent_path());
  int64_t written = 0;
  ReplaceFile(target, false, [&](int fd, const fs::path& temp) {
    bz_stream stream{};
    if (BZ2_bzCompressInit(&stream, BlockSize100k, 0, 0) != BZ_OK)
      throw PublishError("bzip2 cannot start (out of memory?)");
    // Ends the bzip2 stream on every exit, including exceptions from `run`, WriteAll and
    // ReadBlocks.
    std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&stream, BZ2_bzCompressEnd);
    std::unique_ptr<char[]> out(new char[BlockBytes]);
    // Each pass gives bzip2 an empty output buffer and writes what it filled; BZ_RUN repeats until
    // the current input block is consumed, BZ_FINISH until BZ_STREAM_END, since the stream's end
    // can need several buffers. `written` sums the compressed bytes, the size that goes into the
    // list.
    const auto run = [&](int action) {
      int result;
      do {
        stream.next_out = out.get();
        stream.avail_out = BlockBytes;
        result = BZ2_bzCompress(&stream, action);
        if (result < 0) throw PublishError("bzip2 failed on " + source.string());
        const size_t produced = BlockBytes - stream.avail_out;
        WriteAll(fd, out.get(), produced, temp);
        written += static_cast<int64_t>(produced);
      } while (action == BZ_RUN ? stream.avail_in > 0 : result != BZ_STREAM_END);
    };
    ReadBlocks(source, [&](const char* data, size_t size) {
      // The input field of bz_stream is a plain char pointer, hence the cast.
      stream.next_in = const_cast<char*>(data);
      stream.avail_in = static_cast<unsigned>(size);
      run(BZ_RUN);
    });
    run(BZ_FINISH);
  });
  return written;
}

// Uses the same lead-byte ranges as DecodeOne in Platform/Text.cpp, but rejects instead of
// replacing: stray continuation bytes, truncated sequences, overlong forms, surrogates and values
// above U+10FFFF all fail.
bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte, at i + extra, must lie inside the string, so "\xC3" alone fails
    // here.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by the count of continuation bytes: E0 80 80 decodes to 0, below 0x800, and fails as
    // overlong.
    static const uint32_t Min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < Min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// Why `rel` ("/" separators) cannot stand in the list, or "" when it can. The launcher splits
// list paths at "\" and "/", joins bundle names with "*", and refuses drive-letter paths.
std::string ListPathProblem(const std::string& rel) {
  if (!IsValidUtf8(rel)) return "its name is not UTF-8";
  if (rel.find('\\') != std::string::npos) return "its name holds a backslash";
  if (rel.find('*') != std::string::npos) return "its name holds a \"*\"";
  for (const char c : rel)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "its name holds a control character";
  // Example: "C:game.exe" fails here though it holds no separator.
  if (rel.size() >= 2 && rel[1] == ':') return "its name would read as a drive letter";
  if (rel.size() >= 4095) return "its path is too long";
  return {};
}

std::string ToListPath(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

std::string FromListPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Checks paths read from the previous list before RemoveCopy deletes anything for them: empty,
// rooted and drive-letter paths and any ".." component under either separator are refused, so
// "a\..\b" and ".." fail while "a..b" passes.
bool IsSafeListPath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool Matches(const std::vector<std::string>& globs, const std::string& rel) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) {
    return ::fnmatch(glob.c_str(), rel.c_str(), 0) == 0;
  });
}

// True when `inner` is `outer` or lies below it (both absolute and normalised).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // Compares whole components, so "/a/bc" is not within "/a/b" even though its text starts with
  // it.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

struct ListedFile {
  std::string Hash;  // lower-case hexadecimal
  int64_t Size = 0;
  // Empty when the attribute is missing or does not parse.
  std::optional<double> Timestamp;
};

struct PreviousList {
  std::map<std::string, ListedFile> Entries;  // by list path
  // Set only from a <self> element that is the first child element.
  std::optional<std::pair<std::string, ListedFile>> Self;
  // Largest timestamp among the non-self entries; 0 when none has one.
  double Newest = 0.0;
};

// Inverse of TimestampHex: up to 16 hex digits holding the double's bit pattern, so the value
// comes back bit for bit. Empty or longer text, trailing characters and overflow give no
// timestamp.
std::optional<double> ParseTimestamp(const char* text) {
  if (!*text || std::strlen(text) > 16) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bits = std::strtoull(text, &end, 16);
  if (*end || errno) return std::nullopt;
  double value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

ListedFile ReadListed(const pugi::xml_node& node) {
  ListedFile file;
  file.Hash = node.attribute("hash").as_string();
  // Lowered so that a list written with upper-case hashes still compares equal to Md5Hex output.
  std::transform(file.Hash.begin(), file.Hash.end(), file.Hash.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // -1 when the attribute is absent, a size no existing copy matches, so such an entry is
  // compressed again.
  file.Size = node.attribute("size").as_llong(-1);
  if (const auto stamp = node.attribute("timestamp"))
    file.Timestamp = ParseTimestamp(stamp.value());
  return file;
}

PreviousList ReadPreviousList(const fs::path& path, std::vector<std::string>& warnings) {
  PreviousList list;
  // A missing list means a first publication: no warning, and every file is compressed.
  if (!fs::exists(path)) return list;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed) {
    warnings.push_back("the previous " + path.string() + " is unreadable (" + parsed.description() +
                       "): every file gets a new timestamp");
    return list;
  }
  bool first = true;
  // Element names other than "self" are not checked, and a <self> after the first element is read
  // as an ordinary entry.
  for (pugi::xml_node node : doc.document_element().children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string listPath = node.attribute("path").as_string();
    if (first && std::strcmp(node.name(), "self") == 0) {
      list.Self.emplace(listPath, ReadListed(node));
    } else {
      ListedFile file = ReadListed(node);
      // Of two entries with the same path the first is kept, since emplace does not overwrite.
      if (file.Timestamp && *file.Timestamp > list.Newest) list.Newest = *file.Timestamp;
      list.Entries.emplace(listPath, std::move(file));
    }
    first = false;
  }
  return list;
}

struct Entry {
  fs::path Source;
  std::string ListPath;  // backslashes
  bool Critical = false;
  bool Once = false;
  bool IsSelf = false;
  // Points into the PreviousList that Publish keeps alive until ProcessAll has finished; null for
  // a file the previous list lacks.
  const ListedFile* Previous = nullptr;
  // Results.
  std::string Hash;
  int64_t Size = 0;
  std::optional<double> Timestamp;
  bool Compressed = false;
};

fs::path CopyPath(const fs::path& serverDir, const std::string& listPath) {
  // "data\a.pak" becomes SERVER/data/a.pak.bz2.
  return serverDir / (FromListPath(listPath) + ".bz2");
}

void ProcessEntry(Entry& entry, const fs::path& serverDir, double stamp) {
  entry.Hash = Md5Hex(entry.Source);
  const fs::path copy = CopyPath(serverDir, entry.ListPath);
  std::error_code ec;
  // The old copy is reused only when the hash matches and the copy still exists as a regular file
  // of the recorded size; an error from either filesystem call forces a new copy.
  if (entry.Previous && entry.Previous->Hash == entry.Hash && fs::is_regular_file(copy, ec) &&
      static_cast<int64_t>(fs::file_size(copy, ec)) == entry.Previous->Size && !ec) {
    entry.Size = entry.Previous->Size;
    // Reuse keeps the old timestamp, which may be absent, so the entry reads as unchanged.
    entry.Timestamp = entry.Previous->Timestamp;
    return;
  }
  entry.Size = CompressFile(entry.Source, copy);
  entry.Compressed = true;
  // The launcher's own entry never gets a timestamp.
  if (!entry.IsSelf) entry.Timestamp = stamp;
}

// Runs every entry on `threads` threads that share one cursor; the first failure is raised
// once all threads have stopped.
void ProcessAll(std::vector<Entry>& entries, const fs::path& serverDir, double stamp,
                unsigned threads) {
  std::atomic<size_t> cursor{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::string error;
  const auto work = [&] {
    // Each index goes to exactly one thread; once `failed` is set, threads take no new index but
    // finish the entry they hold.
    for (size_t i; !failed && (i = cursor++) < entries.size();) {
      try {
        ProcessEntry(entries[i], serverDir, stamp);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(errorLock);
        // Only the first error's text is kept.
        if (!failed.exchange(true)) error = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  // The calling thread is one worker, so at most threads - 1 helpers start and at most one per
  // entry beyond the first: 3 entries on 8 threads use 3 threads.
  for (unsigned t = 1; t < threads && t < entries.size(); ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  if (failed) throw PublishError(error);
}

std::string ComposeList(const std::vector<Entry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  for (const Entry& e : entries) {
    xml += "<";
    // Self comes first because Publish puts it first; the rest follow in byte order of their
    // paths.
    xml += e.IsSelf ? "self" : e.Critical ? "critical" : "normal";
    xml += " path=\"" + XmlEscape(e.ListPath) + "\" size=\"" + std::to_string(e.Size) +
           "\" hash=\"" + e.Hash + "\"";
    // The hash is hex and the size a number, so only the path needs escaping.
    if (!e.IsSelf && e.Timestamp) xml += " timestamp=\"" + TimestampHex(*e.Timestamp) + "\"";
    if (!e.IsSelf && e.Once) xml += " once=\"once\"";
    xml += " />\n";
  }
  xml += "</files>\n";
  return xml;
}

void WriteText(const fs::path& target, const std::string& text, bool sync) {
  ReplaceFile(target, sync,
              [&](int fd, const fs::path& temp) { WriteAll(fd, text.data(), text.size(), temp); });
}

// Deletes the copy of a file that left the list, and the folders that this empties.
bool RemoveCopy(const fs::path& serverDir, const std::string& listPath) {
  // Paths that fail IsSafeListPath are never deleted.
  if (!IsSafeListPath(listPath)) return false;
  const fs::path copy = CopyPath(serverDir, listPath);
  std::error_code ec;
  // False when the copy was already gone or could not be removed.
  if (!fs::remove(copy, ec)) return false;
  // Walks up from the copy's folder removing empty folders, and stops at the server folder, at the
  // first folder that is not empty, or at any error.
  for (fs::path dir = copy.parent_path(); dir != serverDir && IsWithin(dir, serverDir);
       dir = dir.parent_path()) {
    if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
  }
  return true;
}

}  // namespace

double DaysSince1899(double unixSeconds) {
  // Example: Unix time 0 gives 25569.0 and 43200 seconds give 25569.5; the fraction is the time of
  // day.
  constexpr double DaysFrom1899To1970 = 25569.0;
  return unixSeconds / 86400.0 + DaysFrom1899To1970;
}

// All five XML special characters are escaped, so the result fits single- or double-quoted
// attributes; other bytes, UTF-8 included, pass through.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TimestampHex(double timestamp) {
  uint64_t bits;
  std::memcpy(&bits, &timestamp, sizeof bits);
  char text[17];
  // Sixteen upper-case hex digits of the bit pattern: 1.0 gives "3FF0000000000000".
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(bits));
  return text;
}

Summary Publish(const Options& options) {
  Summary summary;
  std::error_code ec;
  if (!fs::is_directory(options.GameDir, ec))
    throw PublishError("the game folder " + options.GameDir.string() + " is not a folder");
  // Both folders are compared in canonical form so that links cannot hide one inside the other;
  // the server folder may not exist yet, hence weakly_canonical for it.
  const fs::path game = fs::canonical(options.GameDir);
  const fs::path wanted = fs::weakly_canonical(fs::absolute(options.ServerDir));
  // With the server folder inside the game folder its copies would be listed as game files; the
  // other way round, copies would land among the game's files.
  if (IsWithin(wanted, game) || IsWithin(game, wanted))
    throw PublishError("the server folder and the game folder must not lie inside each other");
  fs::create_directories(wanted, ec);
  if (ec) throw PublishError("cannot create " + wanted.string() + ": " + ec.message());
  const fs::path server = fs::canonical(wanted);

  // Read before anything is written, so old entries remain available for reuse and for deletion.
  const PreviousList previous = ReadPreviousList(server / "files.xml", summary.Warnings);

  std::optional<fs::path> self;
  std::string selfName;
  if (options.Self) {
    if (!fs::is_regular_file(*options.Self, ec))
      throw PublishError("the launcher " + options.Self->string() + " is not a file");
    self = fs::canonical(*options.Self);
    // The launcher is listed under its bare file name at the top of the list, wherever it lies.
    selfName = self->filename().string();
    if (const std::string problem = ListPathProblem(selfName); !problem.empty())
      throw PublishError("cannot list the launcher " + self->string() + ": " + problem);
  }

  // The game folder's files in byte order of their relative paths.
  std::vector<std::string> rels;
  // The iterator does not enter linked folders, which are reported and skipped; links to files are
  // listed with their target's content.
  for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file()) {
      // A launcher lying inside the game folder is listed only as self.
      if (self && fs::equivalent(it->path(), *self)) continue;  // listed as "self"
      // generic_string gives "/" separators, the form the checks and globs see.
      rels.push_back(it->path().lexically_relative(game).generic_string());
    } else if (it->is_symlink() && it->is_directory()) {
      summary.Warnings.push_back("skipped the linked folder " + it->path().string());
    }
  }
  // Byte order makes the list reproducible and decides which of two case-folded names comes first.
  std::sort(rels.begin(), rels.end());

  std::vector<Entry> entries;
  std::map<std::string, std::string> folded;  // ASCII lower case -> path, for the case warning
  if (self) {
    Entry e;
    e.Source = *self;
    e.ListPath = selfName;
    e.IsSelf = true;
    // The previous self copy is reused only when the launcher kept its file name.
    if (previous.Self && previous.Self->first == selfName) e.Previous = &previous.Self->second;
    entries.push_back(std::move(e));
  }
  for (const std::string& rel : rels) {
    if (const std::string problem = ListPathProblem(rel); !problem.empty())
      throw PublishError("cannot list " + (game / rel).string() + ": " + problem);
    // The launcher sits at the top of the list, so a top-level game file of that name would take
    // the same list path.
    if (self && rel == selfName)
      throw PublishError("the game folder holds another file named like the launcher: " + rel);
    Entry e;
    e.Source = game / rel;
    e.ListPath = ToListPath(rel);
    e.Critical = Matches(options.Critical, rel);
    e.Once = Matches(options.Once, rel);
    if (auto found = previous.Entries.find(e.ListPath); found != previous.Entries.end())
      e.Previous = &found->second;
    std::string key = rel;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Folding covers ASCII only: "Data/A.pak" and "data/a.pak" share a key, "Data/A.pak" sorts
    // first, and "data/a.pak" draws the warning.
    if (auto [at, fresh] = folded.emplace(key, rel); !fresh)
      summary.Warnings.push_back(rel + " differs from " + at->second +
                                 " only in letter case; the launcher keeps only the first");
    entries.push_back(std::move(e));
  }

  // Changed files must read as newer than everything a launcher may have recorded before.
  double stamp = options.Now
                     ? *options.Now
                     : DaysSince1899(std::chrono::duration<double>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  // The negated test also catches a NaN stamp; nextafter gives the smallest double above Newest,
  // so a clock behind the old list still yields a newer stamp.
  if (!(stamp > previous.Newest)) stamp = std::nextafter(previous.Newest, HUGE_VAL);

  // Threads 0 means automatic; hardware_concurrency may report 0, hence at least one thread.
  const unsigned threads =
      options.Threads ? options.Threads : std::max(1u, std::thread::hardware_concurrency());
  ProcessAll(entries, server, stamp, threads);

  // Synced, and written before any deletion, so copies disappear only after a list that no longer
  // names them is in place.
  WriteText(server / "files.xml", ComposeList(entries), true);

  std::set<std::string> listed;
  for (const Entry& e : entries) {
    listed.insert(e.ListPath);
    // Every entry counts as either compressed or reused.
    ++(e.Compressed ? summary.Compressed : summary.Reused);
  }
  summary.Files = entries.size();
  std::vector<std::string> gone;
  for (const auto& [path, file] : previous.Entries)
    if (!listed.count(path)) gone.push_back(path);
  // A renamed launcher's old copy goes too, unless the new list names that path.
  if (previous.Self && !listed.count(previous.Self->first)) gone.push_back(previous.Self->first);
  // Only deletions that happened count; refused or already missing paths are skipped without a
  // warning.
  for (const std::string& path : gone)
    if (RemoveCopy(server, path)) ++summary.Removed;

  // sizeof takes the whole embedded array; the script is rewritten only when the server's copy
  // differs, so an unchanged file is left untouched.
  const std::string script(reinterpret_cast<const char*>(DownloadScript), sizeof DownloadScript);
  std::string current;
  if (fs::exists(server / "download.php")) {
    ReadBlocks(server / "download.php",
               [&](const char* data, size_t size) { current.append(data, size); });
  }
  if (current != script) WriteText(server / "download.php", script, false);
  return summary;
}

// Accepts "--name=value" and "--name value" for --critical and --once (both repeatable) and --self
// (once), "--" to end options, and "-" or any text not starting with "-" as positional; exactly
// GAME_DIR and SERVER_DIR must remain. Failure returns nothing with `error` set, while -h or
// --help returns nothing with `error` empty, so callers can tell help from a mistake.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      error.clear();
      return std::nullopt;
    }
    std::string name = arg, value;
    bool hasValue = false;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name != "--critical" && name != "--once" && name != "--self") {
      error = "unknown option " + arg;
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken even when it starts with "-": "--once --self" adds "--self" to
      // Once.
      value = args[++i];
    }
    if (name == "--critical") {
      options.Critical.push_back(value);
    } else if (name == "--once") {
      options.Once.push_back(value);
    } else {
      if (options.Self) {
        error = "--self may be given once";
        return std::nullopt;
      }
      options.Self = value;
    }
  }
  if (positional.size() != 2) {
    error = "expected GAME_DIR and SERVER_DIR";
    return std::nullopt;
  }
  options.GameDir = positional[0];
  options.ServerDir = positional[1];
  return options;
}

}  // namespace publish
