#pragma once
// Resources of the executable: one resource archive carried at the end of the program file.
//
// The build appends the archive after linking (cmake/Resources.cmake) and the companion tool
// skinwright rewrites entries of a built launcher; at run time the program reads the archive
// of its own file (/proc/self/exe). A file without an archive, or an archive without the
// entry asked for, gives the missing-resource path of the caller.
//
// Archive layout (all numbers little-endian), appended after the program's own bytes:
//
//   data        the bytes of every entry, each at the offset its directory record gives
//   directory   one record per entry:
//                 u16 type (Win32 numbering: RT_STRING 6, RT_RCDATA 10)
//                 u16 flags (bit 0: the entry has a name instead of an integer id)
//                 u32 id (0 for a named entry)
//                 u32 name length in bytes (UTF-8; 0 for an entry with an id)
//                 u64 offset of the data from the start of the archive
//                 u64 size of the data
//                 the name's bytes
//   footer      32 bytes: u64 offset of the directory from the start of the archive,
//               u32 entry count, u32 format version (1), u64 size of the whole archive
//               including the footer, and the magic "VRNHRSRC".
//
// String-table entries are RT_STRING entries with the string's id; their data is the UTF-8
// text. Names compare without regard to letter case, across all of Unicode.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Platform {

constexpr uint16_t RT_STRING = 6;
constexpr uint16_t RT_RCDATA = 10;

// The key of a resource: an integer id, a name, or null (no resource at all).
class ResourceName {
 public:
  ResourceName() = default;
  ResourceName(uint32_t id) : Key(id) {}  // NOLINT: an id stands where a name may stand
  ResourceName(std::u16string name) : Key(std::move(name)) {}  // NOLINT
  template <size_t N>
  ResourceName(const char16_t (&name)[N]) : Key(std::u16string(name, N - 1)) {}  // NOLINT

  bool IsNull() const { return std::holds_alternative<std::monostate>(Key); }
  bool IsId() const { return std::holds_alternative<uint32_t>(Key); }
  bool IsName() const { return std::holds_alternative<std::u16string>(Key); }
  uint32_t Id() const { return IsId() ? std::get<uint32_t>(Key) : 0; }
  const std::u16string& Name() const;

  // Same id, or names equal without regard to letter case. Null matches nothing.
  bool Matches(const ResourceName& other) const;
  // "#<id>" or the name, as UTF-8, for messages.
  std::string Describe() const;

 private:
  std::variant<std::monostate, uint32_t, std::u16string> Key;
};

struct Resource {
  uint16_t Type = RT_RCDATA;
  ResourceName Name;
  std::string Data;
};

enum class ArchiveState {
  Missing,  // the file carries no archive (or could not be read)
  Damaged,  // the footer is there but the archive breaks the format
  Present,
};

class ResourceArchive {
 public:
  // An empty archive: every lookup fails.
  ResourceArchive() = default;

  // The archive carried at the end of `fileBytes`. `programBytes`, when given, receives the
  // number of bytes before the archive (all of them when there is none or it is damaged).
  static ResourceArchive FromBytes(std::string_view fileBytes, size_t* programBytes = nullptr);
  // The same for a file; reads only the archive, not the program in front of it. A file that
  // cannot be read gives an empty archive in state Missing.
  static ResourceArchive FromFile(const std::string& path, size_t* programBytes = nullptr);

  ArchiveState State() const { return Status; }
  const std::vector<Resource>& Entries() const { return List; }

  // The data of the first entry of that type and key, or null. The pointer lives as long as
  // the archive is not changed.
  const std::string* Find(uint16_t type, const ResourceName& name) const;

  // Replaces the entry of that type and key, or appends a new one.
  void Put(Resource resource);
  // Removes every entry of that type and key; true when there was one.
  bool Remove(uint16_t type, const ResourceName& name);

  // The archive's bytes in the layout above, ready to be appended to a program. An archive
  // made by Serialize always reads back in state Present, even with no entries.
  std::string Serialize() const;

 private:
  ArchiveState Status = ArchiveState::Missing;
  std::vector<Resource> List;
};

// The archive of the running executable, read from /proc/self/exe on first use. Thread-safe;
// the returned archive never changes and stays valid as long as the caller holds it.
std::shared_ptr<const ResourceArchive> ExecutableResources();
// Makes ExecutableResources read the archive of `path` instead of the running program's file
// (for tests); an empty path returns to the running program's file.
void SetExecutableResourceFile(const std::string& path);

// A copy of the data of an entry of the executable's archive, or nothing when it is absent.
std::optional<std::string> LoadResource(uint16_t type, const ResourceName& name);

// The string-table entry `id` of the executable; empty when absent.
std::u16string LoadStr(int id);

}  // namespace Platform
