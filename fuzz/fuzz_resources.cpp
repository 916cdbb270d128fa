// The resource archive reader on any file bytes: a present archive lists entries whose data
// lie within the file, every entry is found by its key, and writing the archive out again gives
// bytes that read back as the same entries.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Platform/Resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t programBytes = 0;
  const auto archive = Platform::ResourceArchive::FromBytes(bytes, &programBytes);
  fuzz::Require(programBytes <= size, "program part within the file");
  if (archive.State() != Platform::ArchiveState::Present) return 0;
  for (const Platform::Resource& entry : archive.Entries()) {
    fuzz::Require(entry.Data.size() <= size, "entry data within the file");
    fuzz::Require(archive.Find(entry.Type, entry.Name) != nullptr, "entry found by its key");
  }
  const auto again = Platform::ResourceArchive::FromBytes(archive.Serialize());
  fuzz::Require(again.State() == Platform::ArchiveState::Present, "written archive reads back");
  fuzz::Require(again.Entries().size() == archive.Entries().size(), "same number of entries");
  for (size_t i = 0; i < again.Entries().size(); ++i) {
    const Platform::Resource& a = archive.Entries()[i];
    const Platform::Resource& b = again.Entries()[i];
    fuzz::Require(a.Type == b.Type && a.Data == b.Data && a.Name.Describe() == b.Name.Describe(),
                  "same entries after writing");
  }
  return 0;
}
