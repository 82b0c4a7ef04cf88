#pragma once
// Which headers may lie inside another file's extent as its data, by the kind of files its type
// holds (its traits' holdsInside). A header of any other kind inside a file's extent, one that
// passes its own format's first check, means that the file was stored in fragments there: the
// inner file starts as a file of its own.
#include <cstddef>
#include <cstdint>

#include "catalogue/file_type_traits.h"

// Whether the header sector is one that a file holding `kind` may hold as its data.
bool liesInside(InnerFiles kind, const std::uint8_t* sector, std::size_t count);

// A motion-JPEG frame's start: SOI, then no APP segment but JFIF or AVI1 ones (comments
// allowed) before the tables. Camera photos carry EXIF, XMP or ICC segments; such a JPEG inside
// a clip is a photo stored between the clip's fragments.
bool startsMotionJpegFrame(const std::uint8_t* sector, std::size_t count);
