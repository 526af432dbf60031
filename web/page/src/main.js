// The page: opens archives in the worker, lists their entries in a virtual
// tree grid, shows the selected one, downloads them as a ZIP, and edits and
// rebuilds an archive. Archive content reaches the document as text only
// (textContent, attribute values), never as markup.
import { Virtualizer, elementScroll, observeElementOffset, observeElementRect } from "@tanstack/virtual-core";
import { texts } from "./texts.js";
import { createEngineClient, Cancelled } from "./engine_client.js";
import { hexLines, textDecoderFor, colourHex } from "./views.js";
import { buildTreeRows, filteredIndices } from "./rows.js";

const ROW_HEIGHT = 24;
const ENTRY_CHUNK = 20000;
const THUMB_SIDE = 64;
const THUMB_WIDTH = 84;
const THUMBS_IN_FLIGHT = 6;
const THUMB_CACHE_LIMIT = 4000;
const GRID_ZOOM = 8;
const OVERLAY_LIMIT = 8192;

const $ = (id) => document.getElementById(id);
let language = (navigator.language || "en").toLowerCase().startsWith("ja") ? "ja" : "en";
const t = (key, ...args) => {
    const value = texts[language][key];
    return typeof value === "function" ? value(...args) : value;
};

const state = {
    records: [],      // every archive opened: { file, name, codePage, handle, count, entries, folders, edits }
    current: null,
    rows: [],         // what the grid shows: { entry } or { folder, name, depth, path }
    selected: new Set(),
    active: -1,       // row index
    collapsed: new Set(),
    previewToken: 0,
    picture: null,    // { width, height, indices, palette }
    zoom: 1,
};

// ---- messages and progress --------------------------------------------------

function say(text) {
    $("status").textContent = text;
}

function warn(text) {
    $("alert").textContent = text;
}

let progressDepth = 0;
function withProgress(promiseOf) {
    progressDepth += 1;
    $("progress-box").hidden = false;
    $("progress").removeAttribute("value");
    $("progress-text").textContent = t("working");
    const update = (done, total) => {
        $("progress").max = Math.max(total, 1);
        $("progress").value = done;
        $("progress-text").textContent = `${done} / ${total}`;
    };
    return promiseOf(update).finally(() => {
        progressDepth -= 1;
        if (progressDepth === 0) $("progress-box").hidden = true;
    });
}

function reportFailure(error) {
    if (error instanceof Cancelled) say(t("cancelled"));
    else warn(String(error.message || error));
}

const client = createEngineClient({
    onReplaced(reason, cancelled) {
        if (!cancelled) warn(t("workerFailed", reason));
        thumbs.inFlight.clear();
        reopenAll();
    },
    onUnusable(reason) {
        warn(t("engineUnusable", reason));
    },
});

// ---- opening ----------------------------------------------------------------

// The page names each archive it opens, once: a worker that takes the place
// of another knows the archive under the same handle, and requests made in
// the meantime reach it.
//
// With progress the entries are listed anew: the worker sends their columns
// as its open tells their kinds, and loadEntries asks for the rest.
let nextHandle = 1;
async function openInWorker(record, progress = null) {
    if (!record.handle) record.handle = nextHandle++;
    const listing = progress !== null;
    if (listing) {
        record.entries = [];
        record.folders = new Map();
    }
    const onPartial = ({ columns, count }) => {
        takeColumns(record, columns);
        progress(record.entries.length, count);
    };
    const opened = await client.call("open", { file: record.file, codePage: record.codePage, handle: record.handle,
                                               columnsChunk: listing ? ENTRY_CHUNK : 0 },
                                     { onPartial: listing ? onPartial : null });
    if (opened.ok) record.count = opened.count;
    return opened;
}

