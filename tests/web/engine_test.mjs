// The page's engine (build/web/module/zelpine_engine.js) against the native
// tools on a table of archives: its listing is `zelpine-host list --json`,
// its delivered bytes what `zelpine-host extract` writes, its unpack
// `zelpine-pack unpack`'s folder, its rebuild `zelpine-pack repack`'s
// archive and words, with and without edits. Then the memory the engine
// holds for an archive of many entries.
//
//   node engine_test.mjs --engine JS --bin NATIVE_BIN --work DIR
//
// Exit status 0 when every check holds; each failure is printed.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

function option(name) {
    const at = process.argv.indexOf(name);
    if (at < 0 || at + 1 >= process.argv.length)
        throw new Error(`usage: node engine_test.mjs --engine JS --bin NATIVE_BIN --work DIR (missing ${name})`);
    return path.resolve(process.argv[at + 1]);
}

const enginePath = option("--engine");
const bin = option("--bin");
const work = option("--work");

const failures = [];
function expect(condition, message) {
    if (!condition)
        failures.push(message);
    return condition;
}

function run(program, args, cwd) {
    const result = spawnSync(path.join(bin, program), args, { cwd, maxBuffer: 1 << 30 });
    if (result.error)
        throw result.error;
    return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

// The lines a tool wrote, without its name before each error.
function lines(bytes, prefix) {
    return bytes.toString("utf8").split("\n").filter((line) => line !== "")
        .map((line) => (prefix && line.startsWith(prefix) ? line.slice(prefix.length) : line));
}
const packLines = (bytes) => lines(bytes, "zelpine-pack: ");

// Every file under a folder by its relative path, '/' between folders.
function tree(folder) {
    const files = new Map();
    const walk = (relative) => {
        for (const entry of fs.readdirSync(path.join(folder, relative), { withFileTypes: true })) {
            const inside = relative === "" ? entry.name : `${relative}/${entry.name}`;
            if (entry.isDirectory())
                walk(inside);
            else
                files.set(inside, fs.readFileSync(path.join(folder, inside)));
        }
    };
    if (fs.existsSync(folder))
        walk("");
    return files;
}

function sameBytes(a, b) {
    return a !== undefined && b !== undefined && Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

function sameList(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
}

// The files an engine call hands its sink, by path, in order.
function gatheringSink() {
    const files = new Map();
    const order = [];
    return {
        files, order,
        file(relative, bytes) {
            order.push(relative);
            files.set(relative, bytes);
        },
        progress() {},
        cancelled() { return false; },
    };
}

function compareTrees(what, theirs, ours) {
    const theirNames = [...theirs.keys()].sort();
    const ourNames = [...ours.keys()].sort();
    if (!expect(sameList(theirNames, ourNames), `${what}: files ${JSON.stringify(ourNames)}, zelpine-pack wrote ${JSON.stringify(theirNames)}`))
        return;
    for (const name of theirNames)
        expect(sameBytes(theirs.get(name), ours.get(name)), `${what}: ${name} differs from zelpine-pack's`);
}

// An unpack into the engine's own ZIP (sink.zip) as the page's download
// makes it, the files given in pieces added after it: the files unzip takes
// out of it, the unpack's answer and the ZIP's count of files.
function unpackIntoZip(engine, archive, options, file) {
    const maker = new engine.ZipMaker();
    const descriptor = fs.openSync(file, "w");
    const write = (pieces) => {
        for (const { offset, bytes } of pieces)
            fs.writeSync(descriptor, bytes, 0, bytes.length, offset);
    };
    maker.begin(0x5a210000);
    const pieced = new Map();
    const result = archive.unpack(options, {
        zip: maker,
        zipOutput: write,
        filePart(relative, bytes) { pieced.set(relative, [...(pieced.get(relative) || []), bytes]); },
    });
    for (const [relative, pieces] of pieced) {
        maker.startFile(relative);
        for (const piece of pieces) {
            maker.addPart(piece);
            write(maker.takeOutput(false));
        }
        maker.endFile();
    }
    maker.finish();
    write(maker.takeOutput(true));
    const count = maker.files();
    maker.delete();
    fs.closeSync(descriptor);
    const folder = `${file}.unzipped`;
    // unzip refuses a ZIP of no files (as the page gives none).
    const unzipped = count === 0 ? { status: 0 } : spawnSync("unzip", ["-q", file, "-d", folder]);
    const files = unzipped.status === 0 ? tree(folder) : new Map([["(unzip failed)", unzipped.stderr]]);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(file);
    return { result, count, files };
}

// A source over a file, read in slices as the page's worker reads a Blob.
function fileSource(file, counter = { reads: 0, most: 0 }) {
    const descriptor = fs.openSync(file, "r");
    const size = fs.fstatSync(descriptor).size;
    return {
        size, counter,
        read(offset, length) {
            counter.reads += 1;
            counter.most = Math.max(counter.most, length);
            const bytes = new Uint8Array(length);
            const got = fs.readSync(descriptor, bytes, 0, length, offset);
            return got === length ? bytes : bytes.subarray(0, got);
        },
        close() { fs.closeSync(descriptor); },
    };
}

async function loadEngine() {
    const create = createRequire(import.meta.url)(enginePath);
    return create();
}

// ---- one archive of the table against the tools -------------------------------

function checkArchive(engine, folder, item) {
    const file = item.file;
    const codePage = ["--codepage", String(item.codePage)];
    const what = `${file} (${item.holds})`;
    const caseFolder = path.join(work, file.replace(/\W/g, "_"));
    fs.mkdirSync(caseFolder, { recursive: true });
    fs.copyFileSync(path.join(folder, file), path.join(caseFolder, file));
    const original = fs.readFileSync(path.join(caseFolder, file));

    const listed = run("zelpine-host", ["list", ...codePage, "--json", file], caseFolder);
    const source = fileSource(path.join(caseFolder, file));
    const opened = engine.openArchive(source, { codePage: item.codePage, name: file });
    if (listed.status !== 0) {
        // Refused: the engine refuses it too, in the words of zelpine-pack's unpack.
        const unpacked = run("zelpine-pack", ["unpack", ...codePage, file, "refused"], caseFolder);
        expect(!opened.ok, `${what}: the host refuses it, the engine opened it`);
        expect(unpacked.status === 1 && sameList([opened.message], packLines(unpacked.stderr)),
            `${what}: the engine says ${JSON.stringify(opened.message)}, zelpine-pack ${JSON.stringify(packLines(unpacked.stderr))}`);
        source.close();
        return { refused: 1, delivered: 0, pictures: 0 };
    }
    if (!expect(opened.ok, `${what}: the host lists it, the engine refuses it: ${opened.message}`)) {
        source.close();
        return;
    }
    const archive = opened.archive;
    expect(archive.listingJson() === listed.stdout.toString("utf8"), `${what}: listingJson is not zelpine-host list --json`);
    const entries = archive.entries(0, archive.count());
    expect(entries.length === archive.count() && entries.every((entry, k) => entry.index === k),
        `${what}: entries(0, count) gives ${entries.length} of ${archive.count()}`);
    expect(archive.entries(archive.count(), 5).length === 0 && archive.entries(0, 1).length === Math.min(1, archive.count()),
        `${what}: entries beyond the end or of a count are not cut to the archive`);

    // Unpack in both picture forms: zelpine-pack's folder, byte for byte, and its words.
    const manifests = {};
    for (const bmp of [false, true]) {
        const name = bmp ? "unpacked-bmp" : "unpacked";
        const theirs = run("zelpine-pack", ["unpack", ...codePage, ...(bmp ? ["--bmp"] : []), file, name], caseFolder);
        const sink = gatheringSink();
        const ours = archive.unpack({ bmp, selected: null, folderName: name }, sink);
        const theirTree = tree(path.join(caseFolder, name));
        compareTrees(`${what}: unpack${bmp ? " --bmp" : ""}`, theirTree, sink.files);
        expect(ours.status === theirs.status, `${what}: unpack status ${ours.status}, zelpine-pack ${theirs.status}`);
        expect(sameList(ours.messages, packLines(theirs.stderr)) && sameList(ours.report, packLines(theirs.stdout)),
            `${what}: unpack says ${JSON.stringify([ours.messages, ours.report])}, zelpine-pack ` +
            `${JSON.stringify([packLines(theirs.stderr), packLines(theirs.stdout)])}`);
        expect(new Set(sink.order).size === sink.order.length, `${what}: a file was handed over twice: ${sink.order}`);
        manifests[name] = JSON.parse(theirTree.get("zelpine-manifest.json").toString("utf8"));
        // A sink that takes files a piece at a time: the same files, each ended once.
        const streamed = gatheringSink();
        const open = new Map();
        const misplaced = [];
        streamed.filePart = (relative, bytes, last) => {
            if (streamed.files.has(relative))
                misplaced.push(relative);
            open.set(relative, [...(open.get(relative) || []), bytes]);
            if (last) {
                streamed.file(relative, Buffer.concat(open.get(relative)));
                open.delete(relative);
            }
        };
        const partly = archive.unpack({ bmp, folderName: name }, streamed);
        compareTrees(`${what}: unpack${bmp ? " --bmp" : ""} into filePart`, theirTree, streamed.files);
        expect(partly.status === theirs.status && open.size === 0 && misplaced.length === 0,
            `${what}: unpack into filePart: status ${partly.status}, unended ${[...open.keys()]}, after their end ${misplaced}`);
        // Into the engine's ZIP, all of it and some entries alone.
        const zipped = unpackIntoZip(engine, archive, { bmp, folderName: name }, path.join(caseFolder, `${name}.zip`));
        compareTrees(`${what}: unpack${bmp ? " --bmp" : ""} into the engine's ZIP`, theirTree, zipped.files);
        expect(zipped.result.status === theirs.status && zipped.count === theirTree.size,
            `${what}: unpack into the engine's ZIP: status ${zipped.result.status}, ${zipped.count} files`);
        // Some entries alone: the same files as the whole unpack's.
        const chosen = entries.filter((entry, k) => k % 2 === 0).map((entry) => entry.index);
        const some = gatheringSink();
        const picked = archive.unpack({ bmp, selected: chosen }, some);
        const expected = new Map(manifests[name].entries.filter((entry, k) => k % 2 === 0 && entry.written !== "missing")
            .map((entry) => [entry.file, theirTree.get(entry.file)]));
        compareTrees(`${what}: unpack of entries ${chosen}${bmp ? " --bmp" : ""}`, expected, some.files);
        const someZipped = unpackIntoZip(engine, archive, { bmp, selected: chosen }, path.join(caseFolder, `${name}-some.zip`));
        compareTrees(`${what}: unpack of entries ${chosen}${bmp ? " --bmp" : ""} into the engine's ZIP`, expected, someZipped.files);
        expect(picked.status === (manifests[name].entries.some((entry, k) => k % 2 === 0 && entry.written === "missing") ? 3 : 0),
            `${what}: unpack of some entries: status ${picked.status}: ${picked.messages}`);
    }

    // Each entry's fields against the manifest zelpine-pack wrote.
    const manifest = manifests.unpacked;
    entries.forEach((entry, k) => {
        const written = manifest.entries[k];
        expect(entry.offset === written.offset && entry.storedSize === written.size,
            `${what}: entry ${k} at ${entry.offset}, ${entry.storedSize} bytes; the manifest says ${written.offset}, ${written.size}`);
        if (written.written !== "missing") {
            expect(entry.path === written.file && archive.entryPath(k) === written.file,
                `${what}: entry ${k}'s path ${entry.path} (entryPath ${archive.entryPath(k)}), unpack wrote ${written.file}`);
            expect(archive.sha256(k) === written.sha256, `${what}: entry ${k}'s SHA-256 is not the manifest's`);
            expect(sameBytes(archive.storedBytes(k).bytes, original.subarray(entry.offset, entry.offset + entry.storedSize)),
                `${what}: entry ${k}'s stored bytes are not the file's`);
        } else {
            expect(!archive.storedBytes(k).ok && archive.sha256(k) === "", `${what}: entry ${k} outside the file was read`);
        }
        expect((entry.kind === "picture") === (written.kind === "image"), `${what}: entry ${k} is ${entry.kind}, the manifest says ${written.kind}`);
    });

    // The columns, in two pieces: the entries' fields, and the folders of
    // the stored names as unpack read them (the manifest's decoded "name",
    // past a drive; a name it cannot decode is left out).
    const half = archive.count() >> 1;
    const columns = [archive.entryColumns(0, half), archive.entryColumns(half, archive.count())];
    const fromColumns = columns.flatMap((piece) => {
        const folders = [];
        for (let f = 0, at = 0; f < piece.folderLengths.length; ++f)
            folders.push(piece.folders.substring(at, at += piece.folderLengths[f]).split("\n").slice(0, -1));
        let at = 0;
        return [...piece.kinds].map((kind, i) => ({
            index: piece.first + i, name: piece.names.substring(at, at += piece.nameLengths[i]), size: piece.sizes[i],
            storedSize: piece.storedSizes[i], offset: piece.offsets[i], kind: ["data", "picture", "text"][kind],
            folders: folders[piece.folderOf[i]],
        }));
    });
    expect(fromColumns.length === entries.length && entries.every((entry, k) => ["index", "name", "size", "storedSize", "offset", "kind"]
        .every((field) => fromColumns[k][field] === entry[field])), `${what}: entryColumns are not entries`);
    fromColumns.forEach((entry, k) => {
        const name = manifest.entries[k].name;
        if (name === undefined)
            return;
        const folders = name.replace(/^.:/, "").split(/[/\\]/).slice(0, -1).filter(Boolean);
        expect(sameList(entry.folders, folders), `${what}: entry ${k}'s folders ${JSON.stringify(entry.folders)}, its name ${name}`);
    });
    expect(archive.entryPath(archive.count()) === "", `${what}: a path for no entry`);

    // What the plug-in delivers: the host's extracted files, for the names
    // that name one file only.
    run("zelpine-host", ["extract", ...codePage, file, "-o", "delivered"], caseFolder);
    const delivered = tree(path.join(caseFolder, "delivered"));
    const folded = new Map();
    for (const entry of entries)
        folded.set(entry.name.toUpperCase(), (folded.get(entry.name.toUpperCase()) || 0) + 1);
    let compared = 0;
    let pictures = 0;
    for (const entry of entries) {
        // (Names the host changes on the way to a file are left to its own tests.)
        if (!/^[A-Za-z0-9._-]+$/.test(entry.name) || folded.get(entry.name.toUpperCase()) !== 1 || /^\.+$/.test(entry.name) ||
            /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\.|$)/i.test(entry.name))
            continue;
        const theirs = delivered.get(entry.name);
        const ours = archive.entryBytes(entry.index);
        compared += 1;
        pictures += entry.kind === "picture" ? 1 : 0;
        expect(ours.ok === (theirs !== undefined) && (!ours.ok || sameBytes(ours.bytes, theirs)),
            `${what}: entryBytes(${entry.index}) (${entry.name}): ${ours.ok ? ours.bytes.length + " bytes" : ours.message}; ` +
            `the host ${theirs === undefined ? "wrote none" : "wrote " + theirs.length}`);
        expect(!ours.ok || ours.bytes.length === entry.size, `${what}: entry ${entry.index}'s delivered size is not its listed size`);
    }
    // Pictures: the indices and palette of the delivered BMP, whole and as a thumbnail.
    for (const entry of entries.filter((e) => e.kind === "picture")) {
        const picture = archive.picture(entry.index, 0);
        const bmp = archive.entryBytes(entry.index);
        if (!expect(picture.ok === bmp.ok, `${what}: picture(${entry.index}) ${picture.ok}, entryBytes ${bmp.ok}`) || !picture.ok)
            continue;
        const view = Buffer.from(bmp.bytes);
        const width = view.readInt32LE(18);
        const height = view.readInt32LE(22);
        const pixels = view.readUInt32LE(10);
        const stride = (width + 3) & ~3;
        let same = picture.width === width && picture.height === Math.abs(height);
        for (let y = 0; same && y < picture.height; ++y) {
            const row = height > 0 ? picture.height - 1 - y : y;
            same = sameBytes(picture.indices.subarray(y * width, (y + 1) * width), view.subarray(pixels + row * stride, pixels + row * stride + width));
        }
        for (let i = 0; same && i < 256; ++i)
            same = picture.palette[i * 4] === view[54 + i * 4 + 2] && picture.palette[i * 4 + 1] === view[54 + i * 4 + 1] &&
                   picture.palette[i * 4 + 2] === view[54 + i * 4] && picture.palette[i * 4 + 3] === 255;
        expect(same, `${what}: picture(${entry.index}) is not the delivered BMP's pixels and palette`);
        const small = archive.picture(entry.index, 5);
        expect(small.ok && Math.max(small.width, small.height) === Math.min(5, Math.max(width, Math.abs(height))) &&
               small.indices.length === small.width * small.height && small.indices[0] === picture.indices[0],
            `${what}: picture(${entry.index}, 5) is ${small.width}x${small.height}`);
    }

    // An unchanged session rebuilds the original, as zelpine-pack repack does.
    const session = archive.editSession({ folderName: "unpacked" });
    const repacked = run("zelpine-pack", ["repack", "unpacked", "again.dat"], caseFolder);
    const rebuilt = session.rebuild({ dryRun: false, outputName: "again.dat" }, {});
    expect(rebuilt.status === repacked.status && sameList(rebuilt.messages, packLines(repacked.stderr)) &&
           sameList(rebuilt.report, packLines(repacked.stdout)),
        `${what}: rebuild says ${JSON.stringify([rebuilt.status, rebuilt.messages, rebuilt.report])}, zelpine-pack ` +
        `${JSON.stringify([repacked.status, packLines(repacked.stderr), packLines(repacked.stdout)])}`);
    expect(rebuilt.ok && sameBytes(rebuilt.bytes, original), `${what}: the unchanged rebuild is not the original`);
    // Streamed to sink.write instead, in pieces.
    const pieces = [];
    const streamed = session.rebuild({ outputName: "again.dat" }, { write(bytes) { pieces.push(bytes); } });
    expect(streamed.ok && streamed.bytes.length === 0 && sameBytes(Buffer.concat(pieces), original),
        `${what}: the rebuild streamed to sink.write is not the original (${JSON.stringify(streamed.messages)})`);
    // Into a sink that has the archive at hand: all but the directory as runs of it.
    const runs = archiveRunSink(original);
    const byRuns = session.rebuild({ outputName: "again.dat" }, runs.sink);
    expect(byRuns.ok && runs.bad.length === 0 && sameBytes(runs.bytes(), original) &&
           (original.length < 4096 || runs.byRuns * 2 > original.length),
        `${what}: the rebuild with runs of the archive is not the original, or took ${runs.byRuns} bytes as runs ` +
        `(${JSON.stringify(byRuns.messages)})`);
    session.close();
    archive.close();
    source.close();
    return { refused: 0, delivered: compared, pictures };
}

// A rebuild's sink that takes runs of the original archive as the page does
// (a slice of its File): the bytes it gathered, and how many came as runs.
function archiveRunSink(original) {
    const taken = { parts: [], byRuns: 0, bad: [] };
    taken.sink = {
        write(bytes) { taken.parts.push(Buffer.from(bytes)); },
        archiveRun({ start, end }) {
            if (!(Number.isInteger(start) && Number.isInteger(end) && start <= end && end <= original.length))
                taken.bad.push([start, end]);
            taken.parts.push(original.subarray(start, end));
            taken.byRuns += end - start;
        },
    };
    taken.bytes = () => Buffer.concat(taken.parts);
    return taken;
}

// ---- edits: the engine's session and zelpine-pack on the same folder ---------

function checkEdits(engine, folder, edits) {
    const caseFolder = path.join(work, "edits");
    fs.mkdirSync(caseFolder, { recursive: true });
    fs.copyFileSync(path.join(folder, "sample.dat"), path.join(caseFolder, "sample.dat"));
    const source = fileSource(path.join(caseFolder, "sample.dat"));
    const archive = engine.openArchive(source, { codePage: 932, name: "sample.dat" }).archive;
    const taken = fs.readFileSync(path.join(folder, edits.taken));
    const refused = fs.readFileSync(path.join(folder, edits.refused));
    const added = Buffer.from("a file the session adds\n");
    const text = Buffer.from("1,2,3\n4,5,6\n");
    let flipped = null;
    let samePicture = null;
    let sameText = null;
    let editedManifest = null;
    let changedKept = null;
    const cases = [
        {
            name: "edited",
            // One picture and one text replaced, one file added, one renamed, one removed.
            folder: (dir) => {
                fs.writeFileSync(path.join(dir, edits.picture), taken);
                fs.writeFileSync(path.join(dir, "notes/numbers.csv"), text);
                fs.mkdirSync(path.join(dir, "extra"), { recursive: true });
                fs.writeFileSync(path.join(dir, "extra/added.txt"), added);
                fs.renameSync(path.join(dir, "notes/empty.txt"), path.join(dir, "notes/renamed.txt"));
                fs.rmSync(path.join(dir, "data/all-bytes.bin"));
            },
            session: (s) => [s.put(edits.picture, new Uint8Array(taken)), s.put("notes/numbers.csv", new Uint8Array(text)),
                             s.put("extra/added.txt", new Uint8Array(added)), s.rename("notes/empty.txt", "notes/renamed.txt"),
                             s.remove("data/all-bytes.bin")],
            status: 0,
        },
        {
            // A file of the same size with one byte changed is changed; a
            // picture and a plain file put back as unpack wrote them are not.
            name: "same-size",
            folder: (dir) => {
                flipped = fs.readFileSync(path.join(dir, "data/all-bytes.bin"));
                flipped[flipped.length >> 1] ^= 0x5a;
                fs.writeFileSync(path.join(dir, "data/all-bytes.bin"), flipped);
                samePicture = fs.readFileSync(path.join(dir, edits.picture));
                sameText = fs.readFileSync(path.join(dir, "notes/numbers.csv"));
            },
            session: (s) => [s.put("data/all-bytes.bin", new Uint8Array(flipped)),
                             s.put(edits.picture, new Uint8Array(samePicture)),
                             s.put("notes/numbers.csv", new Uint8Array(sameText))],
            status: 0,
        },
        {
            // The session's manifest read as a file (moved away and back) is
            // one repack takes as the tool's own.
            name: "manifest-moved",
            folder: () => {},
            session: (s) => [s.rename("zelpine-manifest.json", "moved.json"), s.rename("moved.json", "zelpine-manifest.json")],
            status: 0,
        },
        {
            // A manifest put in is what repack reads, and nothing the session
            // knows of its own files is taken instead: a digest changed there
            // makes the file changed.
            name: "manifest-edited",
            folder: (dir) => {
                const manifest = JSON.parse(fs.readFileSync(path.join(dir, "zelpine-manifest.json"), "utf8"));
                const entry = manifest.entries.find((item) => item.file === "notes/numbers.csv");
                entry.sha256 = "0".repeat(64);
                editedManifest = Buffer.from(JSON.stringify(manifest, null, 1));
                fs.writeFileSync(path.join(dir, "zelpine-manifest.json"), editedManifest);
            },
            session: (s) => [s.put("zelpine-manifest.json", new Uint8Array(editedManifest))],
            status: 0,
        },
        {
            // The kept file moved away and back is the one unpack wrote; one
            // with a byte changed is refused, as repack refuses it.
            name: "kept-moved",
            folder: () => {},
            session: (s) => [s.rename("zelpine-kept.bin", "moved.bin"), s.rename("moved.bin", "zelpine-kept.bin")],
            status: 0,
        },
        {
            name: "kept-changed",
            folder: (dir) => {
                changedKept = fs.readFileSync(path.join(dir, "zelpine-kept.bin"));
                changedKept[changedKept.length >> 1] ^= 0x5a;
                fs.writeFileSync(path.join(dir, "zelpine-kept.bin"), changedKept);
            },
            session: (s) => [s.put("zelpine-kept.bin", new Uint8Array(changedKept))],
            status: 1,
        },
        {
            name: "manifest-removed",
            folder: (dir) => fs.rmSync(path.join(dir, "zelpine-manifest.json")),
            session: (s) => [s.remove("zelpine-manifest.json")],
            status: 1,
        },
        {
            name: "refused",
            folder: (dir) => fs.writeFileSync(path.join(dir, edits.picture), refused),
            session: (s) => [s.put(edits.picture, new Uint8Array(refused))],
            status: 1,
        },
    ];
    for (const edit of cases) {
        const dir = path.join(caseFolder, edit.name);
        expect(run("zelpine-pack", ["unpack", "--codepage", "932", "sample.dat", edit.name], caseFolder).status === 0,
            `edits: zelpine-pack unpack failed`);
        edit.folder(dir);
        const dry = run("zelpine-pack", ["repack", "--dry-run", edit.name, "out.dat"], caseFolder);
        const theirs = run("zelpine-pack", ["repack", edit.name, "out.dat"], caseFolder);
        const session = archive.editSession({ folderName: edit.name });
        const answers = edit.session(session);
        expect(answers.every((answer) => answer.ok), `edits ${edit.name}: ${JSON.stringify(answers)}`);
        const ourDry = session.rebuild({ dryRun: true, outputName: "out.dat" }, {});
        expect(ourDry.status === dry.status && ourDry.bytes.length === 0 &&
               sameList(ourDry.messages, packLines(dry.stderr)) && sameList(ourDry.report, packLines(dry.stdout)),
            `edits ${edit.name}: a dry run says ${JSON.stringify([ourDry.status, ourDry.messages, ourDry.report])}, ` +
            `zelpine-pack ${JSON.stringify([dry.status, packLines(dry.stderr), packLines(dry.stdout)])}`);
        const ours = session.rebuild({ outputName: "out.dat" }, {});
        expect(theirs.status === edit.status && ours.status === theirs.status,
            `edits ${edit.name}: rebuild status ${ours.status}, zelpine-pack ${theirs.status} (expected ${edit.status})`);
        expect(sameList(ours.messages, packLines(theirs.stderr)) && sameList(ours.report, packLines(theirs.stdout)),
            `edits ${edit.name}: rebuild says ${JSON.stringify([ours.messages, ours.report])}, zelpine-pack ` +
            `${JSON.stringify([packLines(theirs.stderr), packLines(theirs.stdout)])}`);
        const runs = archiveRunSink(fs.readFileSync(path.join(caseFolder, "sample.dat")));
        const byRuns = session.rebuild({ outputName: "out.dat" }, runs.sink);
        expect(byRuns.status === ours.status && sameList(byRuns.messages, ours.messages) && runs.bad.length === 0,
            `edits ${edit.name}: the rebuild with runs of the archive says ${JSON.stringify([byRuns.status, byRuns.messages])}`);
        if (theirs.status === 0)
            expect(sameBytes(ours.bytes, fs.readFileSync(path.join(caseFolder, "out.dat"))) &&
                   sameBytes(runs.bytes(), ours.bytes),
                `edits ${edit.name}: the rebuilt archive (or the one with runs of the archive) is not zelpine-pack repack's`);
        else
            expect(ours.bytes.length === 0 && ours.messages.length > 0, `edits ${edit.name}: a refused rebuild gave bytes or no reason`);
        session.close();
    }
    // Paths the session refuses, and what a closed archive's session still answers.
    const session = archive.editSession({});
    for (const [call, args] of [["put", ["../outside.txt", new Uint8Array(1)]], ["put", ["/absolute", new Uint8Array(1)]],
                                ["put", ["a//b", new Uint8Array(1)]], ["put", ["fine.txt", "not bytes"]],
                                ["remove", ["no/such/file"]], ["rename", ["no-such", "other"]],
                                ["rename", ["notes/numbers.csv", "notes/empty.txt"]]]) {
        const answer = session[call](...args);
        expect(!answer.ok && answer.message.length > 0, `session.${call}(${JSON.stringify(args[0])}) was taken: ${JSON.stringify(answer)}`);
    }
    session.close();
    archive.close();
    source.close();
}

// ---- sources that fail, and a cancelled run ------------------------------------

function checkFailures(engine, folder) {
    const data = fs.readFileSync(path.join(folder, "sample.dat"));
    const sources = {
        "a read that throws": { size: data.length, read() { throw new Error("the disk is gone"); } },
        "a read that comes back short": { size: data.length, read(offset, length) { return data.subarray(offset, offset + length - 1); } },
        "a source without a size": { read() { return new Uint8Array(0); } },
    };
    for (const [what, source] of Object.entries(sources)) {
        const opened = engine.openArchive(source, { codePage: 932, name: "sample.dat" });
        expect(!opened.ok && opened.message.startsWith("sample.dat: "), `${what}: opened, or no message: ${JSON.stringify(opened)}`);
    }
    // Reads that fail once the directory is read: the entry answers with a
    // reason. (Its bytes lie beyond what the open read ahead.)
    const name = Buffer.from("big.bin\0");
    const directory = Buffer.alloc(4 + 12);
    directory.writeUInt32LE(12 + name.length, 0);  // the directory's length
    directory.writeUInt32LE(12 + name.length, 4);  // the entry's record
    directory.writeUInt32LE(4 + 12 + name.length + (1 << 20), 8);
    directory.writeUInt32LE(1 << 20, 12);
    const layout = Buffer.concat([directory, name, Buffer.alloc(1 << 20), Buffer.alloc(1 << 20, 7)]);
    let failing = false;
    const flaky = { size: layout.length, read(offset, length) { if (failing) throw new Error("gone"); return layout.subarray(offset, offset + length); } };
    const opened = engine.openArchive(flaky, { codePage: 932, name: "flaky.dat" });
    failing = true;
    const answer = opened.ok ? opened.archive.entryBytes(0) : opened;
    expect(opened.ok && !answer.ok && answer.message.length > 0, `a read failing after the open: ${JSON.stringify(answer).slice(0, 200)}`);
    if (opened.ok)
        opened.archive.close();
    expect(!engine.openArchive({ size: 4, read: () => new Uint8Array(4) }, { codePage: 437 }).ok, "code page 437 was taken");

    // A cancelled unpack stops and says so.
    const many = fileSource(path.join(folder, "many.dat"));
    const big = engine.openArchive(many, { codePage: 1252, name: "many.dat" }).archive;
    let files = 0;
    const cancelled = big.unpack({}, { file() { files += 1; }, progress() {}, cancelled: () => files >= 100 });
    expect(!cancelled.ok && files < big.count() && cancelled.messages.includes("cancelled"),
        `a cancelled unpack: ${JSON.stringify(cancelled)} after ${files} files`);
    big.close();
    many.close();
}

// ---- the open in steps ----------------------------------------------------------

// Every archive of the table opened in steps, each step's bytes fetched
// first, in steps of a few entries and in one: the same listing, or the
// same refusal, as the open at once. Of an archive whose entries follow
// one another, every read after the directory's lies in what was fetched.
async function checkSteppedOpen(engine, folder, table) {
    let mostSteps = 0;
    for (const item of table.archives) {
        const options = { codePage: item.codePage, name: item.file };
        const whole = engine.openArchive(fileSource(path.join(folder, item.file)), options);
        for (const stepBytes of [3000, 1 << 30]) {
            const what = `${item.file} opened in steps of ${stepBytes} bytes`;
            const source = fileSource(path.join(folder, item.file));
            const fetched = [];
            let outside = 0;
            const read = source.read;
            source.read = (offset, length) => {
                // (The first range fetched is the file's start, for the directory.)
                if (fetched.length > 1 && !fetched.some(([start, stop]) => offset >= start && offset + length <= stop))
                    outside += 1;
                return read(offset, length);
            };
            // The entries told after each step, listed then: as the archive lists them once open.
            const toldKinds = [];
            const told = (archive, end) => toldKinds.push(...archive.entryColumns(toldKinds.length, end - toldKinds.length).kinds);
            const stepped = await engine.openArchiveInSteps(source, options, async (start, stop) => { fetched.push([start, stop]); },
                                                            stepBytes, told);
            expect(stepped.ok === whole.ok && stepped.message === whole.message,
                `${what}: ${JSON.stringify([stepped.ok, stepped.message])}, at once ${JSON.stringify([whole.ok, whole.message])}`);
            if (stepped.ok && whole.ok) {
                expect(stepped.archive.listingJson() === whole.archive.listingJson(), `${what}: another listing`);
                expect(sameList(toldKinds, [...whole.archive.entryColumns(0, whole.archive.count()).kinds]),
                    `${what}: the kinds told step by step are not the archive's`);
            }
            if (item.file === "spread.dat")
                expect(outside === 0 && (stepBytes > 1e9 ? fetched.length === 2 : fetched.length > 1000),
                    `${what}: ${outside} reads outside the ${fetched.length} ranges fetched`);
            mostSteps = Math.max(mostSteps, fetched.length);
            if (stepped.ok)
                stepped.archive.close();
            source.close();
        }
        if (whole.ok)
            whole.archive.close();
    }
    expect(mostSteps > 2, `no archive was opened in more than ${mostSteps} steps`);
}

// ---- memory --------------------------------------------------------------------

function measureMemory(engine, folder, item) {
    const counter = { reads: 0, most: 0 };
    const source = fileSource(path.join(folder, "many.dat"), counter);
    const mib = () => (engine.HEAP8.length / (1 << 20)).toFixed(1);
    const figures = [`before: ${mib()} MiB`];
    const archive = engine.openArchive(source, { codePage: 1252, name: "many.dat" }).archive;
    figures.push(`opened (${archive.count()} entries): ${mib()} MiB`);
    const listing = archive.listingJson();
    archive.entries(0, archive.count());
    const listed = run("zelpine-host", ["list", "--codepage", String(item.codePage), "--json", "many.dat"], folder);
    expect(listing === listed.stdout.toString("utf8"), "many.dat: listingJson is not zelpine-host list --json");
    figures.push(`listed (${listing.length} bytes of JSON, every entry): ${mib()} MiB`);
    let bytes = 0;
    let count = 0;
    const started = Date.now();
    const result = archive.unpack({}, { file(relative, data) { bytes += data.length; count += 1; }, cancelled: () => false });
    figures.push(`unpacked (${count} files, ${bytes} bytes, status ${result.status}, ${Date.now() - started} ms): ${mib()} MiB`);
    figures.push(`reads of the source: ${counter.reads}, the largest ${counter.most} bytes of ${source.size}`);
    console.log(`memory, many.dat: ${figures.join("; ")}`);
    expect(result.ok && count === archive.count() + 2, `many.dat: unpack ${JSON.stringify(result)}`);
    expect(counter.most <= 1 << 20, `many.dat: a read of ${counter.most} bytes at once`);
    const session = archive.editSession({});
    const rebuilt = session.rebuild({}, {});
    console.log(`memory, many.dat: ${mib()} MiB after an edit session over it and its rebuild`);
    expect(rebuilt.ok && sameBytes(rebuilt.bytes, fs.readFileSync(path.join(folder, "many.dat"))),
        `many.dat: the unchanged rebuild is not the original: ${JSON.stringify(rebuilt.messages)}`);
    // What an entry costs while its archive is open (its directory record,
    // its path, its manifest line and the rebuild's reading of it) stays
    // under a kilobyte; none of the unpacked folder's 175 MB is held.
    const bound = 64 * (1 << 20) + 1024 * archive.count();
    expect(engine.HEAP8.length < bound, `many.dat: ${mib()} MiB of WebAssembly memory, over ${bound >> 20} MiB`);
    archive.close();
    source.close();
}

// An archive of 1.6 GiB, its data a sparse file's holes: opened, listed,
// an entry delivered and all of it unpacked (into a sink that counts), with
// the memory the engine holds.
function measureLargeArchive(engine) {
    const file = path.join(work, "large.dat");
    const count = 410;
    const size = 4 << 20;
    // Entries of a piece each, the last of them two pieces and a byte.
    const sizes = Array.from({ length: count }, (_, k) => (k < count - 1 ? size : 2 * size + 1));
    const names = Array.from({ length: count }, (_, k) => Buffer.from(`big/part${String(k).padStart(3, "0")}.bin`));
    names.push(Buffer.from("last.txt"));
    sizes.push(6);
    const directoryLength = names.reduce((sum, name) => sum + 12 + name.length + 1, 0);
    const start = 4 + directoryLength;
    const offsets = sizes.map((_, k) => start + sizes.slice(0, k).reduce((sum, one) => sum + one, 0));
    const head = [Buffer.alloc(4)];
    head[0].writeUInt32LE(directoryLength);
    names.forEach((name, k) => {
        const record = Buffer.alloc(12);
        record.writeUInt32LE(12 + name.length + 1, 0);
        record.writeUInt32LE(offsets[k], 4);
        record.writeUInt32LE(sizes[k], 8);
        head.push(record, name, Buffer.alloc(1));
    });
    const descriptor = fs.openSync(file, "w");
    fs.writeSync(descriptor, Buffer.concat(head), 0, start, 0);
    fs.writeSync(descriptor, Buffer.from("tail!\n"), 0, 6, offsets[count]);
    fs.closeSync(descriptor);
    const counter = { reads: 0, most: 0 };
    const source = fileSource(file, counter);
    const mib = () => (engine.HEAP8.length / (1 << 20)).toFixed(1);
    const opened = engine.openArchive(source, { codePage: 1252, name: "large.dat" });
    if (!expect(opened.ok, `large.dat: ${opened.message}`))
        return;
    const archive = opened.archive;
    const listed = JSON.parse(archive.listingJson()).entries.length;
    const last = archive.entryBytes(count);
    expect(listed === count + 1 && last.ok && Buffer.from(last.bytes).toString() === "tail!\n",
        `large.dat: ${listed} entries listed, the last delivers ${JSON.stringify(last.message)}`);
    let files = 0;
    let bytes = 0;
    const started = Date.now();
    let manifest = null; // small enough to come whole
    // What came in pieces, as the pieces' sizes; and any file handed whole
    // that should have come in pieces.
    const pieced = new Map();
    const tooLarge = [];
    const result = archive.unpack({}, {
        file(relative, data) {
            files += 1;
            bytes += data.length;
            if (data.length > size) tooLarge.push(relative);
            if (relative === "zelpine-manifest.json") manifest = JSON.parse(Buffer.from(data).toString("utf8"));
        },
        filePart(relative, data, last) {
            bytes += data.length;
            files += last ? 1 : 0;
            pieced.set(relative, [...(pieced.get(relative) || []), data.length]);
        },
    });
    console.log(`memory, large.dat (${source.size} bytes, ${count + 1} entries): ${mib()} MiB after opening, listing ` +
                `and unpacking it (${files} files, ${bytes} bytes, ${Date.now() - started} ms); ` +
                `${counter.reads} reads, the largest ${counter.most} bytes`);
    expect(result.ok && files === count + 3 && bytes > count * size, `large.dat: unpack ${JSON.stringify(result)}, ${files} files`);
    // Only a file over a piece comes in pieces, each a whole piece but the last.
    const lastPart = `big/part${count - 1}.bin`;
    expect(tooLarge.length === 0 && sameList([...pieced.keys()], [lastPart]) && sameList(pieced.get(lastPart), [size, size, 1]),
        `large.dat: in pieces ${JSON.stringify([...pieced])}, whole over a piece ${tooLarge}`);
    // Rebuilt through an edit session and streamed out: the original's digest.
    const session = archive.editSession({});
    const digest = createHash("sha256");
    let written = 0;
    const rebuiltAt = Date.now();
    const rebuilt = session.rebuild({}, { write(piece) { digest.update(piece); written += piece.length; } });
    console.log(`memory, large.dat: ${mib()} MiB after an edit session over it and its rebuild (${written} bytes, ` +
                `${Date.now() - rebuiltAt} ms)`);
    expect(rebuilt.ok && written === source.size && manifest !== null && digest.digest("hex") === manifest.sha256,
        `large.dat: the rebuild streamed ${written} bytes, not the original: ${JSON.stringify(rebuilt.messages)}`);
    expect(engine.HEAP8.length < 128 * (1 << 20), `large.dat: ${mib()} MiB of WebAssembly memory`);
    archive.close();
    source.close();
    fs.rmSync(file);
}

// The ZIP the page's "Download all as ZIP" makes in the engine, as Info-ZIP's
// unzip reads it: past 65,535 files (ZIP64 counts), a file given in pieces
// larger than one piece taken out (its local header filled in afterwards),
// a UTF-8 name and an empty file.
async function checkZipMaker(engine) {
    const { zipPieces } = await import(path.join(here, "..", "..", "web", "page", "src", "zip_pieces.js"));
    const maker = new engine.ZipMaker();
    const out = zipPieces();
    const ok = (answer, what) => expect(answer.ok, `ZipMaker ${what}: ${answer.message}`);
    ok(maker.begin(0x5a210000), "begin");
    const small = 70000;
    for (let i = 0; i < small; ++i) {
        ok(maker.add(`f${i % 10}/${i}.bin`, new TextEncoder().encode(`entry ${i}`)), "add");
        out.take(maker.takeOutput(false));
    }
    ok(maker.add("空.txt", new Uint8Array(0)), "add of an empty file");
    const big = new Uint8Array(9 << 20);
    for (let i = 0; i < big.length; ++i) big[i] = (i * 7 + (i >> 12)) & 255;
    ok(maker.startFile("big/pieces.bin"), "startFile");
    for (let at = 0; at < big.length; at += 3 << 20) {
        ok(maker.addPart(big.subarray(at, at + (3 << 20))), "addPart");
        out.take(maker.takeOutput(false));
    }
    ok(maker.endFile(), "endFile");
    ok(maker.finish(), "finish");
    out.take(maker.takeOutput(true));
    maker.delete();
    const file = path.join(work, "made.zip");
    fs.writeFileSync(file, Buffer.from(await out.blob().arrayBuffer()));
    const tested = spawnSync("unzip", ["-tq", file], { maxBuffer: 1 << 26 });
    expect(tested.status === 0, `unzip -t of the engine's ZIP: ${tested.stdout}${tested.stderr}`);
    const listed = spawnSync("unzip", ["-Z1", file], { maxBuffer: 1 << 26 }).stdout.toString("utf8").split("\n").filter(Boolean);
    expect(listed.length === small + 2 && listed.includes("空.txt") && listed.includes("f3/69993.bin"),
        `the engine's ZIP lists ${listed.length} files, not ${small + 2} with their names`);
    const read = (name) => spawnSync("unzip", ["-p", file, name], { maxBuffer: 1 << 26 }).stdout;
    expect(Buffer.compare(read("big/pieces.bin"), Buffer.from(big)) === 0, "the pieced file comes out of the ZIP changed");
    expect(read("f7/12347.bin").toString() === "entry 12347", "a small file comes out of the ZIP changed");
    fs.rmSync(file);
}

async function main() {
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });
    const folder = path.join(work, "archives");
    const made = spawnSync(path.join(here, "make_archives.py"), ["--bin", bin, "--out", folder], { stdio: "inherit" });
    if (made.status !== 0)
        throw new Error("make_archives.py failed");
    const table = JSON.parse(fs.readFileSync(path.join(folder, "archives.json"), "utf8"));
    // The memory figures first, on an engine of their own: WebAssembly
    // memory grows and never shrinks.
    measureMemory(await loadEngine(), folder, table.archives.find((item) => item.file === "many.dat"));
    measureLargeArchive(await loadEngine());
    const engine = await loadEngine();
    let delivered = 0;
    let pictures = 0;
    let refused = 0;
    for (const item of table.archives.filter((item) => item.file !== "many.dat")) {
        const compared = checkArchive(engine, folder, item) || { refused: 0, delivered: 0, pictures: 0 };
        delivered += compared.delivered;
        pictures += compared.pictures;
        refused += compared.refused;
    }
    expect(refused === 4, `${refused} archives refused; the table has 4 that are none or broken`);
    expect(delivered >= 20 && pictures >= 5, `only ${delivered} entries' delivered bytes (${pictures} pictures) were compared with the host's`);
    await checkSteppedOpen(engine, folder, table);
    checkEdits(engine, folder, table.edits);
    checkFailures(engine, folder);
    await checkZipMaker(engine);
    for (const failure of failures)
        console.log(`FAILED: ${failure}`);
    console.log(`${table.archives.length} archives (${refused} refused), ${delivered} delivered entries compared ` +
                `(${pictures} pictures); ${failures.length} failure(s)`);
    if (failures.length === 0)
        fs.rmSync(work, { recursive: true, force: true });
    process.exit(failures.length === 0 ? 0 : 1);
}

main().catch((error) => {
    console.log(`FAILED: ${error.stack}`);
    process.exit(1);
});
