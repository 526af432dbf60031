// The worker: holds the engine and the open archives, reads each archive from
// its File in slices (FileReaderSync on Blob.slice), and answers the page's
// requests one at a time. The engine's script stands before this code in the
// same worker source and defines createZelPineEngine.
/* global createZelPineEngine */
import { zipPieces } from "./zip_pieces.js";
const enginePromise = createZelPineEngine();
const archives = new Map(); // the page's handle -> { archive, session, file }

const TEXT_VIEW_LIMIT = 256 << 10;
const HEX_VIEW_LIMIT = 64 << 10;
const PROGRESS_INTERVAL_MS = 100;

// The engine reads an archive's directory and each picture's head in many
// small reads, and each FileReaderSync call costs far more than its bytes:
// small reads are served from a few blocks of the file read whole, kept
// most recent first; a read of a megabyte or more goes to the file itself.
// A FileReaderSync call costs about a millisecond beside its bytes: blocks
// of 4 MiB make the open of 100,000 entries (the engine walks every entry's
// head) a few dozen calls, not a few hundred.
const READ_BLOCK = 4 << 20;
const BLOCKS_KEPT = 8;
const DIRECT_READ = 1 << 20;
// What the engine's open reads next is fetched before it reads it, with
// Blob.arrayBuffer, several slices at once: in Chromium that reads a file
// two to three times as fast as FileReaderSync does. A slice's bytes come
// only while the thread that asked for them waits, and this one is busy
// with the engine: a worker of its own fetches them and moves them here.
// A step of the open reads at most OPEN_STEP bytes, and FETCH_AHEAD bytes
// behind it are on their way meanwhile.
const OPEN_STEP = 64 << 20;
const FETCH_SLICE = 16 << 20;
const FETCH_AHEAD = 32 << 20;
const FIRST_SLICE_BEHIND = 1 << 20;
const FETCHER_SOURCE = `onmessage = ({ data: { id, file, start, end } }) => {
    file.slice(start, end).arrayBuffer().then((buffer) => postMessage({ id, buffer }, [buffer]),
                                              () => postMessage({ id, buffer: null }));
};`;

// fetch(file, start, end) resolves with the bytes, or rejects; a fetcher
// that cannot be made fetches on this thread.
function sliceFetcher() {
    let fetcher = null;
    try {
        fetcher = new Worker(URL.createObjectURL(new Blob([FETCHER_SOURCE], { type: "text/javascript" })));
    } catch (error) {
        fetcher = null;
    }
    const waiting = new Map(); // id -> { resolve, reject }
    let nextId = 1;
    if (fetcher) {
        fetcher.onmessage = ({ data: { id, buffer } }) => {
            const waiter = waiting.get(id);
            waiting.delete(id);
            if (buffer) waiter.resolve(new Uint8Array(buffer));
            else waiter.reject(new Error("the file could not be read"));
        };
        fetcher.onerror = (event) => {
            event.preventDefault();
            for (const waiter of waiting.values()) waiter.reject(new Error("the file could not be read"));
            waiting.clear();
            fetcher = null;
        };
    }
    return {
        fetch(file, start, end) {
            if (!fetcher) return file.slice(start, end).arrayBuffer().then((buffer) => new Uint8Array(buffer));
            const id = nextId++;
            return new Promise((resolve, reject) => {
                waiting.set(id, { resolve, reject });
                fetcher.postMessage({ id, file, start, end });
            });
        },
        close() {
            if (fetcher) fetcher.terminate();
            for (const waiter of waiting.values()) waiter.reject(new Error("closed"));
            waiting.clear();
            fetcher = null;
        },
    };
}