async function openFiles(files) {
    const refusals = [];
    for (const file of files) {
        const record = { file, name: file.name, codePage: Number($("code-page").value), handle: 0, count: 0,
                         entries: [], folders: new Map(), edits: [] };
        say(t("opening", file.name));
        try {
            const opened = await withProgress(async (progress) => {
                const answer = await openInWorker(record, progress);
                if (!answer.ok) return answer;
                await loadEntries(record, progress);
                return answer;
            });
            if (!opened.ok) {
                refusals.push(t("refused", file.name, opened.message));
                say("");
                continue;
            }
            state.records.push(record);
            showArchive(record);
            say(t("opened", record.name, record.count));
        } catch (error) {
            reportFailure(error);
        }
    }
    warn(refusals.join("\n"));
    fillArchiveSelect();
}

const KIND_NAMES = ["data", "picture", "text"];

// The entries' objects, as the grid takes them, made from the columns the
// worker sends. Entries in one folder share its object (interned in
// folders, the record's map from the folder's text): { parts, path }, path
// the parts each followed by "/". An entry's unpack path is asked for when
// it is needed (pathOf).
function entriesOfColumns({ first, names, nameLengths, folders, folderLengths, folderOf, sizes, storedSizes, offsets, kinds },
                          interned) {
    const chunkFolders = new Array(folderLengths.length);
    for (let f = 0, at = 0; f < folderLengths.length; ++f) {
        const text = folders.substring(at, at += folderLengths[f]);
        let folder = interned.get(text);
        if (!folder) {
            const parts = text.split("\n").slice(0, -1);
            folder = { parts, path: parts.map((part) => `${part}/`).join("") };
            interned.set(text, folder);
        }
        chunkFolders[f] = folder;
    }
    const entries = new Array(kinds.length);
    let nameAt = 0;
    for (let i = 0; i < kinds.length; ++i) {
        const name = names.substring(nameAt, nameAt += nameLengths[i]);
        entries[i] = { index: first + i, name, folder: chunkFolders[folderOf[i]], path: null, size: sizes[i],
                       storedSize: storedSizes[i], offset: offsets[i], kind: KIND_NAMES[kinds[i]] };
    }
    return entries;
}

function takeColumns(record, columns) {
    for (const entry of entriesOfColumns(columns, record.folders)) record.entries.push(entry);
}

// The file unpack writes for the entry, which edits name: asked of the
// worker once, then kept with the entry.
async function pathOf(record, entry) {
    if (entry.path === null) {
        const answer = await client.call("entryPath", { handle: record.handle, index: entry.index });
        entry.path = answer.path;
    }
    return entry.path;
}

// The entries the open did not send. Every chunk asked for at once: the
// worker makes the next while this thread takes the last. (A worker that
// stops fails them all; the first that fails is thrown.)
async function loadEntries(record, progress) {
    const chunks = [];
    for (let first = record.entries.length; first < record.count; first += ENTRY_CHUNK) {
        const chunk = client.call("entryColumns", { handle: record.handle, first, count: Math.min(ENTRY_CHUNK, record.count - first) });
        chunk.catch(() => {});
        chunks.push(chunk);
    }
    for (const chunk of chunks) {
        takeColumns(record, (await chunk).columns);
        progress(record.entries.length, record.count);
        if (record === state.current) refreshRows();
    }
}

// After a worker was replaced: the archives opened again, their edits made again.
async function reopenAll() {
    for (const record of state.records) {
        try {
            const opened = await openInWorker(record);
            if (!opened.ok) { warn(t("refused", record.name, opened.message)); continue; }
            for (const edit of record.edits) await sendEdit(record, edit);
        } catch (error) {
            reportFailure(error);
        }
    }
    refreshThumbs();
}

function fillArchiveSelect() {
    const select = $("archive-select");
    select.replaceChildren(...state.records.map((record, i) => {
        const option = document.createElement("option");
        option.value = String(i);
        option.textContent = record.name;
        return option;
    }));
    select.value = String(state.records.indexOf(state.current));
}

