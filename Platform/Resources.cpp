/*
 * Reads and writes the resource archive appended to a program file, and answers lookups from the
 * running program's own archive. ReadFooter looks for the magic in the last 32 bytes. ParseArchive
 * then checks the version, the sizes and every directory record against the archive's bounds
 * before copying entries out. FromBytes and FromFile find the archive through the footer's total
 * size and report Missing, Damaged or Present, along with the number of program bytes in front of
 * it. ExecutableResources caches one parsed archive under a mutex for LoadResource and LoadStr,
 * and SetExecutableResourceFile drops that cache.
 */
#include "Platform/Resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "Platform/Text.h"

namespace Platform {
namespace {

constexpr char Magic[8] = {'V', 'R', 'N', 'H', 'R', 'S', 'R', 'C'};
constexpr uint32_t FormatVersion = 1;
constexpr size_t FooterBytes = 32;
constexpr size_t RecordBytes = 28;  // a directory record without its name
constexpr uint16_t NamedFlag = 1;

// Builds the value from the highest byte down, so bytes 01 02 read at width 2 give 0x0201, which
// is 513; callers must have checked that all the bytes lie inside `bytes`.
uint64_t GetLE(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Writes the lowest byte first, so 513 at width 2 gives 01 02; bits above the width are dropped.
void PutLE(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<char>(value & 0xFF));
    value >>= 8;
  }
}

struct Footer {
  uint64_t DirectoryOffset;
  uint32_t Count;
  uint64_t ArchiveBytes;
};

// Reads the footer at the end of `tail` (which ends where the file ends). Nothing when the
// file carries no archive.
std::optional<Footer> ReadFooter(std::string_view tail) {
  if (tail.size() < FooterBytes) return std::nullopt;
  const size_t at = tail.size() - FooterBytes;
  // The magic fills footer bytes 24 to 31, after the directory offset (0), the count (8), the
  // version (12) and the archive size (16).
  if (std::memcmp(tail.data() + at + 24, Magic, sizeof Magic) != 0) return std::nullopt;
  return Footer{GetLE(tail, at, 8), static_cast<uint32_t>(GetLE(tail, at + 8, 4)),
                GetLE(tail, at + 16, 8)};
}

// Parses a whole archive (footer included); nothing when it breaks the format.
std::optional<std::vector<Resource>> ParseArchive(std::string_view archive) {
  const auto footer = ReadFooter(archive);
  if (!footer || footer->ArchiveBytes != archive.size()) return std::nullopt;
  if (GetLE(archive, archive.size() - FooterBytes + 12, 4) != FormatVersion) return std::nullopt;
  const size_t directoryEnd = archive.size() - FooterBytes;
  if (footer->DirectoryOffset > directoryEnd) return std::nullopt;
  // Each record takes at least 28 bytes, so 100 directory bytes allow at most 3 entries; a larger
  // count is refused before the reserve below.
  if (footer->Count > (directoryEnd - footer->DirectoryOffset) / RecordBytes) return std::nullopt;

  std::vector<Resource> list;
  list.reserve(footer->Count);
  size_t at = footer->DirectoryOffset;
  for (uint32_t i = 0; i < footer->Count; ++i) {
    if (directoryEnd - at < RecordBytes) return std::nullopt;
    const auto type = static_cast<uint16_t>(GetLE(archive, at, 2));
    const auto flags = static_cast<uint16_t>(GetLE(archive, at + 2, 2));
    const auto id = static_cast<uint32_t>(GetLE(archive, at + 4, 4));
    const uint64_t nameBytes = GetLE(archive, at + 8, 4);
    const uint64_t offset = GetLE(archive, at + 12, 8);
    const uint64_t size = GetLE(archive, at + 20, 8);
    at += RecordBytes;
    if (nameBytes > directoryEnd - at) return std::nullopt;
    // Written as subtractions so that offset + size cannot overflow; the data must end at or
    // before the directory.
    if (offset > footer->DirectoryOffset || size > footer->DirectoryOffset - offset)
      return std::nullopt;
    Resource resource;
    resource.Type = type;
    if (flags & NamedFlag) {
      // A named entry needs a name and an id entry must have none.
      if (nameBytes == 0) return std::nullopt;
      resource.Name = ResourceName(Utf8ToUtf16(archive.substr(at, nameBytes)));
    } else {
      if (nameBytes != 0) return std::nullopt;
      resource.Name = ResourceName(id);
    }
    at += nameBytes;
    resource.Data.assign(archive.substr(offset, size));
    list.push_back(std::move(resource));
  }
  // Bytes left between the last record and the footer make the archive damaged.
  if (at != directoryEnd) return std::nullopt;
  return list;
}

// Reads exactly `size` bytes at `offset` of `fd`.
bool ReadAt(int fd, uint64_t offset, std::string& out, size_t size) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    // pread reads at an absolute offset, so short reads continue where they stopped; an error or
    // end of file (0) fails the read.
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::mutex ProcessLock;
std::shared_ptr<const ResourceArchive> ProcessArchive;
std::string ProcessArchiveFile;  // empty: the running program's file

}  // namespace