function fileSource(file) {
    const reader = new FileReaderSync();
    const readSlice = (start, end) => new Uint8Array(reader.readAsArrayBuffer(file.slice(start, end)));
    const blocks = new Map(); // block start -> bytes, the least recently used first
    const block = (start) => {
        let bytes = blocks.get(start);
        if (bytes) {
            blocks.delete(start);
        } else {
            bytes = readSlice(start, start + READ_BLOCK);
            if (blocks.size >= BLOCKS_KEPT) blocks.delete(blocks.keys().next().value);
        }
        blocks.set(start, bytes);
        return bytes;
    };
    // Slices fetched ahead, { start, end, bytes } by start, bytes null while
    // they come: those of the range asked for before (still being read), of
    // the range asked for now, and of FETCH_AHEAD bytes behind it, so that
    // the next ranges' slices are already coming while this one is read.
    let slices = [];
    let before = { start: 0, stop: 0 };
    let fetcher = null;
    let asks = 0;
    const overlaps = (slice, from, to) => slice.start < to && slice.end > from;
    // Slices fetched for what of [from, to) no slice holds or is fetching;
    // the first one of firstSlice bytes.
    const fetchGaps = (from, to, firstSlice = FETCH_SLICE) => {
        const made = [];
        let at = from;
        for (const held of [...slices.filter((slice) => overlaps(slice, from, to)), { start: to, end: to }]) {
            for (; at < held.start; at = made[made.length - 1].end) {
                const slice = { start: at, end: Math.min(held.start, at + (made.length ? FETCH_SLICE : firstSlice)), bytes: null };
                if (!fetcher) fetcher = sliceFetcher();
                slice.coming = fetcher.fetch(file, slice.start, slice.end).then((bytes) => {
                    slice.bytes = bytes;
                    return true;
                }, () => false);
                made.push(slice);
            }
            at = Math.max(at, held.end);
        }
        slices = [...slices, ...made].sort((a, b) => a.start - b.start);
    };
    // The bytes [offset, offset + length) from the slices fetched ahead, or
    // null; copied only when they lie across slices.
    const ahead = (offset, length) => {
        const holding = (at) => slices.find((slice) => slice.bytes && at >= slice.start && at < slice.end);
        const first = holding(offset);
        if (!first) return null;
        if (offset + length <= first.end) return first.bytes.subarray(offset - first.start, offset - first.start + length);
        const out = new Uint8Array(length);
        for (let done = 0; done < length;) {
            const slice = holding(offset + done);
            if (!slice) return null;
            const part = slice.bytes.subarray(offset + done - slice.start, offset + length - slice.start);
            out.set(part, done);
            done += part.length;
        }
        return out;
    };
    return {
        size: file.size,
        read(offset, length) {
            const fetchedBytes = ahead(offset, length);
            if (fetchedBytes) return fetchedBytes;
            if (length >= DIRECT_READ) return readSlice(offset, offset + length);
            const out = new Uint8Array(length);
            let done = 0;
            while (done < length) {
                const at = offset + done;
                const start = at - (at % READ_BLOCK);
                const bytes = block(start);
                const count = Math.min(length - done, bytes.length - (at - start));
                if (count <= 0) break; // the file ends here
                out.set(bytes.subarray(at - start, at - start + count), done);
                done += count;
            }
            return done === length ? out : out.subarray(0, done);
        },
        // Resolves (never rejects) once [start, stop) is held; a slice that
        // could not be fetched is read from the file when asked for. Slices
        // held or coming are kept, not fetched again.
        fetchAhead(start, stop) {
            const behind = Math.min(file.size, stop + FETCH_AHEAD);
            slices = slices.filter((slice) => overlaps(slice, before.start, before.stop) || overlaps(slice, start, behind));
            before = { start, stop };
            const asked = ++asks;
            fetchGaps(start, stop);
            const waited = slices.filter((slice) => overlaps(slice, start, stop)).map((slice) => slice.coming);
            // What lies behind is asked for once this range is here, so that
            // it does not share the file's reads with it; its first slice is
            // small, so that the next range's start comes soon.
            return Promise.all(waited).then((fetched) => {
                if (asked === asks) fetchGaps(stop, behind, FIRST_SLICE_BEHIND);
                return fetched.every(Boolean);
            });
        },
        forgetFetched() {
            slices = [];
            if (fetcher) fetcher.close();
            fetcher = null;
        },
    };
}

// The typed arrays of entryColumns, moved rather than copied to the page.
const transferOfColumns = (columns) => ["nameLengths", "folderLengths", "folderOf", "sizes", "storedSizes", "offsets", "kinds"]
    .map((key) => columns[key].buffer);

function held(handle) {
    const found = archives.get(handle);
    if (!found) throw new Error(`no open archive ${handle}`);
    return found;
}

function sessionOf(found) {
    if (!found.session) found.session = found.archive.editSession({ bmp: false, folderName: "unpacked" });
    return found.session;
}

