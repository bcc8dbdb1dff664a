// The package in browsers and their workers: the module is fetched from
// beside this file and compiled once, before the package's first use (a
// top-level await). new URL(..., import.meta.url) is the form bundlers
// recognise and copy the file for.
import { createCodec } from './qg3.js';

export { DEFAULT_MAX_PIXELS } from './qg3.js';

const url = new URL('./qg3.wasm', import.meta.url);
const response = await fetch(url);
if (!response.ok) {
    throw new Error(`cannot load ${url}: ${response.status} ${response.statusText}`);
}
// From the bytes rather than the stream: this works whatever type a static
// server gives the file.
export const { info, decode, decodeBlob, encode } = createCodec(await WebAssembly.compile(await response.arrayBuffer()));
