/*
 * Checks a claimed picture size against the format, the build and the caller's limit, in that
 * order, throwing a Failure that gives the size as "W x H".
 */
#include "imageio/picture.h"

#include "format/bitmap.h"
#include "imageio/failure.h"

std::string SizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

void CheckPictureSize(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels)
{
    PixelLayout layout{};
    // Sizes over 32 bits are refused before the narrowing casts below; a false return from
    // GetPixelLayout is reported the same way.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu ||
        !GetPixelLayout(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        &layout)) {
        throw Failure("too large for a QG3 picture: " + SizeText(width, height) +
                      " pixels need more than 4 GiB");
    }
    CheckPixelLimits(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     maxPixels);
}

void CheckPixelLimits(std::uint32_t width, std::uint32_t height, std::uint64_t maxPixels)
{
    // The product is taken in 64 bits: 65536 x 65536 gives 4294967296 rather than wrapping to 0.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // The build's limit comes first, so a 32-bit build names it even when maxPixels is larger.
    if (pixels > kMostPixelsHeld) {
        throw Failure(SizeText(width, height) + " is more than the " +
                      std::to_string(kMostPixelsHeld) + " pixels a 32-bit qg3 can hold");
    }
    if (pixels > maxPixels) {
        throw Failure(SizeText(width, height) + " is over the limit of " +
                      std::to_string(maxPixels) + " pixels (--max-pixels raises it)");
    }
}