function showArchive(record) {
    state.current = record;
    $("code-page").value = String(record.codePage);
    state.selected.clear();
    state.active = -1;
    state.collapsed.clear();
    refreshRows();
    refreshThumbs();
    renderChanges();
    clearPreview();
}

// ---- the grid ---------------------------------------------------------------

const scroller = $("scroller");
const grid = $("entries");
const virtualizer = new Virtualizer({
    count: 0,
    getScrollElement: () => scroller,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    onChange: () => renderRows(),
});
virtualizer._didMount();

// The entries the filter leaves, made once for the grid and the thumbnails.
let lastFiltered = { entries: null, length: 0, filter: "", indices: [] };
function filtered(entries) {
    const filter = $("filter").value;
    const last = lastFiltered;
    if (last.entries !== entries || last.length !== entries.length || last.filter !== filter)
        lastFiltered = { entries, length: entries.length, filter, indices: filteredIndices(entries, filter) };
    return lastFiltered.indices;
}

function refreshRows() {
    const record = state.current;
    const entries = record ? record.entries : [];
    const indices = filtered(entries);
    state.rows = $("as-folders").checked
        ? buildTreeRows(entries, indices, state.collapsed)
        : indices.map((index) => ({ entry: entries[index], depth: 0 }));
    if (state.active >= state.rows.length) state.active = state.rows.length - 1;
    grid.setAttribute("aria-rowcount", String(state.rows.length + 1));
    virtualizer.setOptions({ ...virtualizer.options, count: state.rows.length });
    virtualizer._willUpdate();
    virtualizer.measure();
    renderRows();
}

function cell(text, className) {
    const span = document.createElement("span");
    span.setAttribute("role", "gridcell");
    if (className) span.className = className;
    span.textContent = text;
    return span;
}

function renderRows() {
    const spacer = $("spacer");
    spacer.style.height = `${virtualizer.getTotalSize()}px`;
    const folders = $("as-folders").checked;
    const made = virtualizer.getVirtualItems().map((item) => {
        const row = state.rows[item.index];
        const element = document.createElement("div");
        element.className = "row";
        element.setAttribute("role", "row");
        element.id = `row-${item.index}`;
        element.dataset.row = String(item.index);
        element.setAttribute("aria-rowindex", String(item.index + 2));
        element.style.transform = `translateY(${item.start}px)`;
        if (folders) element.setAttribute("aria-level", String(row.depth + 1));
        if (row.folder) {
            element.classList.add("folder");
            element.setAttribute("aria-expanded", String(!state.collapsed.has(row.path)));
            const name = cell(`${state.collapsed.has(row.path) ? "▸" : "▾"} ${row.name}`);
            name.style.paddingLeft = `${row.depth}rem`;
            element.append(name, cell(""), cell(t("folder")), cell(""));
        } else {
            const entry = row.entry;
            element.setAttribute("aria-selected", String(state.selected.has(entry.index)));
            const name = cell(folders ? row.leaf : entry.name);
            if (folders) name.style.paddingLeft = `${row.depth + 1}rem`;
            element.append(name, cell(String(entry.size), "number"), cell(t(entry.kind)),
                           cell(String(entry.storedSize), "number"));
        }
        if (item.index === state.active) element.classList.add("active");
        return element;
    });
    spacer.replaceChildren(...made);
    if (state.active >= 0 && made.some((element) => element.id === `row-${state.active}`))
        grid.setAttribute("aria-activedescendant", `row-${state.active}`);
    else grid.removeAttribute("aria-activedescendant");
}

function activeEntry() {
    const row = state.rows[state.active];
    return row && row.entry ? row.entry : null;
}

