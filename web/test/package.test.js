// The npm package in Node, as built (NELVO_PACKAGE names its folder) and as
// npm installs it from the tarball: values computed from the files' bytes,
// qg3's own encoding and reasons, the project's hostile table, and the
// declarations checked by TypeScript against a program that uses them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { everyPixel, hostileInputs, program, qg3Encode, qg3File, qg3Reason, SAMPLE, widened, withScratch } from './kit.js';

const packageDir = program('NELVO_PACKAGE');
const qg3 = await import(path.join(packageDir, 'node.js'));
const sample = new Uint8Array(readFileSync(SAMPLE));

// Pictures whose every pixel and row differ, of widths that leave each
// length of the vector loop's scalar tail.
function scrambled(width, height, seed) {
    return qg3File(width, height, Array.from({ length: width * height }, (_, i) => (i * 40503 + seed * 7919) & 0xffff));
}

describe('decode', () => {
    test('gives the pixels worked out from the bytes, in every memory the package uses', () => {
        const files = [
            ['sample', sample],
            ['every pixel value', everyPixel()],
            // Over 16 MiB of work: a WebAssembly memory of its own.
            ['2100 x 2100', scrambled(2100, 2100, 3)],
            ...Array.from({ length: 17 }, (_, i) => [`width ${i + 1}`, scrambled(i + 1, 3, i)]),
        ];
        for (const [name, file] of files) {
            const picture = qg3.decode(file);
            const view = new DataView(file.buffer);
            assert.deepEqual([picture.width, picture.height], [view.getUint32(8, true), view.getUint32(12, true)], name);
            assert.ok(picture.data instanceof Uint8ClampedArray, name);
            assert.deepEqual(new Uint8Array(picture.data.buffer, picture.data.byteOffset, picture.data.length), widened(file), name);
        }
    });

    test('takes an ArrayBuffer, a SharedArrayBuffer, any typed array and a Buffer, and ignores what follows the rows', () => {
        const expected = widened(sample);
        const padded = new Uint8Array(sample.length + 64).fill(0xee);
        padded.set(sample, 32);
        const shared = new SharedArrayBuffer(sample.length);
        new Uint8Array(shared).set(sample);
        const inputs = [sample.slice().buffer, shared, new Uint16Array(sample.slice().buffer), padded.subarray(32), Buffer.from(sample)];
        for (const input of inputs) {
            assert.deepEqual(new Uint8Array(qg3.decode(input).data), expected, input.constructor.name);
        }
        assert.throws(() => qg3.decode('QG'), TypeError);
    });

    test('keeps earlier pictures whole while later ones decode', () => {
        const first = qg3.decode(scrambled(64, 64, 1));
        const big = qg3.decode(scrambled(2100, 2100, 2));
        qg3.decode(scrambled(1500, 1500, 5)); // grows the shared memory
        assert.deepEqual(new Uint8Array(first.data), widened(scrambled(64, 64, 1)));
        assert.deepEqual(new Uint8Array(big.data.buffer, big.data.byteOffset, big.data.length), widened(scrambled(2100, 2100, 2)));
    });

    test('refuses more pixels than the limit, before reading the rows', () => {
        const header = qg3File(5000, 4000, []);
        assert.throws(() => qg3.decode(header, { maxPixels: 19999999 }), {
            message: '5000 x 4000 is over the limit of 19999999 pixels (the maxPixels option raises it)',
        });
        assert.throws(() => qg3.decode(header, { maxPixels: 20000000 }), { message: 'pixel data ends early: 40000000 bytes missing' });
        assert.equal(qg3.DEFAULT_MAX_PIXELS, 178956970);
    });
});

describe('decodeBlob', () => {
    test('reads a Blob in chunks into the same pixels, saying how far it is', async () => {
        for (const file of [sample, scrambled(2100, 2100, 4)]) {
            // A Blob of many parts gives many chunks.
            const parts = [];
            for (let at = 0; at < file.length; at += 100003) {
                parts.push(file.subarray(at, at + 100003));
            }
            const seen = [];
            const picture = await qg3.decodeBlob(new Blob(parts), { onProgress: (f) => seen.push(f) });
            assert.deepEqual(new Uint8Array(picture.data.buffer, picture.data.byteOffset, picture.data.length), widened(file));
            assert.ok(seen.length >= 1 && seen.at(-1) === 1, `progress ${seen}`);
            assert.deepEqual(seen, [...seen].sort((a, b) => a - b));
        }
    });

    test('says why a Blob does not decode', async () => {
        await assert.rejects(qg3.decodeBlob(new Blob([sample.subarray(0, 1000)])), {
            message: `pixel data ends early: ${sample.length - 1000} bytes missing`,
        });
        await assert.rejects(qg3.decodeBlob(new Blob(['QG'])), {
            message: 'not a QG3 picture: 2 bytes, shorter than the 16-byte header',
        });
    });
});

