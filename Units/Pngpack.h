#pragma once
// The image pack: a resource that carries the window's large pictures as PNG files.
//
// Resource of N bytes: a scrambled body of N - 20 bytes followed by a 20-byte trailer, the
// SHA-1 digest of the restored body, which is also the key: restored body byte i = stored
// byte i XOR trailer byte (i mod 20). The restored body holds complete PNG files followed by
// the index, 12-byte TEntry records end to end. The index is walked from the last record
// towards the first and ends with the record whose Offset is 0 (the image at position 0).
//
// Loading (restore, verify, walk) needs no Qt; GetImage decodes with Qt and lives in
// PngpackImage.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Resources.h"

class QImage;

// One index record, little-endian on disk.
struct TEntry {
  int32_t Id = 0;      // key under which the image is asked for
  uint32_t Spare = 0;  // never read; our writer stores the image's size in bytes
  int32_t Offset = 0;  // position of the image's first byte in the body; 0 ends the walk

  bool operator==(const TEntry&) const = default;
};

constexpr size_t PackTrailerBytes = 20;  // SHA-1 digest
constexpr size_t PackEntryBytes = 12;

// The result of reading a pack resource without acting on a failure.
struct PackContents {
  std::string Body;             // the restored body
  std::vector<TEntry> Entries;  // walking order: the last record of the body first
};

// Restores, verifies and indexes a pack resource. On failure `error` (when given) receives a
// short reason and nothing is returned. A pack breaks the format when it is shorter than its
// trailer, its body is shorter than one record, its digest differs, its walk reaches the
// start of the body without a record of Offset 0, or a record's Offset lies outside the body.
std::optional<PackContents> ReadPack(std::string_view resource, std::string* error = nullptr);

// Scrambles a plain body with its SHA-1 digest and appends the digest.
std::string SealPack(std::string_view body);

struct PackImage {
  int32_t Id = 0;
  std::string Png;  // the file's bytes
};

// A pack of `images`: the first at position 0, the others after it in order; index records
// in the same order from the lowest up, so that of two records with the same id the later
// one wins. Raises std::invalid_argument for an empty list, an empty image or a body beyond
// 2 GiB.
std::string BuildPack(const std::vector<PackImage>& images);

class TPngPack {
 public:
  // An empty pack; a name that is not null is loaded at once.
  explicit TPngPack(const Platform::ResourceName& name = {});

  // Replaces the contents with the pack in the executable's RT_RCDATA resource `name`. A null
  // name returns at once and keeps the contents. A missing resource or a pack that fails
  // ReadPack ends the process at once with exit code 1.
  void Load(const Platform::ResourceName& name);
  // The same for the resource's bytes.
  void LoadBytes(std::string_view resource);

  // Replaces `image` with the decoded image of the first entry that carries `id`. Raises
  // EngineError "No such image!" when there is none, and EngineError "Invalid image!" when the
  // bytes at the entry's offset are no PNG; `image` is left as it was in both cases.
  // Window thread only.
  void GetImage(int32_t id, QImage& image) const;

  // The first entry in walking order that carries `id`, or null.
  const TEntry* FindEntry(int32_t id) const;

  const std::vector<TEntry>& Index() const { return Entries; }
  const std::string& Body() const { return Stream; }

 private:
  std::string Stream;
  std::vector<TEntry> Entries;
};
