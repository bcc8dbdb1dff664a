// The page (NELVO_PAGE names the built folder, dist/web) in Debian's
// Chromium, headless, driven by Playwright and served on 127.0.0.1: the
// pixels it shows and saves, worked out from the files' bytes; its QG3
// against qg3 encode's; the hostile table's reasons against qg3 decode's;
// keyboard, screen-reader roles and a phone-sized screen; a large picture
// read off the page's thread with progress; offline once loaded; and no
// request but to the page's own server, none after it has loaded.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    hostileInputs,
    launchChromium,
    pngFile,
    program,
    qg3Encode,
    qg3EncodeFile,
    qg3File,
    qg3Reason,
    SAMPLE,
    widened,
    withScratch,
} from './kit.js';
import { serve } from '../serve.js';

const sample = new Uint8Array(readFileSync(SAMPLE));

let browser;
let site;
let page;
const outside = []; // requests to anywhere but the page's server
const choosers = []; // file choosers the page opened
let requestsWhenReady;

async function load(target) {
    await target.goto(site.url);
    await target.waitForSelector('html[data-ready="yes"]');
}

// The pixels a card's picture shows, as RGBA bytes, read from its canvas.
async function shownPixels(card) {
    const bytes = await card.locator('canvas').evaluate((canvas) => {
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        return Array.from(data);
    });
    return new Uint8Array(bytes);
}

// Opens files through the file input, as the Open button's chooser does,
// waits until each has its card with a picture or a message, and gives the
// first new card's place in the list.
async function openFiles(files) {
    const first = await page.locator('article').count();
    await page.setInputFiles('#files', files);
    await page.waitForFunction(
        (count) => [...document.querySelectorAll('article')].slice(count).every((a) => a.querySelector('canvas, .error')),
        first,
    );
    return first;
}

function nthCard(i) {
    return page.locator('article').nth(i);
}