describe('encode', () => {
    test('writes the bytes qg3 encode writes, each channel rounded, alpha not read', () => {
        // Every 8-bit value in every channel, and a few hundred mixtures.
        const width = 256;
        const height = 256;
        const data = new Uint8ClampedArray(4 * width * height);
        for (let y = 0; y < height; y++) {
            for (let x = 0; x < width; x++) {
                data.set([x, y, (7 * x + 3 * y) & 255, x ^ y], 4 * (y * width + x));
            }
        }
        const ours = qg3.encode({ width, height, data });
        withScratch((dir) => assert.deepEqual(ours, qg3Encode(width, height, data, dir)));
    });

    test('gives back the file that decoded, from a Uint8ClampedArray or a Uint8Array', () => {
        for (const file of [sample, everyPixel(), scrambled(2100, 2100, 6)]) {
            const picture = qg3.decode(file);
            assert.deepEqual(qg3.encode(picture), file);
            assert.deepEqual(qg3.encode({ ...picture, data: new Uint8Array(picture.data) }), file);
        }
    });

    test('refuses what is no picture', () => {
        const rgba = new Uint8Array(4 * 6);
        const table = [
            [{ width: 3, height: 2, data: rgba.subarray(1) }, /24 bytes of RGBA/],
            [{ width: 3, height: 2, data: new Uint16Array(12) }, /24 bytes of RGBA/],
            [{ width: 0, height: 2, data: new Uint8Array(0) }, /width must be a whole number/],
            [{ width: 3, height: 2.5, data: rgba }, /height must be a whole number/],
            [{ width: '3', height: 2, data: rgba }, /width must be a whole number/],
            [undefined, /width must be a whole number/],
        ];
        for (const [picture, message] of table) {
            assert.throws(() => qg3.encode(picture), { name: 'TypeError', message });
        }
    });
});

describe('the hostile table', () => {
    test('each file gives qg3 decode\'s reason, or the pixels qg3 gives', () => {
        withScratch((dir) => {
            const cases = hostileInputs(path.join(dir, 'table'));
            for (const c of cases) {
                const file = new Uint8Array(readFileSync(c.path));
                const reason = qg3Reason(c.path, dir);
                if (reason === null) {
                    assert.equal(c.answer, 0, c.name);
                    assert.deepEqual(new Uint8Array(qg3.decode(file).data), widened(file), c.name);
                    continue;
                }
                // The pixel limit's hint names the option each one has.
                const expected = reason.replace('(--max-pixels raises it)', '(the maxPixels option raises it)');
                assert.throws(() => qg3.decode(file), { message: expected }, c.name);
                if (reason.startsWith('not a QG3 picture')) {
                    assert.throws(() => qg3.info(file), { message: expected }, c.name);
                } else {
                    const view = new DataView(file.buffer, file.byteOffset);
                    assert.deepEqual(qg3.info(file), { width: view.getUint32(8, true), height: view.getUint32(12, true) }, c.name);
                }
            }
        });
    });
});

describe('the tarball', () => {
    test('installs with npm from the file alone and works by its name, with its declarations', () => {
        const tarball = program('NELVO_TARBALL');
        withScratch((dir) => {
            writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
            // A tarball without dependencies needs no registry.
            execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: dir, stdio: 'pipe' });
            const installed = JSON.parse(readFileSync(path.join(dir, 'node_modules/nelvo-qg3/package.json'), 'utf8'));
            assert.equal(installed.version, readFileSync(program('NELVO_RELEASE_FILE'), 'utf8').trim());

            writeFileSync(
                path.join(dir, 'use.ts'),
                `import { decode, encode, info, decodeBlob, DEFAULT_MAX_PIXELS, type Picture } from 'nelvo-qg3';
declare const bytes: Uint8Array;
const size: { width: number; height: number } = info(bytes);
const picture: Picture = decode(bytes.buffer, { maxPixels: DEFAULT_MAX_PIXELS });
const file = encode(new ImageData(picture.data, picture.width, picture.height));
const later: Promise<Picture> = decodeBlob(new Blob([file]), { onProgress: (f: number) => f });
// @ts-expect-error: encode takes pixels, not a file
encode(bytes);
export { size, later };
`,
            );
            const tsc = path.join(path.dirname(new URL(import.meta.url).pathname), '../node_modules/typescript/bin/tsc');
            execFileSync(
                process.execPath,
                [tsc, '--noEmit', '--strict', '--module', 'nodenext', '--target', 'es2022', '--lib', 'es2022,dom', 'use.ts'],
                { cwd: dir, stdio: 'pipe' },
            );
            const run = `import { decode } from 'nelvo-qg3';
import { readFileSync } from 'node:fs';
const p = decode(readFileSync(${JSON.stringify(SAMPLE)}));
console.log(p.width, p.height, p.data[4 * 256], p.data[3]);`;
            const out = execFileSync(process.execPath, ['--input-type=module', '-e', run], { cwd: dir, encoding: 'utf8' });
            assert.equal(out, `257 171 ${widened(sample)[4 * 256]} 255\n`);
        });
    });
});
