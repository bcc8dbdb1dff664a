/* The QG3 codec for callers in C and in other languages: the browser
 * package's WebAssembly build and loaders written in Rust call these. Plain
 * integers and pointers, nothing allocated, every buffer the caller's; a file
 * is always given whole, as `length` bytes at `file`. Decoded pixels are 8
 * bits a channel, each RGB565 channel widened by repeating its top bits (so
 * the largest value is 255), top row first, rows packed with no padding.
 * Functions that fail write nothing but what they say. */
#ifndef NELVO_FORMAT_C_API_H
#define NELVO_FORMAT_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the functions answer. */
enum {
    NELVO_QG3_OK = 0,
    NELVO_QG3_NOT_QG3 = 1,   /* the header is refused, or there is none */
    NELVO_QG3_TOO_LARGE = 2, /* the pixels need more than 4 GiB */
    NELVO_QG3_CUT_SHORT = 3, /* the rows stop before the last one ends */
    NELVO_QG3_NO_ROOM = 4,   /* the caller's buffer is smaller than the result */
    NELVO_QG3_NO_PIXELS = 5  /* a picture with a side of 0 to encode */
};

/* The longest reason nelvo_qg3_reason writes, with its zero. */
#define NELVO_QG3_REASON_CAPACITY 96

/* Whether the file decodes: NELVO_QG3_OK, or NOT_QG3, TOO_LARGE or
 * CUT_SHORT. Its sizes go to *width and *height whenever the header is a
 * QG3 header, also when the rows are cut short or too large; either pointer
 * may be null. Trailing bytes after the last row are allowed.
 *
 * This and nelvo_qg3_reason read no more than the first 16 bytes, so a
 * caller that holds only those may pass them with the file's whole length
 * to judge a file before reading it all. */
int nelvo_qg3_info(const uint8_t* file, size_t length, uint32_t* width, uint32_t* height);

/* Why the file does not decode, in the words the qg3 converter gives (such
 * as "pixel data ends early: 6 bytes missing"), or "" when it does. Written
 * as a C string into `text`, cut to `capacity` bytes with its zero; returns
 * the reason's whole length without the zero. */
size_t nelvo_qg3_reason(const uint8_t* file, size_t length, char* text, size_t capacity);

/* Decodes a file that decodes into `pixels`: 4 bytes a pixel (red, green,
 * blue, 255) for RGBA8, 3 for RGB8; `capacity` is the room there, at least
 * width × height × the pixel's size. The answer is nelvo_qg3_info's when
 * that is not OK, or NO_ROOM.
 *
 * For RGBA8 alone, `pixels` may also hold the file itself, which saves a
 * picture's worth of memory: the header is read first and the pixels in
 * order, each before its output is written, so the file may start at
 * pixels + 2 × width × height - 16, its rows filling the back half of
 * their own output. No other overlap is allowed. */
int nelvo_qg3_decode_rgba8(const uint8_t* file, size_t length, uint8_t* pixels, size_t capacity);
int nelvo_qg3_decode_rgb8(const uint8_t* file, size_t length, uint8_t* pixels, size_t capacity);

/* The bytes a file of a width × height picture takes; 0 for sizes the
 * format cannot hold (a side of 0, or pixels over 4 GiB). */
uint64_t nelvo_qg3_file_bytes(uint32_t width, uint32_t height);

/* Writes a width × height picture as a QG3 file of nelvo_qg3_file_bytes
 * bytes into `file`, each channel rounded to the nearest RGB565 level; the
 * alpha byte of RGBA8 is not read. Answers OK, NO_PIXELS for a side of 0,
 * TOO_LARGE, or NO_ROOM when `capacity` is short of the file. */
int nelvo_qg3_encode_rgba8(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* file,
                           size_t capacity);
int nelvo_qg3_encode_rgb8(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* file,
                          size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
