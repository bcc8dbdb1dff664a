// The codec over one compiled WebAssembly module, the C interface of
// format/c_api.h; node.js and browser.js load the module and export what
// createCodec gives. Nothing here decodes a pixel itself.

// Addresses in a module's memory, from the module's own __heap_base: a
// file's header to judge, the sizes the judge writes back, the reason in
// words (NELVO_QG3_REASON_CAPACITY bytes), then the picture.
const HEAD = 0;
const SIZES = 16;
const REASON = 32;
const REASON_CAPACITY = 96;
// A picture of one pixel puts its file's header 14 bytes before its output.
const PICTURE = REASON + REASON_CAPACITY + 16;

const PAGE_BYTES = 65536;
// 32-bit addresses reach 4 GiB and no further.
const MOST_PAGES = 65536;

// A picture whose work needs more memory than this gets a WebAssembly memory
// of its own, which its pixels then keep, uncopied; smaller ones share one
// instance and take a copy of their pixels, so that the shared memory never
// grows past this and a program holding many small pictures does not hold
// as many memories (browsers refuse new ones after a hundred or so).
const OWN_MEMORY_BYTES = 16 * 1024 * 1024;

const OK = 0;
const NOT_QG3 = 1;
const TOO_LARGE = 2;

// The most pixels a picture may have unless the caller says otherwise: the
// qg3 converter's own default, at which common image libraries refuse a
// picture as a likely decompression bomb. A few bytes of a damaged file can
// claim that many; decoding it takes 6 bytes a pixel.
export const DEFAULT_MAX_PIXELS = 178956970;

const text = new TextDecoder();

