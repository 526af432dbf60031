// What the browser tests share: Debian's Chromium through playwright-core,
// the page opened from the disk or from a static server on 127.0.0.1, every
// request the page makes recorded, the native tools, and reading the grid.
import { execFileSync, spawnSync } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, extname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const pageRequire = createRequire(join(root, "web", "page", "package.json"));
const { chromium } = pageRequire("playwright-core");
export const { PNG } = pageRequire("pngjs");

export const webBuild = process.env.ZELPINE_WEB_BUILD || join(root, "build", "web");
export const nativeBin = process.env.ZELPINE_NATIVE_BIN || join(root, "build", "native", "bin");
export const python = "/usr/bin/python3";
export const workRoot = join(root, "build", "web-tests");

export function scratch(name) {
    execFileSync("mkdir", ["-p", workRoot]);
    return mkdtempSync(join(workRoot, `${name}-`));
}

export function tool(program, args, cwd) {
    return spawnSync(join(nativeBin, program), args, { cwd, maxBuffer: 1 << 28 });
}

export function toolOk(program, args, cwd) {
    const result = tool(program, args, cwd);
    if (result.status !== 0) throw new Error(`${program} ${args.join(" ")}: status ${result.status}: ${result.stderr}`);
    return result;
}

export function launch() {
    return chromium.launch({ executablePath: "/usr/bin/chromium" });
}

// Only the page's own files, nothing else, and nothing outside the folder.
export function serve(folder) {
    const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".png": "image/png" };
    const server = createServer((request, response) => {
        const path = resolve(folder, "." + decodeURIComponent(new URL(request.url, "http://x").pathname));
        if (!(path + sep).startsWith(folder + sep) && path !== folder) { response.writeHead(403).end(); return; }
        const file = path.endsWith(sep) || path === folder ? join(path, "index.html") : path;
        if (!existsSync(file) || !statSync(file).isFile()) { response.writeHead(404).end(); return; }
        response.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
        createReadStream(file).pipe(response);
    });
    return new Promise((done) => server.listen(0, "127.0.0.1", () => {
        done({ url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => new Promise((closed) => server.close(closed)) });
    }));
}

export const modes = ["file", "http"];

// A page in a fresh context; requests lists every URL it asked for, errors
// every uncaught error in the page.
export async function openPage(browser, mode, server, { beforeLoad, locale = "en-US" } = {}) {
    const context = await browser.newContext({ locale, acceptDownloads: true, viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const requests = [];
    const errors = [];
    page.on("request", (request) => requests.push(request.url()));
    page.on("pageerror", (error) => errors.push(error.message));
    if (beforeLoad) await beforeLoad(page);
    const url = mode === "file" ? pathToFileURL(join(webBuild, "index.html")).href : server.url;
    await page.goto(url);
    return { page, context, requests, errors, url };
}

// Every request is the page itself or a blob: the page made.
export function foreignRequests(requests, url) {
    const origin = url.startsWith("file:") ? "null" : new URL(url).origin;
    return requests.filter((request) => request !== url && !request.startsWith(`blob:${origin}/`));
}

export async function openArchive(page, paths) {
    await page.getByLabel("Open archive").setInputFiles(paths);
    // Opened when the status names the entries or the alert says why not.
    await page.waitForFunction(() => {
        const status = document.querySelector("[role=status]").textContent;
        const alert = document.querySelector("[role=alert]").textContent;
        return / entries$/.test(status) || alert !== "";
    }, null, { timeout: 120_000 });
}

export async function messages(page) {
    return {
        status: await page.getByRole("status").textContent(),
        alert: await page.locator("#alert").textContent(),
    };
}

// The grid's rows, every one, read by scrolling the virtual list through.
export async function readGrid(page) {
    return page.evaluate(async () => {
        const grid = document.querySelector("[role=treegrid]");
        const scroller = grid.querySelector(".scroller");
        const total = Number(grid.getAttribute("aria-rowcount")) - 1;
        const rows = new Map();
        const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
        scroller.scrollTop = 0;
        await frame();
        for (let guard = 0; rows.size < total && guard < 100000; ++guard) {
            for (const row of scroller.querySelectorAll("[role=row]")) {
                const cells = [...row.querySelectorAll("[role=gridcell]")].map((cell) => cell.textContent);
                rows.set(Number(row.getAttribute("aria-rowindex")), cells);
            }
            if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight) break;
            scroller.scrollTop += scroller.clientHeight;
            await frame();
            await frame();
        }
        return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, cells]) => cells);
    });
}

// Clicks the first row named name, scrolling the virtual list until it is drawn.
export async function selectRow(page, name, modifiers = []) {
    const found = await page.evaluate(async (name) => {
        const scroller = document.querySelector("[role=treegrid] .scroller");
        const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
        const drawn = () => [...scroller.querySelectorAll("[role=row]")]
            .some((row) => row.querySelector("[role=gridcell]").textContent === name);
        if (drawn()) return true;
        scroller.scrollTop = 0;
        await frame();
        for (;;) {
            if (drawn()) return true;
            if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight) return false;
            scroller.scrollTop += scroller.clientHeight;
            await frame();
            await frame();
        }
    }, name);
    if (!found) throw new Error(`no row named ${name}`);
    await page.getByRole("row").filter({ has: page.getByRole("gridcell", { name, exact: true }) }).first()
        .click({ modifiers });
}

// Every file under a folder, as relative path -> bytes.
export function filesUnder(folder) {
    const found = new Map();
    const walk = (at) => {
        for (const name of readdirSync(at)) {
            const path = join(at, name);
            if (statSync(path).isDirectory()) walk(path);
            else found.set(relative(folder, path).split(sep).join("/"), readFileSync(path));
        }
    };
    walk(folder);
    return found;
}

export async function download(page, click) {
    const [file] = await Promise.all([page.waitForEvent("download", { timeout: 120_000 }), click()]);
    const folder = scratch("download");
    const path = join(folder, file.suggestedFilename());
    await file.saveAs(path);
    return path;
}

// An 8-bit BMP as the plug-in writes it: rows bottom up, a palette of BGRx.
export function bmpPixels(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const dataOffset = view.getUint32(10, true);
    const headerSize = view.getUint32(14, true);
    const width = view.getInt32(18, true);
    const signedHeight = view.getInt32(22, true);
    const height = Math.abs(signedHeight);
    if (view.getUint16(28, true) !== 8) throw new Error("not an 8-bit BMP");
    const paletteAt = 14 + headerSize;
    const stride = (width + 3) & ~3;
    const rgb = new Uint8Array(width * height * 3);
    for (let y = 0; y < height; ++y) {
        const source = dataOffset + (signedHeight > 0 ? height - 1 - y : y) * stride;
        for (let x = 0; x < width; ++x) {
            const p = paletteAt + bytes[source + x] * 4;
            const o = (y * width + x) * 3;
            rgb[o] = bytes[p + 2];
            rgb[o + 1] = bytes[p + 1];
            rgb[o + 2] = bytes[p];
        }
    }
    return { width, height, rgb };
}
