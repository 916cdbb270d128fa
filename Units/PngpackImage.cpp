#include <QImage>

#include "Units/Pngpack.h"
#include "Units/file_utils.h"

void TPngPack::GetImage(int32_t id, QImage& image) const {
  const TEntry* entry = FindEntry(id);
  if (!entry) throw EngineError("No such image!");
  // The PNG reader stops at the image's end chunk, so the rest of the body may follow.
  const auto offset = static_cast<size_t>(entry->Offset);
  QImage decoded;
  if (!decoded.loadFromData(reinterpret_cast<const uchar*>(Stream.data()) + offset,
                            static_cast<int>(Stream.size() - offset), "PNG"))
    throw EngineError("Invalid image!");
  image = std::move(decoded);
}
