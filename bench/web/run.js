// The browser benchmark (scripts/web-bench.sh): serves bench.html with the
// package and the pictures from FOLDER on 127.0.0.1 (NAME.qg3 and NAME.png
// for each NAME), runs it in Debian's Chromium, headless, once a picture,
// and prints the medians and the ratios measured side by side in each run.
//
//   node bench/web/run.js FOLDER ROUNDS NAME...
import { launchChromium } from '../../web/test/kit.js';
import { serve } from '../../web/serve.js';

const [folder, rounds, ...pictures] = process.argv.slice(2);
const site = await serve(folder);
const browser = await launchChromium();
try {
    for (const picture of pictures) {
        await run(picture);
    }
} finally {
    await browser.close();
    await site.close();
}

async function run(picture) {
    const page = await browser.newPage();
    page.on('pageerror', (error) => {
        console.error(`the benchmark page failed: ${error.message}`);
        process.exitCode = 1;
    });
    await page.goto(`${site.url}bench.html?rounds=${rounds}&picture=${picture}`);
    await page.waitForFunction(() => window.results, null, { timeout: 600000 });
    const r = await page.evaluate(() => window.results);
    const m = r.medians;
    const mib = (bytes) => (bytes / 1048576).toFixed(1);
    console.log(`\n=== ${picture}, ${r.width} x ${r.height}: QG3 ${mib(r.qg3Bytes)} MiB, PNG ${mib(r.pngBytes)} MiB; ` +
                `median of ${r.rounds} rounds, cases taking turns (${await browser.version()})`);
    console.log('');
    for (const [name, ms] of Object.entries(m)) {
        console.log(`${name.padEnd(42)} ${ms.toFixed(1).padStart(8)} ms`);
    }
    const decode = m['decode (package)'];
    const ratio = (over, goal) => {
        const value = decode / m[over];
        const verdict = goal === undefined ? '' : value <= goal ? `  goal <= ${goal}: met` : `  goal <= ${goal}: MISSED`;
        return `${value.toFixed(2)}${verdict}`;
    };
    console.log('');
    console.log('## ratios: decode (package) against');
    console.log(`createImageBitmap (PNG)                    ${ratio('createImageBitmap (PNG)', 0.5)}`);
    console.log(`createImageBitmap (PNG) + getImageData     ${ratio('createImageBitmap (PNG) + getImageData')}`);
    console.log(`copy of the QG3 file                       ${ratio('copy of the QG3 file', 2)}`);
    console.log(`copy of the decoded pixels                 ${ratio('copy of the decoded pixels')}`);
    await page.close();
}
