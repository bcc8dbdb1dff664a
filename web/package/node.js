// The package in Node: the module is read from beside this file and compiled
// once, when the package is first imported.
import { readFileSync } from 'node:fs';
import { createCodec } from './qg3.js';

export { DEFAULT_MAX_PIXELS } from './qg3.js';
export const { info, decode, decodeBlob, encode } = createCodec(
    new WebAssembly.Module(readFileSync(new URL('./qg3.wasm', import.meta.url))),
);
