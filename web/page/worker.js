// Decoding and converting, off the page's thread so that a large picture
// never stops it: a QG3 file is read in chunks straight into the codec's
// memory, saying how far it is; any other picture is decoded by the browser
// and rounded to QG3. Each answer is an ImageBitmap, handed over uncopied.
import { decode, decodeBlob, encode } from './qg3/browser.js';

// The name decides for a .qg3 file, so that a damaged one gets its own
// reason; otherwise the first bytes do.
async function isQg3(file) {
    if (/\.qg3$/i.test(file.name)) {
        return true;
    }
    const head = new Uint8Array(await file.slice(0, 2).arrayBuffer());
    return head[0] === 0x51 && head[1] === 0x47; // "QG"
}

async function openQg3(id, file) {
    const picture = await decodeBlob(file, { onProgress: (progress) => self.postMessage({ id, progress }) });
    const bitmap = await createImageBitmap(new ImageData(picture.data, picture.width, picture.height));
    self.postMessage({ id, width: picture.width, height: picture.height, bitmap }, [bitmap]);
}

// The picture as the browser decodes it, without colour management, so that
// its values are the file's own; then as QG3 holds it.
async function convert(id, file) {
    let source;
    try {
        source = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch {
        throw new Error('not a QG3, PNG, JPEG or WebP picture this browser reads');
    }
    const { width, height } = source;
    const context = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    context.drawImage(source, 0, 0);
    source.close();
    const qg3 = encode(context.getImageData(0, 0, width, height));
    const held = decode(qg3);
    const bitmap = await createImageBitmap(new ImageData(held.data, width, height));
    self.postMessage({ id, width, height, bitmap, qg3 }, [bitmap, qg3.buffer]);
}

self.addEventListener('message', async ({ data: { id, file } }) => {
    try {
        await ((await isQg3(file)) ? openQg3(id, file) : convert(id, file));
    } catch (error) {
        // The page has no option to raise the pixel limit with.
        self.postMessage({ id, error: error.message.replace(' (the maxPixels option raises it)', '') });
    }
});
self.postMessage({ ready: true });
