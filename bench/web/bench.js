// The cases the browser benchmark times in one page, taking turns round by
// round so that a busy machine slows each of them alike: the package's
// decode of a QG3 file, Chromium's createImageBitmap of the same pixels as a
// PNG (alone, and with the pixels read back, which is what decode gives),
// and plain copies of the file's bytes and of the decoded pixels. run.js
// starts it and prints what it finds in window.results.
import { decode } from './qg3/browser.js';

const params = new URLSearchParams(location.search);
const rounds = Number(params.get('rounds') ?? 15);
const picture = params.get('picture');

async function bytesOf(name) {
    return new Uint8Array(await (await fetch(name)).arrayBuffer());
}

const qg3 = await bytesOf(`${picture}.qg3`);
const png = new Blob([await bytesOf(`${picture}.png`)], { type: 'image/png' });
const { width, height, data } = decode(qg3);

// One pass of each case; the work's result is checked so that nothing is
// optimised away.
const cases = {
    'decode (package)': () => {
        const p = decode(qg3);
        return p.data[p.data.length - 4] === data[data.length - 4];
    },
    'createImageBitmap (PNG)': async () => {
        const bitmap = await createImageBitmap(png);
        const ok = bitmap.width === width;
        bitmap.close();
        return ok;
    },
    'createImageBitmap (PNG) + getImageData': async () => {
        const bitmap = await createImageBitmap(png);
        const context = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
        context.drawImage(bitmap, 0, 0);
        bitmap.close();
        const pixels = context.getImageData(0, 0, width, height).data;
        return pixels[pixels.length - 4] === data[data.length - 4];
    },
    'copy of the QG3 file': () => qg3.slice()[qg3.length - 1] === qg3[qg3.length - 1],
    'copy of the decoded pixels': () => data.slice()[data.length - 1] === 255,
};

const times = Object.fromEntries(Object.keys(cases).map((name) => [name, []]));
for (let round = -1; round < rounds; round++) {
    for (const [name, run] of Object.entries(cases)) {
        const start = performance.now();
        if (!(await run())) {
            throw new Error(`${name} gave the wrong pixels`);
        }
        if (round >= 0) {
            times[name].push(performance.now() - start); // round -1 warms up
        }
    }
}

const median = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};
window.results = {
    picture,
    width,
    height,
    qg3Bytes: qg3.length,
    pngBytes: png.size,
    rounds,
    medians: Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)])),
};
