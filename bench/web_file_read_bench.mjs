// How fast Chromium hands a File's bytes to a worker, by each way the
// worker may read it: Blob.arrayBuffer of slices (of several sizes, several
// in flight), file.stream(), and FileReaderSync. (A BYOB reader of
// file.stream() ended the page here.)
// usage: bench/web_file_read_bench.mjs [--mib N] [--rounds N]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch } from "../tests/web/harness.mjs";

const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const mib = option("--mib", 169);
const rounds = option("--rounds", 5);

const workerSource = `
const ways = {
    async slices(file, { slice, inFlight }) {
        let sum = 0;
        let at = 0;
        const running = new Set();
        while (at < file.size || running.size > 0) {
            while (at < file.size && running.size < inFlight) {
                const read = file.slice(at, Math.min(file.size, at + slice)).arrayBuffer().then((buffer) => {
                    sum += new Uint8Array(buffer)[0];
                    running.delete(read);
                });
                running.add(read);
                at += slice;
            }
            await Promise.race(running);
        }
        return sum;
    },
    async stream(file) {
        const reader = file.stream().getReader();
        let sum = 0;
        for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            sum += value[0];
        }
        return sum;
    },
    async readerSync(file, { slice }) {
        const reader = new FileReaderSync();
        let sum = 0;
        for (let at = 0; at < file.size; at += slice)
            sum += new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + slice)))[0];
        return sum;
    },
};
onmessage = async ({ data: { file, way, options } }) => {
    const started = performance.now();
    await ways[way](file, options);
    postMessage(performance.now() - started);
};`;

const cases = [
    ["slices", { slice: 16 << 20, inFlight: 4 }],
    ["slices", { slice: 16 << 20, inFlight: 8 }],
    ["slices", { slice: 8 << 20, inFlight: 8 }],
    ["slices", { slice: 4 << 20, inFlight: 8 }],
    ["slices", { slice: 32 << 20, inFlight: 6 }],
    ["slices", { slice: 64 << 20, inFlight: 2 }],
    ["stream", {}],
    ["readerSync", { slice: 4 << 20 }],
    ["readerSync", { slice: 16 << 20 }],
];

const folder = mkdtempSync(join(tmpdir(), "file-read-"));
const path = join(folder, "bytes.bin");
const bytes = Buffer.alloc(mib << 20);
for (let at = 0; at < bytes.length; at += 4096) bytes[at] = at & 255;
writeFileSync(path, bytes);
const browser = await launch();
try {
    const page = await browser.newPage();
    await page.setContent(`<input type="file" id="file"><script>
        const url = URL.createObjectURL(new Blob([${JSON.stringify(workerSource)}], { type: "text/javascript" }));
        const worker = new Worker(url);
        window.measure = (way, options) => new Promise((resolve) => {
            worker.onmessage = ({ data }) => resolve(data);
            worker.postMessage({ file: document.getElementById("file").files[0], way, options });
        });
    </script>`);
    await page.setInputFiles("#file", path);
    for (const [way, options] of cases) {
        const times = [];
        for (let round = 0; round < rounds; ++round) times.push(await page.evaluate(([w, o]) => window.measure(w, o), [way, options]));
        times.sort((a, b) => a - b);
        const median = times[Math.floor(times.length / 2)];
        console.log(`${way.padEnd(10)} ${JSON.stringify(options).padEnd(40)} median ${median.toFixed(1)} ms  best ${times[0].toFixed(1)} ms  ${((mib / 1024) / (median / 1000)).toFixed(2)} GiB/s`);
    }
} finally {
    await browser.close();
    rmSync(folder, { recursive: true, force: true });
}