const std::u16string& ResourceName::Name() const {
  static const std::u16string none;
  // A static empty string lets a reference be returned for ids and null keys.
  return IsName() ? std::get<std::u16string>(Key) : none;
}

bool ResourceName::Matches(const ResourceName& other) const {
  if (IsId() && other.IsId()) return Id() == other.Id();
  if (!IsName() || !other.IsName()) return false;
  const std::u16string& a = Name();
  const std::u16string& b = other.Name();
  UErrorCode status = U_ZERO_ERROR;
  // Full default case folding, so "ICON" matches "icon"; an ICU error counts as no match.
  const int32_t order =
      u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

std::string ResourceName::Describe() const {
  if (IsId()) return "#" + std::to_string(Id());
  if (IsName()) return Utf16ToUtf8(Name());
  return "(null)";
}

ResourceArchive ResourceArchive::FromBytes(std::string_view fileBytes, size_t* programBytes) {
  ResourceArchive result;
  // Set first, so a file without an archive reports all of its bytes as program bytes.
  if (programBytes) *programBytes = fileBytes.size();
  const auto footer = ReadFooter(fileBytes);
  if (!footer) return result;
  // From here on a footer exists, so every failure reports Damaged rather than Missing.
  result.Status = ArchiveState::Damaged;
  if (footer->ArchiveBytes < FooterBytes || footer->ArchiveBytes > fileBytes.size()) return result;
  const size_t start = fileBytes.size() - footer->ArchiveBytes;
  auto list = ParseArchive(fileBytes.substr(start));
  if (!list) return result;
  result.Status = ArchiveState::Present;
  result.List = std::move(*list);
  if (programBytes) *programBytes = start;
  return result;
}

ResourceArchive ResourceArchive::FromFile(const std::string& path, size_t* programBytes) {
  ResourceArchive result;
  if (programBytes) *programBytes = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat st {};
  std::string tail;
  // Anything but a regular file gives an archive in state Missing, with 0 program bytes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto fileBytes = static_cast<uint64_t>(st.st_size);
    if (programBytes) *programBytes = fileBytes;
    std::optional<Footer> footer;
    // `tail` holds the 32 footer bytes first, then is reused for the whole archive.
    if (fileBytes >= FooterBytes && ReadAt(fd, fileBytes - FooterBytes, tail, FooterBytes))
      footer = ReadFooter(tail);
    if (footer) {
      result.Status = ArchiveState::Damaged;
      if (footer->ArchiveBytes >= FooterBytes && footer->ArchiveBytes <= fileBytes &&
          ReadAt(fd, fileBytes - footer->ArchiveBytes, tail, footer->ArchiveBytes)) {
        if (auto list = ParseArchive(tail)) {
          result.Status = ArchiveState::Present;
          result.List = std::move(*list);
          if (programBytes) *programBytes = fileBytes - footer->ArchiveBytes;
        }
      }
    }
  }
  ::close(fd);
  return result;
}