// Progress reported at most every PROGRESS_INTERVAL_MS, so that the page's
// thread is not flooded.
function progressReporter(id) {
    let last = 0;
    return (done, total) => {
        const now = performance.now();
        if (now - last < PROGRESS_INTERVAL_MS && done < total) return;
        last = now;
        postMessage({ id, progress: [done, total] });
    };
}

// A copy out of the engine's memory: the views it hands out may move when
// its memory grows.
const copied = (bytes) => new Uint8Array(bytes);

// Every file unpack writes, in the order written, as { path, group, start,
// end }: its bytes are group.blob.slice(start, end). A large file is a group
// of its own. Small ones (a Blob each would cost a call into the browser, too
// much for 100,000) are gathered as bytes up to gatherLimit in all, then
// moved into one Blob they share, so that the browser, not this worker's
// memory, holds them: what the worker keeps as bytes stays bounded whatever
// the archive declares.
const BLOB_FROM = 1 << 20;
const GATHER_LIMIT = 32 << 20;

function unpackToBlobs(found, options, id, gatherLimit) {
    const files = [];
    const newGroup = () => ({ parts: [], size: 0, blob: null });
    const moveIntoBlob = (group) => {
        group.blob = new Blob(group.parts);
        group.parts = null;
    };
    let gathering = newGroup();
    const unfinished = new Map(); // path -> the pieces so far of a file handed over a piece at a time
    const progress = progressReporter(id);
    const result = found.archive.unpack(options, {
        file(path, bytes) {
            if (bytes.length >= BLOB_FROM) {
                files.push({ path, group: { blob: new Blob([copied(bytes)]) }, start: 0, end: bytes.length });
                return;
            }
            files.push({ path, group: gathering, start: gathering.size, end: gathering.size + bytes.length });
            gathering.parts.push(copied(bytes));
            gathering.size += bytes.length;
            if (gathering.size < gatherLimit) return;
            moveIntoBlob(gathering);
            gathering = newGroup();
        },
        // Large files (the kept file, the manifest, a big entry) in pieces,
        // so that the engine never holds one whole; a file is written once
        // its last piece came.
        filePart(path, bytes, last) {
            if (!unfinished.has(path)) unfinished.set(path, []);
            unfinished.get(path).push(new Blob([copied(bytes)]));
            if (!last) return;
            const blob = new Blob(unfinished.get(path));
            files.push({ path, group: { blob }, start: 0, end: blob.size });
            unfinished.delete(path);
        },
        progress,
        // The page cancels by ending this worker (a busy worker hears no
        // message), so the engine is never asked to stop half way.
        cancelled: () => false,
    });
    moveIntoBlob(gathering);
    return { result, files };
}

// Now in the MS-DOS form a ZIP stamps its files with.
function dosDateNow() {
    const now = new Date();
    return ((now.getFullYear() - 1980) * (1 << 25)) + ((now.getMonth() + 1) << 21) + (now.getDate() << 16)
        + (now.getHours() << 11) + (now.getMinutes() << 5) + (now.getSeconds() >> 1);
}

// Unpack straight into the engine's ZIP: the engine adds each file as unpack
// writes it, with no call out here, and hands the ZIP over some 4 MiB at a
// time (sink.zipOutput); the files that come a piece at a time (the kept
// file's pieces come between other files) kept here as Blobs and written
// into the ZIP once unpack ends.
async function unpackToZip(found, options, id) {
    const engine = await enginePromise;
    const maker = new engine.ZipMaker();
    try {
        const out = zipPieces();
        let failure = "";
        const check = (answer) => {
            if (!answer.ok && !failure) failure = answer.message;
            return !failure;
        };
        check(maker.begin(dosDateNow()));
        const pieced = new Map(); // path -> { pieces, whole }
        const result = found.archive.unpack(options, {
            zip: maker,
            zipOutput: (pieces) => out.take(pieces),
            filePart(path, bytes, last) {
                if (!pieced.has(path)) pieced.set(path, { pieces: [], whole: false });
                const file = pieced.get(path);
                file.pieces.push(new Blob([bytes]));
                file.whole = last;
            },
            progress: progressReporter(id),
            cancelled: () => false, // the page cancels by ending this worker
        });
        const reader = new FileReaderSync();
        for (const [path, file] of pieced) {
            if (!file.whole || !check(maker.startFile(path))) continue;
            for (const piece of file.pieces) {
                if (!check(maker.addPart(new Uint8Array(reader.readAsArrayBuffer(piece))))) break;
                out.take(maker.takeOutput(false));
            }
            check(maker.endFile());
            out.take(maker.takeOutput(false));
        }
        check(maker.finish());
        out.take(maker.takeOutput(true));
        const count = maker.files();
        if (failure) return { ok: false, status: 4, messages: [...result.messages, failure], zip: null, count: 0 };
        return { ok: result.ok, status: result.status, messages: result.messages, zip: count ? out.blob() : null, count };
    } finally {
        maker.delete();
    }
}

