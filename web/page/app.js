// The page: files come in through the Open button or a drop, each goes to
// the worker (worker.js), which decodes and converts off the main thread,
// and each comes back as a card with its picture, its size and a Save
// button, or with the reason it could not be opened.

const status = document.getElementById('status');
const list = document.getElementById('pictures');
const openButton = document.getElementById('open');
const input = document.getElementById('files');

const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
const waiting = new Map(); // id → the card's handlers
let nextId = 1;

worker.addEventListener('message', ({ data }) => {
    if (data.ready) {
        ready('worker');
        return;
    }
    const card = waiting.get(data.id);
    if (data.progress !== undefined) {
        card.progress(data.progress);
        return;
    }
    waiting.delete(data.id);
    if (data.error !== undefined) {
        card.fail(data.error);
    } else {
        card.show(data);
    }
});
worker.addEventListener('error', (event) => {
    status.textContent = `The decoder did not start: ${event.message ?? 'this browser cannot run it'}.`;
});

// The page is ready once the worker has its codec and, where the browser
// has service workers, every file is kept for offline use: after that,
// nothing is fetched.
const pending = new Set(['worker', 'offline']);
function ready(what) {
    pending.delete(what);
    if (pending.size === 0) {
        openButton.disabled = false;
        status.textContent = 'Ready. Nothing you open leaves this device.';
        document.documentElement.dataset.ready = 'yes';
    }
}
if ('serviceWorker' in navigator) {
    // The browser looks for a newer sw.js now, while the page loads, and
    // not later while it is in use.
    navigator.serviceWorker
        .register('sw.js')
        .then(() => navigator.serviceWorker.ready)
        .then((registration) => registration.update())
        .then(() => ready('offline'))
        .catch(() => ready('offline')); // still works, only not offline
} else {
    ready('offline');
}

openButton.addEventListener('click', () => input.click());
input.addEventListener('change', () => {
    openAll(input.files);
    input.value = '';
});
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    openAll(event.dataTransfer.files);
});

function openAll(files) {
    for (const file of files) {
        open(file);
    }
}

function element(tag, properties = {}, ...children) {
    const e = Object.assign(document.createElement(tag), properties);
    e.append(...children);
    return e;
}

function open(file) {
    const id = nextId++;
    const heading = element('h2', { id: `picture-${id}` }, file.name);
    const facts = element('p', { className: 'facts' }, 'Opening…');
    const bar = element('progress', { max: 1, value: 0 });
    bar.setAttribute('aria-labelledby', heading.id);
    const article = element('article', {}, heading, facts, bar);
    article.setAttribute('aria-labelledby', heading.id);
    list.append(element('li', {}, article));
    status.textContent = `Opening ${file.name}…`;

    waiting.set(id, {
        progress(fraction) {
            bar.value = fraction;
            facts.textContent = `Reading… ${Math.floor(100 * fraction)} %`;
        },
        fail(reason) {
            bar.remove();
            facts.remove();
            article.classList.add('failed');
            article.append(element('p', { className: 'error', role: 'alert' }, `Not opened: ${reason}.`));
            status.textContent = `${file.name} was not opened.`;
        },
        show({ width, height, bitmap, qg3 }) {
            bar.remove();
            const canvas = element('canvas', { width, height });
            canvas.getContext('2d').drawImage(bitmap, 0, 0);
            bitmap.close();
            canvas.setAttribute('role', 'img');
            const what = qg3 ? 'as QG3 will hold it' : 'QG3 picture';
            canvas.setAttribute('aria-label', `${file.name}, ${width} by ${height} pixels, ${what}`);
            // The frame scrolls a picture larger than the screen; by
            // keyboard too, once it has the focus.
            const frame = element('div', { className: 'frame', tabIndex: 0 }, canvas);
            frame.setAttribute('aria-label', `${file.name}, scrollable`);
            facts.textContent = `${width} × ${height} pixels, ${what}`;
            const save = qg3
                ? element('button', { type: 'button' }, 'Save as QG3')
                : element('button', { type: 'button' }, 'Save as PNG');
            save.addEventListener('click', () =>
                qg3 ? saveFile(new Blob([qg3], { type: 'image/x-qg3' }), rename(file.name, '.qg3')) : savePng(canvas, file.name),
            );
            article.append(frame, element('p', { className: 'actions' }, save));
            status.textContent = `Opened ${file.name}: ${width} × ${height} pixels.`;
        },
    });
    worker.postMessage({ id, file });
}

function rename(name, extension) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + extension;
}

function savePng(canvas, name) {
    canvas.toBlob((blob) => {
        if (blob === null) {
            status.textContent = `${name} could not be saved: the browser would not make a PNG of this size.`;
        } else {
            saveFile(blob, rename(name, '.png'));
        }
    }, 'image/png');
}

function saveFile(blob, name) {
    const link = element('a', { href: URL.createObjectURL(blob), download: name });
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    status.textContent = `Saved ${name}.`;
}
