/*
 * Reads, seals and builds image packs, and backs TPngPack with them. ReadPack copies the body,
 * XORs it with the 20-byte trailer, compares the SHA-1 digest of the result with that trailer, and
 * then walks the index backwards, collecting records until one has Offset 0. BuildPack lays the
 * PNG files end to end, appends one record per image in input order, and hands the plain body to
 * SealPack, which scrambles it with its own digest and appends that digest. TPngPack keeps the
 * restored body and the collected records, and ends the process when a pack fails to read.
 */
#include "Units/Pngpack.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "Platform/Files.h"

namespace {

using Digest = std::array<unsigned char, PackTrailerBytes>;

// Raises std::runtime_error when OpenSSL reports failure or returns a digest that is not exactly
// 20 bytes long.
Digest Sha1(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size())
    throw std::runtime_error("SHA-1 digest failed");
  return digest;
}

// XORs `body` with `key` cyclically; its own inverse.
void Scramble(std::string& body, const unsigned char* key) {
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(static_cast<unsigned char>(body[i]) ^ key[i % PackTrailerBytes]);
}

// Little-endian: byte at+3 is shifted in first, so the bytes 01 00 00 00 give 1. The caller must
// keep at+4 within the data.
uint32_t Get32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Writes the lowest byte first, the mirror of Get32.
void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

std::optional<PackContents> Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return std::nullopt;
}

}  // namespace

std::optional<PackContents> ReadPack(std::string_view resource, std::string* error) {
  if (resource.size() < PackTrailerBytes) return Fail(error, "shorter than its 20-byte digest");
  const size_t bodyBytes = resource.size() - PackTrailerBytes;
  PackContents pack;
  pack.Body.assign(resource.substr(0, bodyBytes));
  const auto* trailer = reinterpret_cast<const unsigned char*>(resource.data() + bodyBytes);
  // The trailer is the digest of the restored body, so XOR with it restores the body, because
  // Scramble is its own inverse.
  Scramble(pack.Body, trailer);
  const Digest digest = Sha1(pack.Body);
  if (!std::equal(digest.begin(), digest.end(), trailer))
    return Fail(error, "damaged: its SHA-1 digest does not match");
  // The size check comes after the digest check, so a short but well-sealed body fails with this
  // reason.
  if (bodyBytes < PackEntryBytes) return Fail(error, "its body is shorter than one index entry");

  // Walk the index from the last record down to the record of the image at position 0.
  size_t at = bodyBytes - PackEntryBytes;
  // For three images, the body is png0 png1 png2 rec0 rec1 rec2. The walk starts at rec2 and stops
  // at rec0 (Offset 0), so Entries holds the records in the order 2, 1, 0.
  for (;;) {
    TEntry entry;
    entry.Id = static_cast<int32_t>(Get32(pack.Body, at));
    entry.Spare = Get32(pack.Body, at + 4);
    entry.Offset = static_cast<int32_t>(Get32(pack.Body, at + 8));
    // This bounds check lets GetImage index Stream at the entry's offset without checking again.
    if (entry.Offset < 0 || static_cast<size_t>(entry.Offset) >= bodyBytes)
      return Fail(error, "an index entry points outside the body");
    pack.Entries.push_back(entry);
    if (entry.Offset == 0) break;
    // When fewer than 12 bytes lie before this record, there is no earlier record to step back to.
    if (at < PackEntryBytes)
      return Fail(error, "its index has no entry for an image at position 0");
    at -= PackEntryBytes;
  }
  return pack;
}

std::string SealPack(std::string_view body) {
  const Digest digest = Sha1(body);
  std::string sealed(body);
  Scramble(sealed, digest.data());
  sealed.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return sealed;
}

std::string BuildPack(const std::vector<PackImage>& images) {
  if (images.empty()) throw std::invalid_argument("a pack needs at least one image");
  std::string body;
  std::string index;
  for (const PackImage& image : images) {
    if (image.Png.empty()) throw std::invalid_argument("an image of a pack is empty");
    // The whole index is counted in advance, so every offset and size written below fits in an
    // int32_t.
    if (body.size() + image.Png.size() + PackEntryBytes * images.size() > 0x7FFFFFFF)
      throw std::invalid_argument("a pack's body cannot exceed 2 GiB");
    Put32(index, static_cast<uint32_t>(image.Id));
    Put32(index, static_cast<uint32_t>(image.Png.size()));
    // The offset is the body size before the image is appended, so the first image gets offset 0,
    // which is what ends ReadPack's walk.
    Put32(index, static_cast<uint32_t>(body.size()));
    body += image.Png;
  }
  return SealPack(body + index);
}

TPngPack::TPngPack(const Platform::ResourceName& name) {
  Load(name);
}

void TPngPack::Load(const Platform::ResourceName& name) {
  if (name.IsNull()) return;
  Stream.clear();
  Entries.clear();
  const auto resource = Platform::LoadResource(Platform::RT_RCDATA, name);
  if (!resource) Platform::ExitProcess(1);
  LoadBytes(*resource);
}

void TPngPack::LoadBytes(std::string_view resource) {
  Stream.clear();
  Entries.clear();
  auto pack = ReadPack(resource);
  // The program's own pictures are unusable: end at once, as for a missing resource.
  if (!pack) Platform::ExitProcess(1);
  Stream = std::move(pack->Body);
  Entries = std::move(pack->Entries);
}

// This is a linear search in walking order, so for a duplicate id the record written last wins.
const TEntry* TPngPack::FindEntry(int32_t id) const {
  for (const TEntry& entry : Entries)
    if (entry.Id == id) return &entry;
  return nullptr;
}
