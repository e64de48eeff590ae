#pragma once
// The files of a mark's still, as both desktops write them: the frames
// folder inside the capture folder, and the inked and clean stills as JPEGs.

#include <QImage>

#include "app/ink/InkStore.h"

namespace lumra {

// An image's pixels as RGBA.
Raster rasterOf(const QImage& image);

// The capture folder's frames folder, made when missing (only that folder: a
// capture folder that went away is not made again, one swapped for a link is
// refused). False, logged, when it cannot be had.
bool stillFolder(const StillJob& job);

// Both stills written under their names, never through a link; false,
// logged, when one failed.
bool writeStills(const StillJob& job, const Raster& inked, const Raster& clean);

}  // namespace lumra
