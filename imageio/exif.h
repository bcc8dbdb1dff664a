// The orientation that EXIF metadata gives a picture, found in a JPEG's APP1
// segment or a PNG's eXIf chunk, and the picture turned upright by it.
#pragma once

#include <cstddef>

#include "imageio/picture.h"

// How the stored rows are to be turned to show the picture upright: the
// EXIF tag's values, 1 (as stored) to 8.
enum class Orientation {
    AsStored = 1,
    Mirrored = 2,        // left and right swapped
    Turned180 = 3,
    Flipped = 4,         // top and bottom swapped
    Transposed = 5,      // mirrored, then turned a quarter anticlockwise
    TurnedRight = 6,     // a quarter clockwise
    Transversed = 7,     // mirrored, then turned a quarter clockwise
    TurnedLeft = 8,      // a quarter anticlockwise
};

// The orientation in EXIF data as PNG's eXIf chunk holds it: a TIFF header
// and the directories it points to. AsStored where it gives none, or where
// the data cannot be read: metadata never makes a picture unreadable.
Orientation ExifOrientation(const unsigned char* tiff, std::size_t size);

// The orientation a JPEG file's EXIF segment gives, looked for among the
// segments before its first scan.
Orientation JpegOrientation(const unsigned char* jpeg, std::size_t size);

// Turns `picture` as `orientation` says, so that its rows are stored
// upright.
void TurnUpright(Picture& picture, Orientation orientation);