async function writeIntoFolder(folder, files, id) {
    const progress = progressReporter(id);
    for (let i = 0; i < files.length; ++i) {
        const parts = files[i].path.split("/");
        let directory = folder;
        for (const part of parts.slice(0, -1)) directory = await directory.getDirectoryHandle(part, { create: true });
        const handle = await directory.getFileHandle(parts[parts.length - 1], { create: true });
        const { group, start, end } = files[i];
        const writable = await handle.createWritable();
        await writable.write(group.blob.slice(start, end));
        await writable.close();
        progress(i + 1, files.length);
    }
}

// The pixels as the canvas takes them, made here rather than on the page's
// thread. Drawn opaque: a palette's fourth byte is no alpha.
function opaqueColours(indices, palette) {
    const rgba = new Uint8Array(indices.length * 4);
    for (let i = 0, o = 0; i < indices.length; ++i, o += 4) {
        const p = indices[i] * 4;
        rgba[o] = palette[p];
        rgba[o + 1] = palette[p + 1];
        rgba[o + 2] = palette[p + 2];
        rgba[o + 3] = 255;
    }
    return rgba;
}

const operations = {
    // With columnsChunk, the entries' columns come as the open tells their
    // kinds, columnsChunk entries a message, while it waits for the next
    // step's bytes; the page keeps them only if the open succeeds.
    async open({ file, codePage, handle, columnsChunk }, id) {
        const engine = await enginePromise;
        const source = fileSource(file);
        let listed = 0;
        const told = (archive, end) => {
            for (; listed < end; listed = Math.min(end, listed + columnsChunk)) {
                const columns = archive.entryColumns(listed, Math.min(columnsChunk, end - listed));
                postMessage({ id, partial: { columns, count: archive.count() } }, transferOfColumns(columns));
            }
        };
        let opened;
        try {
            opened = await engine.openArchiveInSteps(source, { codePage, name: file.name },
                                                     (start, stop) => source.fetchAhead(start, stop), OPEN_STEP,
                                                     columnsChunk > 0 ? told : null);
        } finally {
            source.forgetFetched(); // and ends its fetcher
        }
        if (!opened.ok) return { ok: false, message: opened.message };
        archives.set(handle, { archive: opened.archive, session: null, file });
        return { ok: true, message: opened.message || "", count: opened.archive.count() };
    },
    entries({ handle, first, count }) {
        return { ok: true, entries: held(handle).archive.entries(first, count) };
    },
    // The entries as columns: a few typed arrays moved, two strings copied,
    // instead of an object an entry cloned.
    entryColumns({ handle, first, count }) {
        const columns = held(handle).archive.entryColumns(first, count);
        return { reply: { ok: true, columns }, transfer: transferOfColumns(columns) };
    },
    // The file unpack writes for an entry: asked for only when shown or
    // edited, since the first one makes every entry's (a decode of each picture).
    entryPath({ handle, index }) {
        return { ok: true, path: held(handle).archive.entryPath(index) };
    },
    listingJson({ handle }) {
        return { ok: true, json: held(handle).archive.listingJson() };
    },
    picture({ handle, index, maxSide }) {
        const picture = held(handle).archive.picture(index, maxSide);
        if (!picture.ok) return { ok: false, message: picture.message };
        const indices = copied(picture.indices);
        const palette = copied(picture.palette);
        const rgba = opaqueColours(indices, palette);
        return { reply: { ok: true, width: picture.width, height: picture.height, indices, palette, rgba },
                 transfer: [indices.buffer, palette.buffer, rgba.buffer] };
    },
    detail({ handle, index, kind }) {
        const found = held(handle);
        const archive = found.archive;
        const sha256 = archive.sha256(index);
        if (kind === "picture") return { ok: true, sha256 };
        const limit = kind === "text" ? TEXT_VIEW_LIMIT : HEX_VIEW_LIMIT;
        const entry = archive.entryColumns(index, 1);
        const [size, storedSize, offset] = [entry.sizes[0], entry.storedSizes[0], entry.offsets[0]];
        if (entry.kinds[0] !== 1 && size === storedSize && size > limit && offset + limit <= found.file.size) {
            // What the plug-in hands over for such an entry is its stored
            // bytes: the first of them read from the file, not the whole
            // entry brought into the engine's memory to show a page of it.
            const bytes = fileSource(found.file).read(offset, limit);
            return { reply: { ok: true, sha256, bytes, size }, transfer: [bytes.buffer] };
        }
        const delivered = archive.entryBytes(index);
        if (!delivered.ok) return { ok: true, sha256, message: delivered.message };
        const bytes = copied(delivered.bytes.subarray(0, limit));
        return { reply: { ok: true, sha256, bytes, size: delivered.bytes.length }, transfer: [bytes.buffer] };
    },
    // As unpack does, what could be written is written even when an entry
    // could not be (one outside the file, say): the ZIP holds it, and the
    // messages say what is missing.
    zip({ handle, selected, bmp }, id) {
        return unpackToZip(held(handle), { bmp, selected }, id);
    },
    // gatherLimit: what unpackToBlobs gathers before it makes a Blob, which
    // the tests lower to cross many gatherings with a small archive.
    async folder({ handle, selected, bmp, folder, gatherLimit = GATHER_LIMIT }, id) {
        const { result, files } = unpackToBlobs(held(handle), { bmp, selected }, id, gatherLimit);
        await writeIntoFolder(folder, files, id);
        return { ok: result.ok, status: result.status, messages: result.messages, count: files.length };
    },
    async put({ handle, path, file }) {
        const bytes = new Uint8Array(await file.arrayBuffer());
        return sessionOf(held(handle)).put(path, bytes);
    },
    remove({ handle, path }) {
        return sessionOf(held(handle)).remove(path);
    },
    rename({ handle, from, to }) {
        return sessionOf(held(handle)).rename(from, to);
    },
    // The rebuilt archive comes a piece at a time, each kept as a Blob, so
    // that the engine never holds it whole.
    rebuild({ handle }, id) {
        const found = held(handle);
        const progress = progressReporter(id);
        const pieces = [];
        const result = sessionOf(found).rebuild({ dryRun: false, outputName: found.file.name }, {
            progress,
            cancelled: () => false, // as for unpack: the page cancels by ending this worker
            // bytes is the engine's copy already, which the Blob copies again.
            write(bytes) { pieces.push(new Blob([bytes])); },
            // What the engine takes unread from the archive: a slice of the File, which costs no read.
            archiveRun({ start, end }) { pieces.push(found.file.slice(start, end)); },
        });
        const reply = { ok: result.ok, status: result.status, messages: result.messages, report: result.report,
                        message: result.messages.join("\n") };
        if (result.ok) reply.archive = new Blob(pieces, { type: "application/octet-stream" });
        return reply;
    },
    memory() {
        return enginePromise.then((engine) => ({ ok: true, bytes: engine.HEAP8 ? engine.HEAP8.length : (engine.wasmMemory ? engine.wasmMemory.buffer.byteLength : 0) }));
    },
    close({ handle }) {
        const found = held(handle);
        if (found.session) found.session.close();
        found.archive.close();
        archives.delete(handle);
        return { ok: true };
    },
};

// One request at a time, in the order they came: the engine is not re-entrant.
let queue = Promise.resolve();
self.onmessage = ({ data }) => {
    if (data.op === "failForTest") {
        setTimeout(() => { throw new Error("a failure the page asked for"); });
        return;
    }
    queue = queue.then(() => answer(data));
};

async function answer({ id, op, args }) {
    try {
        const operation = operations[op];
        if (!operation) throw new Error(`unknown request ${op}`);
        const answered = await operation(args, id);
        if (answered && answered.reply) postMessage({ id, result: answered.reply }, answered.transfer);
        else postMessage({ id, result: answered });
    } catch (error) {
        // A trap or an abort inside the engine leaves it in no known state:
        // the page replaces this worker.
        const fatal = error instanceof WebAssembly.RuntimeError || /abort/i.test(String(error && error.message));
        postMessage({ id, failure: { message: String((error && error.message) || error), fatal } });
    }
}
