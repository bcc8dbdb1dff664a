// The JavaScript tests' side of the kit (tests/kit/qg3_fixtures.py is the
// Python one): QG3 files made in memory, the pixels a reader owes for them
// worked out from the bytes alone, the project's table of hostile inputs as
// files, and the native qg3 to hold our answers against.
//
// The programs come from the native build, named by the environment that
// web/CMakeLists.txt gives each test: NELVO_QG3, NELVO_DUMP_TABLE.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

export const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);
export const SAMPLE = path.join(ROOT, 'samples', 'sample.qg3');

export function program(name) {
    const value = process.env[name];
    if (!value) {
        throw new Error(`${name} is not set: run the tests through ctest (build/web), after the native build`);
    }
    return value;
}

// A QG3 file's bytes: the header, then the given RGB565 pixels (which may be
// fewer or more than width × height).
export function qg3File(width, height, pixels) {
    const bytes = new Uint8Array(16 + 2 * pixels.length);
    const view = new DataView(bytes.buffer);
    bytes.set([0x51, 0x47, 1, 0, 16, 0, 0, 0]);
    view.setUint32(8, width, true);
    view.setUint32(12, height, true);
    pixels.forEach((p, i) => view.setUint16(16 + 2 * i, p, true));
    return bytes;
}

// The RGBA bytes a complete QG3 file must decode to: each channel's top bits
// repeated below it, alpha 255.
export function widened(file) {
    const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
    const count = view.getUint32(8, true) * view.getUint32(12, true);
    const out = new Uint8Array(4 * count);
    for (let i = 0; i < count; i++) {
        const p = view.getUint16(16 + 2 * i, true);
        const r = p >> 11;
        const g = (p >> 5) & 63;
        const b = p & 31;
        out.set([(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255], 4 * i);
    }
    return out;
}

// Every one of the 65,536 pixels once, in a scrambled order.
export function everyPixel() {
    return qg3File(256, 256, Array.from({ length: 65536 }, (_, i) => (i * 40503) & 0xffff));
}

// A scratch folder, removed when `body` is done.
export function withScratch(body) {
    const dir = mkdtempSync(path.join(tmpdir(), 'nelvo-web-'));
    const done = () => rmSync(dir, { recursive: true, force: true });
    try {
        const result = body(dir);
        if (result instanceof Promise) {
            return result.finally(done);
        }
        done();
        return result;
    } catch (error) {
        done();
        throw error;
    }
}

// The hostile-input table (tests/kit/input_table.cpp) as files in a new
// folder `dir`:
// { path, answer, name } for each row, `answer` being what the module's
// GetPicture says (0 whole, -1 no QG3 picture, 4 no room, 6 cut short).
export function hostileInputs(dir) {
    mkdirSync(dir, { recursive: true });
    execFileSync(program('NELVO_DUMP_TABLE'), [dir]);
    const rows = readFileSync(path.join(dir, 'cases.tsv'), 'utf8').trim().split('\n');
    if (rows.length < 2) {
        throw new Error('dump_input_table wrote no cases');
    }
    return rows.map((row) => {
        const [file, answer, name] = row.split('\t');
        return { path: path.join(dir, file), answer: Number(answer), name };
    });
}

// What qg3 says when it decodes `file`: null when it decodes, else the
// reason after "qg3: FILE: ".
export function qg3Reason(file, scratch) {
    const run = spawnSync(program('NELVO_QG3'), ['decode', '-q', '--force', file, '-o', path.join(scratch, 'out.png')], {
        encoding: 'utf8',
    });
    if (run.status === 0) {
        return null;
    }
    const prefix = `qg3: ${file}: `;
    if (run.status !== 1 || !run.stderr.startsWith(prefix)) {
        throw new Error(`qg3 decode ${file}: status ${run.status}: ${run.stderr}`);
    }
    return run.stderr.slice(prefix.length).trimEnd();
}

// `qg3 encode` of a 24-bit BMP holding the given RGBA pixels (alpha
// dropped): the QG3 bytes it writes.
export function qg3Encode(width, height, rgba, scratch) {
    const stride = (3 * width + 3) & ~3;
    const bmp = new Uint8Array(54 + stride * height);
    const view = new DataView(bmp.buffer);
    bmp.set([0x42, 0x4d]);
    view.setUint32(2, bmp.length, true);
    view.setUint32(10, 54, true);
    view.setUint32(14, 40, true);
    view.setInt32(18, width, true);
    view.setInt32(22, height, true);
    view.setUint16(26, 1, true);
    view.setUint16(28, 24, true);
    for (let y = 0; y < height; y++) {
        const row = 54 + stride * (height - 1 - y);
        for (let x = 0; x < width; x++) {
            const p = 4 * (y * width + x);
            bmp.set([rgba[p + 2], rgba[p + 1], rgba[p]], row + 3 * x);
        }
    }
    const input = path.join(scratch, 'in.bmp');
    writeFileSync(input, bmp);
    return qg3EncodeFile(input, scratch);
}

// `qg3 encode` of a picture file: the QG3 bytes it writes.
export function qg3EncodeFile(input, scratch) {
    const output = path.join(scratch, 'encoded.qg3');
    execFileSync(program('NELVO_QG3'), ['encode', '-q', '--force', input, '-o', output]);
    return new Uint8Array(readFileSync(output));
}

// A PNG of 8-bit RGB made here, so that a test holds the browser and qg3 to
// the same file: filter 0 on every row, one zlib stream.
export function pngFile(width, height, rgb) {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) {
            c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        }
        return c >>> 0;
    });
    const chunk = (type, data) => {
        const out = Buffer.alloc(12 + data.length);
        out.writeUInt32BE(data.length, 0);
        out.write(type, 4, 'latin1');
        Buffer.from(data).copy(out, 8);
        let crc = 0xffffffff;
        for (const byte of out.subarray(4, 8 + data.length)) {
            crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
        }
        out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, 8 + data.length);
        return out;
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, filters, no interlace
    const rows = Buffer.alloc((3 * width + 1) * height);
    for (let y = 0; y < height; y++) {
        Buffer.from(rgb.buffer, rgb.byteOffset + 3 * width * y, 3 * width).copy(rows, (3 * width + 1) * y + 1);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', deflateSync(rows)),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

// Debian's Chromium, as this machine runs it headless: no sandbox (root), no
// GPU, and none of its own traffic (updates, sync, safe browsing), which a
// closed network would refuse many times over. Playwright gives it a fresh
// profile and downloads no browser of its own.
export async function launchChromium() {
    const require = createRequire(import.meta.url);
    const { chromium } = require('playwright-core');
    return chromium.launch({
        executablePath: process.env.NELVO_CHROMIUM ?? '/usr/bin/chromium',
        args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
    });
}
