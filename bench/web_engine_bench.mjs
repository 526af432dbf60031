#!/usr/bin/env node
// The page's engine in Node beside the native tools, in one run, on the
// archive of 100,000 small entries (a tenth pictures) the engine test makes:
// open and listing against `zelpine-host list --json`, an unpack into a sink
// against `zelpine-pack unpack` into a folder, an edit session and its
// unchanged rebuild against `zelpine-pack repack` of that folder. Medians
// of --runs runs each; the ratios are what the page must keep within 3x.
//
//   node bench/web_engine_bench.mjs --engine build/web/module/zelpine_engine.js \
//       --bin build/native/bin [--work build/web-engine-bench] [--runs 5]
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);

function option(name, fallback) {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const enginePath = path.resolve(option("engine", path.join(root, "build/web/module/zelpine_engine.js")));
const bin = path.resolve(option("bin", path.join(root, "build/native/bin")));
const work = path.resolve(option("work", path.join(root, "build/web-engine-bench")));
const runs = Number(option("runs", "5"));

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function seconds(work) {
    const started = process.hrtime.bigint();
    work();
    return Number(process.hrtime.bigint() - started) / 1e9;
}

function tool(program, args) {
    const done = spawnSync(path.join(bin, program), args, { cwd: work, maxBuffer: 1 << 30 });
    if (done.status !== 0)
        throw new Error(`${program} ${args.join(" ")}: status ${done.status}: ${done.stderr}`);
    return done;
}

function fileSource(file) {
    const descriptor = fs.openSync(file, "r");
    const size = fs.fstatSync(descriptor).size;
    return {
        size,
        read(offset, length) {
            const bytes = new Uint8Array(length);
            const got = fs.readSync(descriptor, bytes, 0, length, offset);
            return got === length ? bytes : bytes.subarray(0, got);
        },
        close() { fs.closeSync(descriptor); },
    };
}

function check(condition, message) {
    if (!condition)
        throw new Error(message);
}

async function main() {
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });
    const made = spawnSync(path.join(root, "tests/web/make_archives.py"), ["--bin", bin, "--out", work], { stdio: "inherit" });
    check(made.status === 0, "make_archives.py failed");
    const archiveFile = path.join(work, "many.dat");
    const original = fs.readFileSync(archiveFile);
    const engine = await createRequire(import.meta.url)(enginePath)();
    const source = fileSource(archiveFile);
    const timings = { list: [], hostList: [], unpack: [], packUnpack: [], rebuild: [], packRepack: [] };
    let entries = 0;
    for (let run = 0; run < runs; ++run) {
        timings.hostList.push(seconds(() => tool("zelpine-host", ["list", "--codepage", "1252", "--json", "many.dat"])));
        timings.list.push(seconds(() => {
            const opened = engine.openArchive(source, { codePage: 1252, name: "many.dat" });
            check(opened.ok, opened.message);
            check(opened.archive.listingJson().length > 0, "an empty listing");
            entries = opened.archive.count();
            opened.archive.close();
        }));

        const folder = path.join(work, "unpacked");
        fs.rmSync(folder, { recursive: true, force: true });
        timings.packUnpack.push(seconds(() => tool("zelpine-pack", ["unpack", "many.dat", "unpacked"])));
        let files = 0;
        timings.unpack.push(seconds(() => {
            const archive = engine.openArchive(source, { codePage: 1252, name: "many.dat" }).archive;
            const result = archive.unpack({}, {
                file() { files += 1; },
                filePart(relative, bytes, last) { files += last ? 1 : 0; },
                cancelled: () => false,
            });
            check(result.ok, JSON.stringify(result.messages));
            archive.close();
        }));
        check(files === entries + 2, `the engine's unpack handed over ${files} files for ${entries} entries`);

        fs.rmSync(path.join(work, "repacked.dat"), { force: true });
        timings.packRepack.push(seconds(() => tool("zelpine-pack", ["repack", "unpacked", "repacked.dat"])));
        check(original.equals(fs.readFileSync(path.join(work, "repacked.dat"))), "zelpine-pack repack changed the archive");
        fs.rmSync(folder, { recursive: true, force: true });
        let rebuiltBytes = [];
        timings.rebuild.push(seconds(() => {
            const archive = engine.openArchive(source, { codePage: 1252, name: "many.dat" }).archive;
            const session = archive.editSession({});
            check(session.opened.ok, JSON.stringify(session.opened.messages));
            rebuiltBytes = [];
            const rebuilt = session.rebuild({}, { write(bytes) { rebuiltBytes.push(Buffer.from(bytes)); } });
            check(rebuilt.ok, JSON.stringify(rebuilt.messages));
            archive.close();
        }));
        check(original.equals(Buffer.concat(rebuiltBytes)), "the engine's unchanged rebuild is not the original");
    }
    source.close();
    const rows = [
        ["open and listingJson", "zelpine-host list --json", timings.list, timings.hostList],
        ["unpack into a sink", "zelpine-pack unpack", timings.unpack, timings.packUnpack],
        ["edit session and rebuild", "zelpine-pack repack", timings.rebuild, timings.packRepack],
    ];
    console.log(`many.dat: ${entries} entries, ${original.length} bytes; ${runs} runs, medians; ` +
                `load average ${os.loadavg().map((load) => load.toFixed(2)).join(" ")}; ` +
                `WebAssembly memory ${(engine.HEAP8.length / (1 << 20)).toFixed(1)} MiB at the end`);
    for (const [what, native, engineTimes, nativeTimes] of rows) {
        const ours = median(engineTimes);
        const theirs = median(nativeTimes);
        console.log(`${what.padEnd(26)} ${ours.toFixed(3)} s   ${native.padEnd(25)} ${theirs.toFixed(3)} s   ` +
                    `${(ours / theirs).toFixed(2)}x (goal 3x)`);
    }
    fs.rmSync(work, { recursive: true, force: true });
}

main().catch((error) => {
    console.error(error.stack);
    process.exit(1);
});