const std::string* ResourceArchive::Find(uint16_t type, const ResourceName& name) const {
  for (const Resource& resource : List)
    if (resource.Type == type && resource.Name.Matches(name)) return &resource.Data;
  return nullptr;
}

void ResourceArchive::Put(Resource resource) {
  for (Resource& existing : List) {
    if (existing.Type == resource.Type && existing.Name.Matches(resource.Name)) {
      existing = std::move(resource);
      return;
    }
  }
  List.push_back(std::move(resource));
}

bool ResourceArchive::Remove(uint16_t type, const ResourceName& name) {
  const auto before = List.size();
  std::erase_if(List, [&](const Resource& r) { return r.Type == type && r.Name.Matches(name); });
  return List.size() != before;
}

std::string ResourceArchive::Serialize() const {
  std::vector<const Resource*> kept;
  // A null key or an empty name cannot be looked up; such entries are not written.
  for (const Resource& resource : List)
    if (resource.Name.IsId() || (resource.Name.IsName() && !resource.Name.Name().empty()))
      kept.push_back(&resource);

  std::string out;
  std::vector<uint64_t> offsets;
  // The data of the kept entries lies back to back from offset 0, in list order.
  for (const Resource* resource : kept) {
    offsets.push_back(out.size());
    out += resource->Data;
  }
  const uint64_t directoryOffset = out.size();
  for (size_t i = 0; i < kept.size(); ++i) {
    const Resource& resource = *kept[i];
    const std::string name = resource.Name.IsName() ? Utf16ToUtf8(resource.Name.Name()) : "";
    PutLE(out, resource.Type, 2);
    PutLE(out, resource.Name.IsName() ? NamedFlag : 0, 2);
    // Id() is 0 for a named entry, as the layout asks.
    PutLE(out, resource.Name.Id(), 4);
    PutLE(out, name.size(), 4);
    PutLE(out, offsets[i], 8);
    PutLE(out, resource.Data.size(), 8);
    out += name;
  }
  PutLE(out, directoryOffset, 8);
  PutLE(out, kept.size(), 4);
  PutLE(out, FormatVersion, 4);
  // The size counts the bytes written so far plus this 8-byte field and the magic; with no entries
  // that is 16 + 8 + 8 = 32, the footer alone.
  PutLE(out, out.size() + 8 + sizeof Magic, 8);
  out.append(Magic, sizeof Magic);
  return out;
}

std::shared_ptr<const ResourceArchive> ExecutableResources() {
  std::lock_guard<std::mutex> guard(ProcessLock);
  if (!ProcessArchive) {
    // /proc/self/exe opens the very file the process runs from, even after it was renamed
    // or replaced on disk.
    const std::string path = ProcessArchiveFile.empty() ? "/proc/self/exe" : ProcessArchiveFile;
    // A missing or damaged archive is cached as well, so the file is not read again until
    // SetExecutableResourceFile.
    ProcessArchive = std::make_shared<const ResourceArchive>(ResourceArchive::FromFile(path));
  }
  return ProcessArchive;
}

void SetExecutableResourceFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(ProcessLock);
  ProcessArchiveFile = path;
  ProcessArchive.reset();
}

std::optional<std::string> LoadResource(uint16_t type, const ResourceName& name) {
  const auto archive = ExecutableResources();
  // `archive` keeps the shared archive alive while the data is copied out.
  const std::string* data = archive->Find(type, name);
  if (!data) return std::nullopt;
  return *data;
}

std::u16string LoadStr(int id) {
  // A negative id cannot match the archive's unsigned ids and gives an empty string.
  if (id < 0) return {};
  const auto archive = ExecutableResources();
  const std::string* text = archive->Find(RT_STRING, ResourceName(static_cast<uint32_t>(id)));
  return text ? Utf8ToUtf16(*text) : std::u16string();
}

}  // namespace Platform
