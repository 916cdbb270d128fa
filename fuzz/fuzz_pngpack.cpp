// The image pack reader. The first byte chooses what the rest is: odd, a pack resource as it
// stands (almost always refused by its digest); even, a plain body that is sealed with its
// digest first, so that the index walk behind the digest check is explored too.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Units/Pngpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string resource = data[0] % 2 ? std::string(rest) : SealPack(rest);
  std::string error;
  const auto pack = ReadPack(resource, &error);
  if (!pack) {
    fuzz::Require(!error.empty(), "a refused pack says why");
    return 0;
  }
  fuzz::Require(!pack->Entries.empty() && pack->Entries.back().Offset == 0,
                "the walk ends at the image at position 0");
  for (const TEntry& entry : pack->Entries)
    fuzz::Require(entry.Offset >= 0 && static_cast<size_t>(entry.Offset) < pack->Body.size(),
                  "every image starts inside the body");
  return 0;
}
