// A static file server on 127.0.0.1 for the page (dist/web): what
// scripts/web-serve.sh runs for a user, and what the page's tests and the
// benchmark load it from, recording each request.
//
//   node web/serve.js FOLDER [PORT]
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.qg3': 'image/x-qg3',
};

// Serves `folder` on 127.0.0.1 at `port` (0: any free one). Resolves to the
// page's address, the list of paths requested so far, and close().
export function serve(folder, port = 0) {
    const root = path.resolve(folder);
    const requests = [];
    const server = createServer((request, response) => {
        requests.push(request.url);
        const wanted = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        let file = path.join(root, wanted);
        if (!file.startsWith(root + path.sep) && file !== root) {
            response.writeHead(403).end();
            return;
        }
        try {
            if (statSync(file).isDirectory()) {
                file = path.join(file, 'index.html');
            }
            const size = statSync(file).size;
            response.writeHead(200, {
                'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
                'Content-Length': size,
                'Cache-Control': 'no-cache',
            });
            createReadStream(file).pipe(response);
        } catch {
            response.writeHead(404).end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
            resolve({
                url: `http://127.0.0.1:${server.address().port}/`,
                requests,
                close: () => new Promise((done) => server.close(done)),
            });
        });
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const [folder, port = '8080'] = process.argv.slice(2);
    if (!folder) {
        console.error('usage: node web/serve.js FOLDER [PORT]');
        process.exit(2);
    }
    const site = await serve(folder, Number(port));
    console.log(`Serving ${path.resolve(folder)} at ${site.url} (only to this machine); Ctrl+C stops.`);
}
