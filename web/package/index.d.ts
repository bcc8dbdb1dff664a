/**
 * Bytes in an ArrayBuffer (never a SharedArrayBuffer), as ImageData wants them:
 * Uint8ClampedArray<ArrayBuffer> where TypeScript knows the buffer's type
 * (5.7 on), plain Uint8ClampedArray before.
 */
export type PixelBytes = ReturnType<Uint8ClampedArray['slice']>;
/** The same for the bytes of a file encode writes, so that a Blob takes them. */
export type FileBytes = ReturnType<Uint8Array['slice']>;

/** A decoded QG3 picture: RGBA pixels, 4 bytes each, top row first, as an ImageData holds them. */
export interface Picture {
    width: number;
    height: number;
    /**
     * Red, green, blue and 255 for each pixel, each RGB565 channel widened by
     * repeating its top bits. For a large picture this views a larger buffer
     * (its own WebAssembly memory): use byteOffset and length, not the buffer's size.
     */
    data: PixelBytes;
}

export interface DecodeOptions {
    /** The most pixels a picture may have; DEFAULT_MAX_PIXELS when not given. */
    maxPixels?: number;
}

export interface BlobDecodeOptions extends DecodeOptions {
    /** Called as the file is read, with the part read so far, from 0 to 1. */
    onProgress?: (fraction: number) => void;
}

/** What encode takes: an ImageData, or anything with the same three fields. */
export interface PictureToEncode {
    width: number;
    height: number;
    /** width × height × 4 bytes of RGBA; the alpha bytes are not read. */
    data: Uint8ClampedArray | Uint8Array;
}

/** The pixel limit decode applies unless told otherwise: 178,956,970. */
export const DEFAULT_MAX_PIXELS: number;

/**
 * A QG3 file's size from its header, without decoding it. Throws an Error
 * whose message says why when the bytes are no QG3 picture.
 */
export function info(file: ArrayBufferLike | ArrayBufferView): { width: number; height: number };

/**
 * Decodes a whole QG3 file. A file that does not decode throws an Error whose
 * message is the reason the qg3 converter gives, such as
 * "pixel data ends early: 6 bytes missing".
 */
export function decode(file: ArrayBufferLike | ArrayBufferView, options?: DecodeOptions): Picture;

/** Decodes a Blob or File, reading it in chunks straight into place, with progress. */
export function decodeBlob(file: Blob, options?: BlobDecodeOptions): Promise<Picture>;

/** Encodes a picture as a QG3 file, each channel rounded to the nearest RGB565 level. */
export function encode(picture: PictureToEncode): FileBytes;