describe('the page', () => {
    before(async () => {
        site = await serve(program('NELVO_PAGE'));
        browser = await launchChromium();
        page = await browser.newPage();
        // Listening from the start has Chromium hand every file chooser to
        // Playwright; asked for only when a key is pressed, it may be too
        // late on a busy machine.
        page.on('filechooser', (chooser) => choosers.push(chooser));
        page.on('request', (request) => {
            const url = request.url();
            if (!url.startsWith(site.url) && !url.startsWith('blob:') && !url.startsWith('data:')) {
                outside.push(url);
            }
        });
        await load(page);
        requestsWhenReady = site.requests.length;
    });

    after(async () => {
        await browser?.close();
        await site?.close();
    });

    test('opens the sample and shows every pixel as the file holds it, and its size', async () => {
        const shown = nthCard(await openFiles([SAMPLE]));
        assert.deepEqual(await shownPixels(shown), widened(sample));
        const name = path.basename(SAMPLE);
        await page.getByRole('img', { name: `${name}, 257 by 171 pixels, QG3 picture` }).waitFor();
        assert.match(await shown.locator('.facts').textContent(), /^257 × 171 pixels/);
        await page.screenshot({ path: path.join(program('NELVO_SCREENSHOTS'), 'page.png') });
    });

    test('saves the picture as a PNG of the same pixels, which qg3 encodes back into the file', async () => {
        await withScratch(async (dir) => {
            const [download] = await Promise.all([
                page.waitForEvent('download'),
                nthCard(0).getByRole('button', { name: 'Save as PNG' }).click(),
            ]);
            assert.equal(download.suggestedFilename(), 'sample.png');
            const png = path.join(dir, 'sample.png');
            await download.saveAs(png);
            const pixels = await page.evaluate(async (bytes) => {
                const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)]), { colorSpaceConversion: 'none' });
                const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
                context.drawImage(bitmap, 0, 0);
                return Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
            }, Array.from(readFileSync(png)));
            assert.deepEqual(new Uint8Array(pixels), widened(sample));
            assert.deepEqual(qg3EncodeFile(png, dir), sample);
        });
    });

    test('turns a PNG into the QG3 file qg3 encode writes, and shows it as QG3 holds it', async () => {
        await withScratch(async (dir) => {
            // Every 8-bit value of red and green, and blue mixing both.
            const width = 256;
            const height = 96;
            const rgb = new Uint8Array(3 * width * height);
            const rgba = new Uint8Array(4 * width * height);
            for (let y = 0; y < height; y++) {
                for (let x = 0; x < width; x++) {
                    const p = [x, (y * 8 + x) & 255, (7 * x + 3 * y) & 255];
                    rgb.set(p, 3 * (y * width + x));
                    rgba.set([...p, 255], 4 * (y * width + x));
                }
            }
            const png = path.join(dir, 'ramp.png');
            writeFileSync(png, pngFile(width, height, rgb));
            const expected = qg3Encode(width, height, rgba, dir);

            const shown = nthCard(await openFiles([png]));
            assert.deepEqual(await shownPixels(shown), widened(expected));
            await page.getByRole('img', { name: 'ramp.png, 256 by 96 pixels, as QG3 will hold it' }).waitFor();
            const [download] = await Promise.all([
                page.waitForEvent('download'),
                shown.getByRole('button', { name: 'Save as QG3' }).click(),
            ]);
            assert.equal(download.suggestedFilename(), 'ramp.qg3');
            await download.saveAs(path.join(dir, 'saved.qg3'));
            assert.deepEqual(new Uint8Array(readFileSync(path.join(dir, 'saved.qg3'))), expected);
        });
    });

    test('shows qg3\'s reason for each file of the hostile table, and the next file still opens', async () => {
        await withScratch(async (dir) => {
            const cases = hostileInputs(path.join(dir, 'table'));
            const first = await openFiles([...cases.map((c) => c.path), SAMPLE]);
            for (const [i, c] of cases.entries()) {
                const shown = nthCard(first + i);
                const reason = qg3Reason(c.path, dir);
                if (reason === null) {
                    assert.deepEqual(await shownPixels(shown), widened(new Uint8Array(readFileSync(c.path))), c.name);
                } else {
                    const expected = reason.replace(' (--max-pixels raises it)', '');
                    assert.equal(await shown.getByRole('alert').textContent(), `Not opened: ${expected}.`, c.name);
                }
            }
            assert.deepEqual(await shownPixels(nthCard(first + cases.length)), widened(sample));
        });
    });

    test('reads a large picture off the page\'s thread, showing its progress', async () => {
        await withScratch(async (dir) => {
            const width = 4096;
            const height = 2048;
            const pixels = new Uint16Array(width * height);
            for (let i = 0; i < pixels.length; i++) {
                pixels[i] = (i * 40503) & 0xffff;
            }
            const file = qg3File(width, height, pixels);
            const big = path.join(dir, 'large.qg3');
            writeFileSync(big, file);
            // Every value the progress bar takes: values between 0 and 1
            // reach the page while the worker is still reading.
            await page.evaluate(() => {
                window.progressSeen = [];
                new MutationObserver(() => {
                    for (const bar of document.querySelectorAll('progress')) {
                        window.progressSeen.push(bar.value);
                    }
                }).observe(document.body, { subtree: true, attributes: true, childList: true });
            });
            const shown = nthCard(await openFiles([big]));
            const seen = await page.evaluate(() => window.progressSeen);
            assert.ok(seen.filter((v) => v > 0 && v < 1).length >= 2, `progress seen: ${seen}`);
            const digest = await shown.locator('canvas').evaluate(async (canvas) => {
                const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
                return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', data)));
            });
            assert.deepEqual(Buffer.from(digest), createHash('sha256').update(widened(file)).digest());
        });
    });

    test('is used by keyboard and named for screen readers', async () => {
        // Tab goes on from where a click leaves it: from the top.
        await page.getByRole('heading', { level: 1 }).click();
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'open');
        await page.keyboard.press('Enter');
        for (let tries = 0; tries < 300 && choosers.length === 0; tries++) {
            await page.waitForTimeout(100);
        }
        assert.equal(choosers.length, 1);
        assert.ok(choosers[0].isMultiple());
        await page.getByRole('status').waitFor();
        await page.getByRole('list', { name: 'Opened pictures' }).waitFor();
        await page.getByRole('heading', { name: 'QG3 pictures', level: 1 }).waitFor();
    });

    test('asked nothing of any server but its own, and nothing after it had loaded', () => {
        assert.deepEqual(outside, []);
        // Chromium itself may look again for a newer sw.js (seen here while
        // a large picture was shown); the page asks for nothing.
        assert.deepEqual(
            site.requests.slice(requestsWhenReady).filter((url) => url !== '/sw.js'),
            [],
        );
    });

    test('fits a phone-sized screen, scrolling a large picture within its frame', async () => {
        const phone = await browser.newPage({ viewport: { width: 360, height: 640 }, isMobile: true, hasTouch: true });
        try {
            await load(phone);
            await withScratch(async (dir) => {
                const wide = path.join(dir, 'wide.qg3');
                writeFileSync(wide, qg3File(800, 40, Array.from({ length: 32000 }, (_, i) => i)));
                await phone.setInputFiles('#files', [wide]);
                await phone.waitForSelector('article canvas');
            });
            const sizes = await phone.evaluate(() => ({
                page: document.documentElement.scrollWidth,
                screen: window.innerWidth,
                frame: document.querySelector('.frame').clientWidth,
                canvas: document.querySelector('canvas').width,
            }));
            assert.ok(sizes.page <= sizes.screen, JSON.stringify(sizes));
            assert.ok(sizes.frame < sizes.canvas, JSON.stringify(sizes));
            await phone.screenshot({ path: path.join(program('NELVO_SCREENSHOTS'), 'phone.png') });
        } finally {
            await phone.close();
        }
    });

    test('opens pictures offline once it has loaded', async () => {
        await site.close();
        await page.reload();
        await page.waitForSelector('html[data-ready="yes"]');
        const shown = nthCard(await openFiles([SAMPLE]));
        assert.deepEqual(await shownPixels(shown), widened(sample));
    });
});