function activate(rowIndex, { toggle = false, range = false } = {}) {
    if (rowIndex < 0 || rowIndex >= state.rows.length) return;
    const previous = state.active;
    state.active = rowIndex;
    const row = state.rows[rowIndex];
    if (row.entry) {
        if (range && previous >= 0) {
            const [from, to] = previous < rowIndex ? [previous, rowIndex] : [rowIndex, previous];
            for (let i = from; i <= to; ++i) if (state.rows[i].entry) state.selected.add(state.rows[i].entry.index);
        } else if (toggle) {
            if (state.selected.has(row.entry.index)) state.selected.delete(row.entry.index);
            else state.selected.add(row.entry.index);
        } else {
            state.selected.clear();
            state.selected.add(row.entry.index);
        }
        showEntry(row.entry);
    }
    virtualizer.scrollToIndex(rowIndex);
    renderRows();
}

function toggleFolder(row, open) {
    if (!row || !row.folder) return;
    const isOpen = !state.collapsed.has(row.path);
    if (open === isOpen) return;
    if (isOpen) state.collapsed.add(row.path);
    else state.collapsed.delete(row.path);
    refreshRows();
}

scroller.addEventListener("click", (event) => {
    const element = event.target.closest(".row");
    if (!element) return;
    const index = Number(element.dataset.row);
    if (state.rows[index] && state.rows[index].folder && index === state.active) toggleFolder(state.rows[index], state.collapsed.has(state.rows[index].path));
    activate(index, { toggle: event.ctrlKey || event.metaKey, range: event.shiftKey });
    grid.focus();
});

grid.addEventListener("keydown", (event) => {
    const page = Math.max(1, Math.floor(scroller.clientHeight / ROW_HEIGHT) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    const row = state.rows[state.active];
    if (event.key in moves) {
        activate(Math.min(state.rows.length - 1, Math.max(0, state.active + moves[event.key])), { range: event.shiftKey });
    } else if (event.key === "Home") {
        activate(0);
    } else if (event.key === "End") {
        activate(state.rows.length - 1);
    } else if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
        toggleFolder(row, event.key === "ArrowRight");
    } else if (event.key === "Enter") {
        if (row && row.folder) toggleFolder(row, state.collapsed.has(row.path));
        else if (row) showEntry(row.entry);
    } else if (event.key === " ") {
        activate(state.active, { toggle: true });
    } else if (event.key === "Delete") {
        deleteActive();
    } else {
        return;
    }
    event.preventDefault();
});

$("filter").addEventListener("input", () => { state.active = -1; refreshRows(); refreshThumbs(); });
$("as-folders").addEventListener("change", () => { state.active = -1; refreshRows(); });
$("archive-select").addEventListener("change", (event) => showArchive(state.records[Number(event.target.value)]));
$("code-page").addEventListener("change", async () => {
    const record = state.current;
    const codePage = Number($("code-page").value);
    if (!record || record.codePage === codePage) return;
    // The names change with the code page: the archive opened again, its edits dropped.
    try {
        await client.call("close", { handle: record.handle });
        record.codePage = codePage;
        record.edits = [];
        await withProgress(async (progress) => {
            const opened = await openInWorker(record, progress);
            if (!opened.ok) throw new Error(opened.message);
            await loadEntries(record, progress);
        });
        // Unless another archive was chosen meanwhile.
        if (state.current === record) showArchive(record);
    } catch (error) {
        reportFailure(error);
    }
});

// ---- the entry shown --------------------------------------------------------

function clearPreview() {
    $("details").replaceChildren();
    $("picture-box").hidden = true;
    $("text-view").hidden = true;
    $("hex-view").hidden = true;
    state.picture = null;
}

function detailRows(pairs) {
    $("details").replaceChildren(...pairs.flatMap(([label, value]) => {
        const term = document.createElement("dt");
        term.textContent = label;
        const definition = document.createElement("dd");
        definition.textContent = value;
        return [term, definition];
    }));
}