export function createCodec(module) {
    function instantiate(bytes) {
        const pages = Math.ceil(bytes / PAGE_BYTES);
        try {
            if (pages > MOST_PAGES) {
                throw new RangeError('past 4 GiB');
            }
            const memory = new WebAssembly.Memory({ initial: pages });
            const { exports } = new WebAssembly.Instance(module, { env: { memory } });
            return { exports, memory };
        } catch (error) {
            if (error instanceof RangeError) {
                throw new Error('not enough memory');
            }
            throw error;
        }
    }

    const shared = instantiate(PAGE_BYTES);
    const base = shared.exports.__heap_base.value;
    const c = shared.exports;

    // The shared instance, its memory grown to reach `end`.
    function sharedWith(end) {
        const missing = Math.ceil(end / PAGE_BYTES) - shared.memory.buffer.byteLength / PAGE_BYTES;
        if (missing > 0) {
            shared.memory.grow(missing);
        }
        return shared;
    }

    // The picture's place: RGBA8 output from PICTURE on, and the file 16
    // bytes before the output's back half, so that it decodes in place.
    function place(width, height) {
        const pixels = width * height;
        return {
            pixels,
            output: base + PICTURE,
            file: base + PICTURE + 2 * pixels - 16,
            end: base + PICTURE + 4 * pixels,
        };
    }

    // What the first bytes of a file and its length say: the sizes, or the
    // reason it does not decode. The judge reads no more than 16 bytes. A
    // length past 32 bits is cut to them; the picture that needs it is over
    // any pixel limit a 32-bit memory allows.
    function judge(head, length) {
        const memory = new Uint8Array(shared.memory.buffer);
        memory.set(head.subarray(0, Math.min(16, head.length)), base + HEAD);
        const fileLength = Math.min(length, 0xffffffff);
        const status = c.nelvo_qg3_info(base + HEAD, fileLength, base + SIZES, base + SIZES + 4);
        const sizes = new DataView(shared.memory.buffer, base + SIZES, 8);
        const verdict = { status, width: sizes.getUint32(0, true), height: sizes.getUint32(4, true), reason: '' };
        if (status !== OK) {
            const length = c.nelvo_qg3_reason(base + HEAD, fileLength, base + REASON, REASON_CAPACITY);
            verdict.reason = text.decode(new Uint8Array(shared.memory.buffer, base + REASON, length));
        }
        return verdict;
    }

    // The sizes of a file that decodes, or an Error saying why it does not,
    // in the order the qg3 converter looks: the header, the sizes, the pixel
    // limit, then the rows present in full.
    function check(head, length, options) {
        const verdict = judge(head, length);
        if (verdict.status === NOT_QG3 || verdict.status === TOO_LARGE) {
            throw new Error(verdict.reason);
        }
        const most = options?.maxPixels ?? DEFAULT_MAX_PIXELS;
        const { width, height } = verdict;
        if (width * height > most) {
            throw new Error(`${width} x ${height} is over the limit of ${most} pixels (the maxPixels option raises it)`);
        }
        if (verdict.status !== OK) {
            throw new Error(verdict.reason);
        }
        return verdict;
    }

    // Decodes the `length` bytes already placed at `at.file`, and hands the
    // pixels out: a copy from the shared memory, or a view of the picture's
    // own.
    function finish(instance, at, width, height, length) {
        const status = instance.exports.nelvo_qg3_decode_rgba8(at.file, length, at.output, 4 * at.pixels);
        if (status !== OK) {
            throw new Error(`the decoder refused a file it had passed (${status})`);
        }
        const data =
            instance === shared
                ? new Uint8ClampedArray(instance.memory.buffer.slice(at.output, at.end))
                : new Uint8ClampedArray(instance.memory.buffer, at.output, 4 * at.pixels);
        return { width, height, data };
    }

    function info(file) {
        const bytes = asBytes(file);
        const verdict = judge(bytes, bytes.length);
        if (verdict.status === NOT_QG3) {
            throw new Error(verdict.reason);
        }
        return { width: verdict.width, height: verdict.height };
    }

    function decode(file, options) {
        const bytes = asBytes(file);
        const { width, height } = check(bytes, bytes.length, options);
        const at = place(width, height);
        const instance = at.end > OWN_MEMORY_BYTES ? instantiate(at.end) : sharedWith(at.end);
        // Whatever follows the last row is not read.
        const length = Math.min(bytes.length, at.end - at.file);
        new Uint8Array(instance.memory.buffer).set(bytes.subarray(0, length), at.file);
        return finish(instance, at, width, height, length);
    }

    // Reads a Blob (a File) straight into the picture's memory, a chunk at a
    // time, saying how far it is; the file is never held twice. The memory
    // is the picture's own, as other calls may use the shared one while
    // this one waits for its chunks.
    async function decodeBlob(blob, options) {
        const head = new Uint8Array(await blob.slice(0, 16).arrayBuffer());
        const { width, height } = check(head, blob.size, options);
        const at = place(width, height);
        const length = Math.min(blob.size, at.end - at.file);
        const instance = instantiate(at.end);
        const memory = new Uint8Array(instance.memory.buffer);
        const reader = blob.slice(0, length).stream().getReader();
        let got = 0;
        for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
            memory.set(chunk.value.subarray(0, length - got), at.file + got);
            got += chunk.value.length;
            options?.onProgress?.(Math.min(got, length) / length);
        }
        if (got < length) {
            throw new Error(`the file ended after ${got} of its ${length} bytes while it was read`);
        }
        const picture = finish(instance, at, width, height, length);
        if (at.end <= OWN_MEMORY_BYTES) {
            picture.data = picture.data.slice();
        }
        return picture;
    }

    function encode(image) {
        const { width, height, data } = image ?? {};
        for (const [name, value] of [['width', width], ['height', height]]) {
            if (!Number.isInteger(value) || value < 1 || value > 0xffffffff) {
                throw new TypeError(`the picture's ${name} must be a whole number from 1 to 4294967295, not ${value}`);
            }
        }
        if (!ArrayBuffer.isView(data) || data.BYTES_PER_ELEMENT !== 1 || data.length !== 4 * width * height) {
            throw new TypeError(`the picture's data must be ${4 * width * height} bytes of RGBA (4 bytes a pixel)`);
        }
        const fileBytes = Number(c.nelvo_qg3_file_bytes(width, height));
        if (fileBytes === 0) {
            throw new Error(`too large for a QG3 picture: ${width} x ${height} pixels need more than 4 GiB`);
        }
        const rgba = base + PICTURE;
        const file = rgba + data.length;
        const end = file + fileBytes;
        const instance = end > OWN_MEMORY_BYTES ? instantiate(end) : sharedWith(end);
        new Uint8Array(instance.memory.buffer).set(data, rgba);
        const status = instance.exports.nelvo_qg3_encode_rgba8(rgba, width, height, file, fileBytes);
        if (status !== OK) {
            throw new Error(`the encoder refused a picture it had sized (${status})`);
        }
        return new Uint8Array(instance.memory.buffer.slice(file, end));
    }

    return { info, decode, decodeBlob, encode };
}

function asBytes(file) {
    if (file instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && file instanceof SharedArrayBuffer)) {
        return new Uint8Array(file);
    }
    if (ArrayBuffer.isView(file)) {
        return new Uint8Array(file.buffer, file.byteOffset, file.byteLength);
    }
    throw new TypeError('a QG3 file is read from an ArrayBuffer, a SharedArrayBuffer or a typed array of its bytes');
}