async function showEntry(entry) {
    const record = state.current;
    const token = ++state.previewToken;
    clearPreview();
    const pairs = [[t("name"), entry.name], [t("kind"), t(entry.kind)], [t("size"), String(entry.size)],
                   [t("stored"), String(entry.storedSize)], [t("offset"), String(entry.offset)], [t("path"), entry.path ?? "…"]];
    detailRows(pairs);
    try {
        let pictureShown = false;
        if (entry.kind === "picture") {
            const picture = await client.call("picture", { handle: record.handle, index: entry.index, maxSide: 0 });
            if (token !== state.previewToken) return;
            if (picture.ok) {
                drawPicture(picture);
                pictureShown = true;
            } else {
                say(`${t("undecodable")} ${picture.message}`);
            }
        }
        const detail = await client.call("detail", { handle: record.handle, index: entry.index,
                                                     kind: pictureShown ? "picture" : entry.kind === "text" ? "text" : "data" });
        if (token !== state.previewToken) return;
        pairs.push([t("sha256"), detail.sha256]);
        detailRows(pairs);
        if (detail.bytes) showBytes(entry, detail, record.codePage);
        else if (detail.message) warn(detail.message);
        // Asked last: the first path the worker gives makes every entry's.
        pairs[5][1] = await pathOf(record, entry);
        if (token !== state.previewToken) return;
        detailRows(pairs);
    } catch (error) {
        reportFailure(error);
    }
}

function showBytes(entry, detail, codePage) {
    const note = detail.bytes.length < detail.size ? `${t("truncatedView", detail.bytes.length, detail.size)}\n` : "";
    if (entry.kind === "text") {
        $("text-view").textContent = note + textDecoderFor(codePage).decode(detail.bytes);
        $("text-view").hidden = false;
    } else {
        $("hex-view").textContent = note + hexLines(detail.bytes);
        $("hex-view").hidden = false;
    }
}

// Each picture is first shown at 1:1.
function drawPicture(picture) {
    state.picture = picture;
    state.zoom = 1;
    $("zoom").value = "1";
    const canvas = $("preview");
    canvas.width = picture.width;
    canvas.height = picture.height;
    canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(picture.rgba.buffer), picture.width, picture.height), 0, 0);
    $("picture-box").hidden = false;
    applyZoom();
    const swatches = [];
    for (let i = 0; i < 256; ++i) {
        const swatch = document.createElement("span");
        const colour = colourHex(picture.palette, i);
        swatch.style.background = colour;
        swatch.title = `${i}: ${colour}`;
        swatches.push(swatch);
    }
    $("palette").replaceChildren(...swatches);
}

function applyZoom() {
    const picture = state.picture;
    if (!picture) return;
    const zoom = state.zoom;
    const canvas = $("preview");
    canvas.style.width = `${picture.width * zoom}px`;
    canvas.style.height = `${picture.height * zoom}px`;
    snapToPixels();
    const overlay = $("grid-overlay");
    const width = picture.width * zoom;
    const height = picture.height * zoom;
    if (zoom < GRID_ZOOM || width > OVERLAY_LIMIT || height > OVERLAY_LIMIT) {
        overlay.width = 0;
        overlay.height = 0;
        return;
    }
    overlay.width = width;
    overlay.height = height;
    const context = overlay.getContext("2d");
    context.strokeStyle = "rgba(0, 0, 0, 0.35)";
    context.lineWidth = 1;
    context.beginPath();
    for (let x = 0; x <= width; x += zoom) { context.moveTo(x + 0.5, 0); context.lineTo(x + 0.5, height); }
    for (let y = 0; y <= height; y += zoom) { context.moveTo(0, y + 0.5); context.lineTo(width, y + 0.5); }
    context.stroke();
}

// The layout may put the picture between two screen pixels, and at 1:1 each
// of its pixels would then be smeared over two: the frame is moved by the
// fraction so that the picture starts on a whole pixel.
function snapToPixels() {
    const frame = $("picture-frame");
    frame.style.marginLeft = "0px";
    frame.style.marginTop = "0px";
    const bounds = $("preview").getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const gap = (at) => (Math.ceil(at * ratio - 1e-6) - at * ratio) / ratio;
    frame.style.marginLeft = `${gap(bounds.left)}px`;
    frame.style.marginTop = `${gap(bounds.top)}px`;
}
window.addEventListener("resize", () => { if (state.picture) snapToPixels(); });

$("zoom").addEventListener("change", (event) => { state.zoom = Number(event.target.value); applyZoom(); });
$("preview").addEventListener("pointermove", (event) => {
    const picture = state.picture;
    if (!picture) return;
    const bounds = event.currentTarget.getBoundingClientRect();
    const x = Math.floor((event.clientX - bounds.left) / state.zoom);
    const y = Math.floor((event.clientY - bounds.top) / state.zoom);
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
    const index = picture.indices[y * picture.width + x];
    $("pointer").textContent = t("pointer", x, y, index, colourHex(picture.palette, index));
});

// ---- thumbnails -------------------------------------------------------------

const thumbs = { pictures: [], cache: new Map(), inFlight: new Set() };
const thumbsElement = $("thumbs");
const thumbVirtualizer = new Virtualizer({
    count: 0,
    horizontal: true,
    getScrollElement: () => thumbsElement,
    estimateSize: () => THUMB_WIDTH,
    overscan: 4,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    onChange: () => renderThumbs(),
});
thumbVirtualizer._didMount();

function refreshThumbs() {
    const record = state.current;
    const entries = record ? record.entries : [];
    thumbs.pictures = filtered(entries).filter((index) => entries[index].kind === "picture");
    thumbs.cache.clear();
    thumbVirtualizer.setOptions({ ...thumbVirtualizer.options, count: thumbs.pictures.length });
    thumbVirtualizer._willUpdate();
    thumbVirtualizer.measure();
    renderThumbs();
}

function drawThumb(canvas, picture) {
    canvas.dataset.drawn = "true";
    canvas.width = picture.width;
    canvas.height = picture.height;
    canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(picture.rgba.buffer), picture.width, picture.height), 0, 0);
}

function renderThumbs() {
    const record = state.current;
    $("thumbs-spacer").style.width = `${thumbVirtualizer.getTotalSize()}px`;
    $("thumbs-spacer").style.height = "100%";
    const made = thumbVirtualizer.getVirtualItems().map((item) => {
        const index = thumbs.pictures[item.index];
        const entry = record.entries[index];
        const element = document.createElement("div");
        element.className = "thumb";
        element.style.transform = `translateX(${item.start}px)`;
        if (state.selected.has(index)) element.classList.add("selected");
        const canvas = document.createElement("canvas");
        canvas.width = 1;
        canvas.height = 1;
        const picture = thumbs.cache.get(index);
        if (picture) drawThumb(canvas, picture);
        else requestThumb(record, index);
        const label = document.createElement("div");
        label.textContent = entry.name;
        element.append(canvas, label);
        element.addEventListener("click", () => {
            const row = state.rows.findIndex((candidate) => candidate.entry && candidate.entry.index === index);
            if (row >= 0) activate(row);
            else showEntry(entry);
        });
        return element;
    });
    $("thumbs-spacer").replaceChildren(...made);
}

function requestThumb(record, index) {
    if (thumbs.inFlight.has(index) || thumbs.inFlight.size >= THUMBS_IN_FLIGHT) return;
    thumbs.inFlight.add(index);
    client.call("picture", { handle: record.handle, index, maxSide: THUMB_SIDE }).then((picture) => {
        thumbs.inFlight.delete(index);
        if (record !== state.current) return;
        if (picture.ok) {
            if (thumbs.cache.size >= THUMB_CACHE_LIMIT) thumbs.cache.delete(thumbs.cache.keys().next().value);
            thumbs.cache.set(index, picture);
        }
        renderThumbs();
    }, () => thumbs.inFlight.delete(index));
}

// ---- downloads --------------------------------------------------------------

function save(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

const baseName = (name) => name.replace(/\.[^.]*$/, "") || name;

function requireArchive() {
    if (!state.current) { warn(t("nothingOpen")); return null; }
    return state.current;
}

async function downloadZip(selected) {
    const record = requireArchive();
    if (!record) return;
    warn("");
    try {
        const answer = await withProgress((progress) => client.call("zip", {
            handle: record.handle, selected, bmp: $("pictures-as").value === "bmp" }, { onProgress: progress }));
        warn(answer.messages.join("\n"));
        if (!answer.zip) return;
        save(answer.zip, `${baseName(record.name)}.zip`);
        say(t("zipWritten", answer.count));
    } catch (error) {
        reportFailure(error);
    }
}

function selectedIndices() {
    const chosen = [...state.selected].sort((a, b) => a - b);
    if (chosen.length === 0 && activeEntry()) chosen.push(activeEntry().index);
    return chosen;
}

$("download-all").addEventListener("click", () => downloadZip(null));
$("download-selected").addEventListener("click", () => {
    const chosen = selectedIndices();
    if (chosen.length === 0) { warn(t("noSelection")); return; }
    downloadZip(chosen);
});

// How many bytes of small files the worker gathers before it moves them into
// a Blob while extracting into a folder; undefined leaves the worker's own
// figure. Only the tests set it, to cross many gatherings with a small archive.
let folderGatherLimit;

if (typeof window.showDirectoryPicker === "function") {
    $("extract-folder").hidden = false;
    $("extract-folder").addEventListener("click", async () => {
        const record = requireArchive();
        if (!record) return;
        let folder;
        try {
            folder = await window.showDirectoryPicker({ mode: "readwrite" });
        } catch {
            return; // the user closed the picker
        }
        try {
            const chosen = state.selected.size ? selectedIndices() : null;
            const answer = await withProgress((progress) => client.call("folder", {
                handle: record.handle, selected: chosen, bmp: $("pictures-as").value === "bmp", folder,
                gatherLimit: folderGatherLimit }, { onProgress: progress }));
            warn(answer.messages.join("\n"));
            say(t("folderWritten", answer.count));
        } catch (error) {
            reportFailure(error);
        }
    });
}

$("cancel").addEventListener("click", () => client.cancel());

// ---- edits ------------------------------------------------------------------

function editLine(edit) {
    if (edit.op === "put") return t(edit.added ? "added" : "replaced", edit.path);
    if (edit.op === "remove") return t("removed", edit.path);
    return t("renamed", edit.from, edit.to);
}

function sendEdit(record, edit) {
    if (edit.op === "put") return client.call("put", { handle: record.handle, path: edit.path, file: edit.file });
    if (edit.op === "remove") return client.call("remove", { handle: record.handle, path: edit.path });
    return client.call("rename", { handle: record.handle, from: edit.from, to: edit.to });
}

async function edit(change) {
    const record = requireArchive();
    if (!record) return;
    try {
        const answer = await sendEdit(record, change);
        if (!answer.ok) { warn(answer.message); return; }
        record.edits.push(change);
        warn("");
        say(t("edited", editLine(change)));
        renderChanges();
    } catch (error) {
        reportFailure(error);
    }
}

function renderChanges() {
    const record = state.current;
    const edits = record ? record.edits : [];
    $("changes-box").hidden = edits.length === 0;
    $("changes").replaceChildren(...edits.map((change) => {
        const item = document.createElement("li");
        item.textContent = editLine(change);
        return item;
    }));
}

async function deleteActive() {
    const entry = activeEntry();
    if (!entry) { warn(t("noSelection")); return; }
    const record = state.current;
    try {
        edit({ op: "remove", path: await pathOf(record, entry) });
    } catch (error) {
        reportFailure(error);
    }
}

// Replaces the entry with the file, under the path unpack gives the entry.
async function replaceEntry(entry, file) {
    const record = state.current;
    try {
        edit({ op: "put", path: await pathOf(record, entry), file });
    } catch (error) {
        reportFailure(error);
    }
}

$("replace").addEventListener("click", () => {
    if (!activeEntry()) { warn(t("noSelection")); return; }
    $("replace-input").click();
});
$("replace-input").addEventListener("change", (event) => {
    const file = event.target.files[0];
    const entry = activeEntry();
    event.target.value = "";
    if (!file) return;
    if (!entry) { warn(t("noSelection")); return; }
    replaceEntry(entry, file);
});
$("add-files").addEventListener("click", () => $("add-input").click());
$("add-folder").addEventListener("click", () => $("add-folder-input").click());
async function addFiles(event) {
    const files = [...event.target.files];
    event.target.value = "";
    for (const file of files) await edit({ op: "put", path: file.webkitRelativePath || file.name, file, added: true });
}
$("add-input").addEventListener("change", addFiles);
$("add-folder-input").addEventListener("change", addFiles);
$("delete").addEventListener("click", deleteActive);

$("rename").addEventListener("click", async () => {
    const entry = activeEntry();
    if (!entry) { warn(t("noSelection")); return; }
    try {
        $("rename-to").value = await pathOf(state.current, entry);
    } catch (error) {
        reportFailure(error);
        return;
    }
    $("rename-dialog").showModal();
});
$("rename-ok").addEventListener("click", () => {
    const entry = activeEntry();
    $("rename-dialog").close();
    if (entry && $("rename-to").value && $("rename-to").value !== entry.path)
        edit({ op: "rename", from: entry.path, to: $("rename-to").value });
});
$("rename-cancel").addEventListener("click", () => $("rename-dialog").close());

let rebuilt = null;
$("download-archive").addEventListener("click", async () => {
    const record = requireArchive();
    if (!record) return;
    try {
        const answer = await withProgress((progress) => client.call("rebuild", { handle: record.handle }, { onProgress: progress }));
        rebuilt = answer.ok && answer.archive ? { blob: answer.archive, name: record.name } : null;
        const lines = answer.report.length ? answer.report : [answer.ok ? t("noChanges") : t("rebuildRefused")];
        $("rebuild-report").replaceChildren(...lines.map((line) => {
            const item = document.createElement("li");
            item.textContent = line;
            return item;
        }));
        $("rebuild-messages").textContent = answer.messages.join("\n");
        $("save-archive").disabled = !rebuilt;
        if (!answer.ok) warn(answer.messages.join("\n"));
        $("rebuild-dialog").showModal();
    } catch (error) {
        reportFailure(error);
    }
});
$("save-archive").addEventListener("click", () => {
    if (rebuilt) save(rebuilt.blob, rebuilt.name);
    $("rebuild-dialog").close();
});
$("close-dialog").addEventListener("click", () => $("rebuild-dialog").close());

// ---- opening files, dropping, language -------------------------------------

$("open-input").addEventListener("change", (event) => {
    const files = [...event.target.files];
    event.target.value = "";
    openFiles(files);
});

document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
    event.preventDefault();
    const files = [...event.dataTransfer.files];
    if (files.length === 0) return;
    const element = event.target.closest && event.target.closest(".scroller .row");
    const row = element ? state.rows[Number(element.dataset.row)] : null;
    if (row && row.entry) {
        activate(Number(element.dataset.row));
        replaceEntry(row.entry, files[0]);
    } else {
        openFiles(files);
    }
});

function applyLanguage() {
    document.documentElement.lang = language;
    $("language").value = language;
    for (const element of document.querySelectorAll("[data-text]")) element.textContent = t(element.dataset.text);
    for (const element of document.querySelectorAll("[data-label]")) element.setAttribute("aria-label", t(element.dataset.label));
    renderRows();
    renderChanges();
}
$("language").addEventListener("change", (event) => { language = event.target.value; applyLanguage(); });
applyLanguage();

// What the browser tests read that no control shows.
window.zelpineTest = {
    failWorker: () => client.failForTest(),
    engineMemory: () => client.call("memory").then((answer) => answer.bytes),
    gatherFolderFilesUpTo: (bytes) => { folderGatherLimit = bytes; },
};
