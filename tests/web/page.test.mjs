// The page in Chromium, from the disk and from a server on 127.0.0.1: what it
// lists, shows, downloads and rebuilds is what the native tools list, deliver,
// unpack and repack, and it asks for nothing beyond its own files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
    PNG, bmpPixels, download, filesUnder, foreignRequests, launch, messages, modes, nativeBin, openArchive,
    openPage, python, readGrid, root, scratch, selectRow, serve, tool, toolOk, webBuild, workRoot,
} from "./harness.mjs";

const here = join(root, "tests", "web");
let browser;
let server;
let fixtures;
let cases;

before(async () => {
    fixtures = scratch("fixtures");
    execFileSync(python, [join(here, "make_fixtures.py"), "--bin", nativeBin, "--out", fixtures]);
    cases = JSON.parse(readFileSync(join(fixtures, "cases.json"), "utf8"));
    browser = await launch();
    server = await serve(webBuild);
});

after(async () => {
    await browser?.close();
    await server?.close();
    // Only the screenshot stays.
    for (const name of readdirSync(workRoot)) if (name !== "screenshot.png") rmSync(join(workRoot, name), { recursive: true, force: true });
});

const kindOf = (entry) => (entry.bitmap ? "picture" : "not a picture");

async function chooseCodePage(page, codePage) {
    await page.getByLabel("Code page").selectOption(String(codePage));
}

// Opens one archive and waits until it is listed or, where refused is true,
// refused; an archive refused unexpectedly fails the test with the page's words.
async function openOne(page, path, codePage = 932, { refused = false } = {}) {
    await chooseCodePage(page, codePage);
    const name = path.split("/").pop();
    await page.getByLabel("Open archive").setInputFiles(path);
    await page.waitForFunction((name) => {
        const status = document.querySelector("[role=status]").textContent;
        const alert = document.querySelector("#alert").textContent;
        return (status.startsWith(`${name}: `) && status.endsWith(" entries")) || alert.includes(name);
    }, name, { timeout: 120_000 });
    const alert = await page.locator("#alert").textContent();
    if (!refused && alert.includes(name)) throw new Error(`the page refused ${name}: ${alert}`);
}

async function withPage(mode, body, options) {
    const opened = await openPage(browser, mode, server, options);
    try {
        await body(opened);
        assert.deepEqual(foreignRequests(opened.requests, opened.url), [], "requests beyond the page's own files");
        assert.deepEqual(opened.errors, [], "errors in the page");
    } finally {
        await opened.context.close();
    }
}

// The folder zelpine-pack unpack writes; with an entry outside the file it
// writes the rest and ends with status 3, and says why.
function unpackNatively(archive, codePage, options = []) {
    const folder = join(scratch("unpack"), "out");
    const result = tool("zelpine-pack", ["unpack", "--codepage", String(codePage), ...options, archive, folder]);
    assert.ok(result.status === 0 || result.status === 3, `unpack: status ${result.status}: ${result.stderr}`);
    return { folder, status: result.status, stderr: result.stderr.toString() };
}

function unzipped(zip) {
    const folder = scratch("unzip");
    execFileSync("unzip", ["-q", zip, "-d", folder]);
    return folder;
}

// The colours of a PNG's PLTE chunk, as 0xRRGGBB.
function paletteColours(png) {
    const colours = new Set();
    for (let at = 8; at + 8 <= png.length;) {
        const length = png.readUInt32BE(at);
        if (png.toString("latin1", at + 4, at + 8) === "PLTE")
            for (let i = at + 8; i + 3 <= at + 8 + length; i += 3) colours.add((png[i] << 16) | (png[i + 1] << 8) | png[i + 2]);
        at += 12 + length;
    }
    assert.ok(colours.size > 0, "the picture has a palette");
    return colours;
}

// A copy of an indexed PNG with its first pixel in another colour, taken from
// the picture itself or, with outside, a colour the picture does not use.
function editedPicture(path, { outside = false } = {}) {
    const picture = PNG.sync.read(readFileSync(path));
    const data = picture.data;
    let colour;
    if (outside) {
        const used = paletteColours(readFileSync(path));
        let value = 0x123457;
        while (used.has(value)) value += 1;
        colour = [value >> 16, (value >> 8) & 255, value & 255];
    } else {
        let i = 4;
        while (i < data.length && data[i] === data[0] && data[i + 1] === data[1] && data[i + 2] === data[2]) i += 4;
        assert.ok(i < data.length, "the picture has a second colour");
        colour = [data[i], data[i + 1], data[i + 2]];
    }
    [data[0], data[1], data[2], data[3]] = [...colour, 255];
    return PNG.sync.write(picture, { colorType: 6 });
}

// The folder picker answers with a folder of the page's private storage
// (OPFS), which the test reads back: a real directory handle, as the picker's.
const pickFolderInPrivateStorage = (page) => page.addInitScript(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory())
        .getDirectoryHandle("picked", { create: true });
});

// Every file the page wrote into the picked folder, as relative path -> bytes.
async function pickedFolderFiles(page) {
    const listed = await page.evaluate(async () => {
        const base64Of = (file) => new Promise((done, failed) => {
            const reader = new FileReader();
            reader.onload = () => done(reader.result.slice(reader.result.indexOf(",") + 1));
            reader.onerror = () => failed(reader.error);
            reader.readAsDataURL(file);
        });
        const found = [];
        const walk = async (directory, prefix) => {
            for await (const [name, handle] of directory.entries()) {
                if (handle.kind === "directory") await walk(handle, `${prefix}${name}/`);
                else found.push([prefix + name, await base64Of(await handle.getFile())]);
            }
        };
        await walk(await window.showDirectoryPicker(), "");
        return found;
    });
    return new Map(listed.map(([path, base64]) => [path, Buffer.from(base64, "base64")]));
}

for (const mode of modes) {
    describe(`the page from ${mode === "file" ? "the disk (file://)" : "a server on 127.0.0.1"}`, () => {
        test("lists every archive of the table as zelpine-host does, and says why it refuses one", async () => {
            await withPage(mode, async ({ page }) => {
                for (const each of cases) {
                    await openOne(page, join(fixtures, each.file), each.codePage, { refused: each.status !== 0 });
                    const { alert } = await messages(page);
                    if (each.status !== 0) {
                        const reason = each.stderr.trim().split("): ").pop();
                        assert.ok(alert.includes(each.file) && alert.includes(reason), `${each.what}: ${alert} / ${reason}`);
                        continue;
                    }
                    assert.equal(alert, "", `${each.what}: ${alert}`);
                    const rows = await readGrid(page);
                    assert.deepEqual(
                        rows.map(([name, size, kind, stored]) => ({ name, size: Number(size), stored: Number(stored),
                                                                     kind: kind === "picture" ? kind : "not a picture" })),
                        each.entries.map((entry) => ({ name: entry.name, size: entry.size, stored: entry.stored, kind: kindOf(entry) })),
                        each.what);
                }
            });
        });

        test("shows each picture at 1:1 with the module's pixels, zoomed with the index and colour under the pointer", async () => {
            const sample = cases[0];
            const delivered = scratch("delivered");
            toolOk("zelpine-host", ["extract", join(fixtures, sample.file), "-o", delivered]);
            await withPage(mode, async ({ page }) => {
                await openOne(page, join(fixtures, sample.file));
                const preview = page.getByRole("img", { name: "Preview" });
                for (const entry of sample.entries.filter((each) => each.bitmap)) {
                    const expected = bmpPixels(readFileSync(join(delivered, entry.name)));
                    await selectRow(page, entry.name);
                    await page.waitForFunction(([name, width, height]) => {
                        const canvas = document.querySelector("#preview");
                        return document.querySelector("#details dd").textContent === name
                            && !document.querySelector("#picture-box").hidden
                            && canvas.width === width && canvas.height === height && canvas.offsetWidth === width;
                    }, [entry.name, expected.width, expected.height]);
                    const shot = PNG.sync.read(await preview.screenshot());
                    assert.equal(shot.width, expected.width, entry.name);
                    assert.equal(shot.height, expected.height, entry.name);
                    let differing = 0;
                    for (let i = 0; i < expected.width * expected.height; ++i)
                        if (shot.data[i * 4] !== expected.rgb[i * 3] || shot.data[i * 4 + 1] !== expected.rgb[i * 3 + 1]
                            || shot.data[i * 4 + 2] !== expected.rgb[i * 3 + 2]) differing += 1;
                    assert.equal(differing, 0, `${entry.name}: pixels that differ from the module's BMP`);
                    assert.equal(await page.locator("#palette > span").count(), 256);

                    await page.getByLabel("Zoom").selectOption("8");
                    const bounds = await preview.boundingBox();
                    assert.equal(Math.round(bounds.width), expected.width * 8);
                    const [x, y] = [Math.min(3, expected.width - 1), Math.min(2, expected.height - 1)];
                    await page.mouse.move(bounds.x + x * 8 + 4, bounds.y + y * 8 + 4);
                    const at = (y * expected.width + x) * 3;
                    const colour = "#" + [...expected.rgb.subarray(at, at + 3)].map((v) => v.toString(16).padStart(2, "0")).join("");
                    await page.waitForFunction(([x, y, colour]) => {
                        const text = document.querySelector("#pointer").textContent;
                        return text.startsWith(`x ${x}, y ${y}: index `) && text.endsWith(colour);
                    }, [x, y, colour]);
                }
            });
        });

        test("\"Download all as ZIP\" holds what zelpine-pack unpack writes, and repack of it gives the archive back", async () => {
            for (const [file, bmp] of [["case00.dat", false], ["case00.dat", true], ["case02.dat", false], ["case09.dat", false], ["case14.dat", false]]) {
                const each = cases.find((candidate) => candidate.file === file);
                const archive = join(fixtures, file);
                await withPage(mode, async ({ page }) => {
                    await openOne(page, archive, each.codePage);
                    await page.getByLabel("Pictures as").selectOption(bmp ? "bmp" : "png");
                    const zip = await download(page, () => page.getByRole("button", { name: "Download all as ZIP" }).click());
                    const ours = unzipped(zip);
                    const native = unpackNatively(archive, each.codePage, bmp ? ["--bmp"] : []);
                    if (native.status !== 0) {
                        const alert = await page.locator("#alert").textContent();
                        for (const line of native.stderr.split("\n").filter(Boolean).map((text) => text.replace(/^zelpine-pack: /, "")))
                            assert.ok(alert.includes(line), `${each.what}: the page says ${line}: ${alert}`);
                    }
                    const [got, wanted] = [filesUnder(ours), filesUnder(native.folder)];
                    assert.deepEqual([...got.keys()].sort(), [...wanted.keys()].sort(), `${each.what}: the files`);
                    for (const [path, bytes] of wanted) assert.ok(got.get(path).equals(bytes), `${each.what}: ${path}`);
                    const again = join(scratch("repack"), "again.dat");
                    toolOk("zelpine-pack", ["repack", ours, again]);
                    assert.ok(readFileSync(again).equals(readFileSync(archive)), `${each.what}: repacked from the ZIP`);
                });
            }
        });

        test("\"Extract into a folder…\" writes what zelpine-pack unpack writes, however the small files are gathered",
             { skip: mode === "file" && "a page from the disk has no private storage to stand in for the picked folder" }, async () => {
            // [file, bmp, bytes gathered before a Blob is made]: the worker's
            // own figure (one gathering), and limits below the files' sizes,
            // so that files lie across many gatherings, one a gathering alone,
            // empty files among them.
            for (const [file, bmp, gatherLimit] of [["case00.dat", false, undefined], ["case00.dat", true, 3000],
                                                     ["case00.dat", false, 1], ["case11.dat", false, 2], ["case14.dat", false, 100]]) {
                const each = cases.find((candidate) => candidate.file === file);
                const archive = join(fixtures, file);
                const what = `${each.what}, gathered up to ${gatherLimit ?? "the worker's figure"}`;
                await withPage(mode, async ({ page }) => {
                    await openOne(page, archive, each.codePage);
                    await page.getByLabel("Pictures as").selectOption(bmp ? "bmp" : "png");
                    await page.evaluate((limit) => window.zelpineTest.gatherFolderFilesUpTo(limit), gatherLimit);
                    await page.getByRole("button", { name: "Extract into a folder…" }).click();
                    await page.getByRole("status").filter({ hasText: "Written into the folder" }).waitFor({ timeout: 120_000 });
                    const native = unpackNatively(archive, each.codePage, bmp ? ["--bmp"] : []);
                    const wanted = filesUnder(native.folder);
                    assert.equal(await page.getByRole("status").textContent(), `Written into the folder: ${wanted.size} files.`, what);
                    const alert = await page.locator("#alert").textContent();
                    const lines = native.stderr.split("\n").filter(Boolean).map((text) => text.replace(/^zelpine-pack: /, ""));
                    assert.equal(lines.length > 0, native.status !== 0, `${what}: unpack says why it stopped short`);
                    for (const line of lines) assert.ok(alert.includes(line), `${what}: the page says ${line}: ${alert}`);
                    const got = await pickedFolderFiles(page);
                    assert.deepEqual([...got.keys()].sort(), [...wanted.keys()].sort(), `${what}: the files`);
                    for (const [path, bytes] of wanted) assert.ok(got.get(path).equals(bytes), `${what}: ${path}`);
                }, { beforeLoad: pickFolderInPrivateStorage });
            }
        });

        test("\"Download selected as ZIP\" holds the chosen entries' files as unpack writes them", async () => {
            const sample = cases[0];
            const archive = join(fixtures, sample.file);
            const theirs = filesUnder(unpackNatively(archive, 932).folder);
            await withPage(mode, async ({ page }) => {
                await openOne(page, archive);
                await selectRow(page, "readme.txt");
                await selectRow(page, "circles.BMP", ["Control"]);
                const zip = await download(page, () => page.getByRole("button", { name: "Download selected as ZIP" }).click());
                const got = filesUnder(unzipped(zip));
                assert.deepEqual([...got.keys()].sort(), ["pictures/circles.png", "readme.txt"]);
                for (const [path, bytes] of got) assert.ok(bytes.equals(theirs.get(path)), path);
            });
        });

        test("edits: a picture and a text replaced, a file added and one deleted, rebuilt as zelpine-pack repack rebuilds them", async () => {
            const archive = join(fixtures, cases[0].file);
            const theirs = unpackNatively(archive, 932).folder;
            const work = scratch("edits");
            const picture = join(work, "circles.png");
            writeFileSync(picture, editedPicture(join(theirs, "pictures", "circles.png")));
            const text = join(work, "readme.txt");
            writeFileSync(text, "translated\n");
            const added = join(work, "added.txt");
            writeFileSync(added, "a new entry\n");
            // The same edits by hand in the native unpack, and repack's archive of them.
            copyFileSync(picture, join(theirs, "pictures", "circles.png"));
            copyFileSync(text, join(theirs, "readme.txt"));
            copyFileSync(added, join(theirs, "added.txt"));
            rmSync(join(theirs, "data", "all-bytes.bin"));
            const native = join(work, "native.dat");
            const repacked = toolOk("zelpine-pack", ["repack", theirs, native]);
            const report = repacked.stdout.toString().split("\n").filter((line) => /^(changed|added|dropped|re-laid)/.test(line));
            assert.ok(report.length >= 4, `repack's report: ${repacked.stdout}`);

            await withPage(mode, async ({ page }) => {
                await openOne(page, archive);
                await selectRow(page, "circles.BMP");
                await page.getByLabel("Replacement file").setInputFiles(picture);
                await page.getByText("Noted: replace pictures/circles.png").waitFor();
                await selectRow(page, "readme.txt");
                await page.getByLabel("Replacement file").setInputFiles(text);
                await page.getByText("Noted: replace readme.txt").waitFor();
                await page.getByLabel("Files to add").setInputFiles(added);
                await page.getByText("Noted: add added.txt").waitFor();
                await selectRow(page, "all-bytes.bin");
                await page.getByRole("treegrid").press("Delete");
                await page.getByText("Noted: delete data/all-bytes.bin").waitFor();
                assert.equal(await page.locator("#changes > li").count(), 4);

                await page.getByRole("button", { name: "Download archive" }).click();
                const dialog = page.getByRole("dialog");
                await dialog.waitFor();
                const listed = await dialog.locator("#rebuild-report > li").allTextContents();
                for (const line of report) assert.ok(listed.includes(line), `the page lists ${line}: ${listed}`);
                const rebuilt = await download(page, () => dialog.getByRole("button", { name: "Save archive" }).click());
                assert.ok(readFileSync(rebuilt).equals(readFileSync(native)), "the page's archive is repack's");

                toolOk("zelpine-host", ["extract", archive, "-o", join(work, "before")]);
                const before = filesUnder(join(work, "before"));
                toolOk("zelpine-host", ["extract", rebuilt, "-o", join(work, "after")]);
                const afterEdits = filesUnder(join(work, "after"));
                assert.equal(afterEdits.get("readme.txt").toString(), "translated\n");
                assert.equal(afterEdits.get("added.txt").toString(), "a new entry\n");
                assert.ok(!afterEdits.has("all-bytes.bin"));
                assert.ok(!afterEdits.get("circles.BMP").equals(before.get("circles.BMP")), "the picture changed");
                for (const [name, bytes] of before)
                    if (!["readme.txt", "circles.BMP", "all-bytes.bin"].includes(name))
                        assert.ok(afterEdits.get(name)?.equals(bytes), `${name} unchanged`);
            });
        });

        test("an archive rebuilt with nothing changed is the original byte for byte", async () => {
            for (const file of ["case00.dat", "case02.dat", "case04.dat", "case07.dat", "case14.dat"]) {
                const each = cases.find((candidate) => candidate.file === file);
                await withPage(mode, async ({ page }) => {
                    await openOne(page, join(fixtures, file), each.codePage);
                    await page.getByRole("button", { name: "Download archive" }).click();
                    const rebuilt = await download(page, () => page.getByRole("button", { name: "Save archive" }).click());
                    assert.ok(readFileSync(rebuilt).equals(readFileSync(join(fixtures, file))), each.what);
                });
            }
        });

        test("a picture with a colour outside its palette is refused with repack's own words", async () => {
            const archive = join(fixtures, cases[0].file);
            const theirs = unpackNatively(archive, 932).folder;
            const picture = join(scratch("refused"), "circles.png");
            writeFileSync(picture, editedPicture(join(theirs, "pictures", "circles.png"), { outside: true }));
            copyFileSync(picture, join(theirs, "pictures", "circles.png"));
            const refused = tool("zelpine-pack", ["repack", theirs, join(scratch("refused"), "never.dat")]);
            assert.notEqual(refused.status, 0, "repack refuses the picture");
            const words = refused.stderr.toString().split("\n").filter(Boolean).map((line) => line.replace(/^zelpine-pack: /, ""));
            assert.ok(words.length > 0);
            await withPage(mode, async ({ page }) => {
                await openOne(page, archive);
                await selectRow(page, "circles.BMP");
                await page.getByLabel("Replacement file").setInputFiles(picture);
                await page.getByText("Noted: replace pictures/circles.png").waitFor();
                await page.getByRole("button", { name: "Download archive" }).click();
                await page.getByRole("dialog").waitFor();
                const alert = await page.locator("#alert").textContent();
                for (const line of words) assert.ok(alert.includes(line), `the page says ${line}: ${alert}`);
                assert.ok(await page.getByRole("button", { name: "Save archive" }).isDisabled());
            });
        });
    });
}

describe("the page's keyboard, languages and failures", () => {
    test("arrows move through the entries, Enter shows one, and the focus is visible", async () => {
        await withPage("file", async ({ page }) => {
            await openOne(page, join(fixtures, cases[0].file));
            const grid = page.getByRole("treegrid");
            await grid.focus();
            await grid.press("ArrowDown");
            await grid.press("ArrowDown");
            await grid.press("Enter");
            const second = cases[0].entries[1].name;
            await page.locator("#details dd").first().filter({ hasText: second }).waitFor();
            assert.equal(await grid.getAttribute("aria-activedescendant"), "row-1");
            const focusShown = () => page.evaluate(() => ({
                id: document.activeElement.id,
                visible: document.activeElement.matches(":focus-visible"),
                outline: getComputedStyle(document.activeElement).outlineStyle,
                row: getComputedStyle(document.querySelector("#row-1")).boxShadow,
            }));
            const onGrid = await focusShown();
            assert.equal(onGrid.id, "entries");
            assert.ok(onGrid.visible && onGrid.outline !== "none", `the grid shows its focus: ${JSON.stringify(onGrid)}`);
            assert.match(onGrid.row, /rgb\(224, 138, 0\)/, "the active row is marked in the focus colour");
            await page.keyboard.press("Shift+Tab");
            const onButton = await focusShown();
            assert.equal(onButton.id, "download-archive");
            assert.ok(onButton.visible && onButton.outline !== "none", `the button shows its focus: ${JSON.stringify(onButton)}`);
        });
    });

    test("the folders of the stored names as a tree, as zelpine-pack unpack reads the names, opened and closed from the keyboard", async () => {
        const treeRows = (page) => page.evaluate(() => [...document.querySelectorAll(".scroller [role=row]")]
            .map((row) => ({ level: Number(row.getAttribute("aria-level")), folder: row.classList.contains("folder"),
                             text: row.querySelector("[role=gridcell]").textContent.replace(/^[▾▸] /, "") })));
        // The sample, separators and drives, Shift-JIS names whose second
        // bytes are '\\', and names of dots.
        for (const file of ["case00.dat", "case06.dat", "case07.dat", "case09.dat"]) {
            const each = cases.find((candidate) => candidate.file === file);
            const manifest = JSON.parse(readFileSync(join(unpackNatively(join(fixtures, file), each.codePage).folder,
                                                          "zelpine-manifest.json"), "utf8"));
            // Each entry under the folders of its stored name (the manifest's
            // "name", decoded; the one name here it cannot decode has no
            // folder), past a drive, empty parts dropped.
            const expected = each.entries.map((entry, k) => {
                const name = (manifest.entries[k].name ?? "").replace(/^.:/, "");
                return [...name.split(/[/\\]/).slice(0, -1).filter(Boolean), entry.name].join(" > ");
            }).sort();
            await withPage("file", async ({ page }) => {
                await openOne(page, join(fixtures, file), each.codePage);
                await page.getByLabel("Show folders").check();
                const opened = [];
                const shown = [];
                for (const row of await treeRows(page)) {
                    opened.length = row.level - 1;
                    if (row.folder) opened.push(row.text);
                    else shown.push([...opened, row.text].join(" > "));
                }
                assert.deepEqual(shown.sort(), expected, `${each.what}: the entries under their folders`);
            });
        }
        await withPage("file", async ({ page }) => {
            await openOne(page, join(fixtures, cases[0].file));
            await page.getByLabel("Show folders").check();
            const rows = async () => (await treeRows(page)).map((row) => `${row.level}:${row.folder ? "▾ " : ""}${row.text}`);
            const tree = await rows();
            const folder = tree.indexOf("1:▾ pictures");
            assert.ok(folder >= 0, `a folder row for pictures: ${tree}`);
            assert.equal(tree[folder + 1].split(":")[0], "2", "its entries one level down");
            assert.ok(tree.includes("1:readme.txt"), "an entry at the top stays at level 1");
            const grid = page.getByRole("treegrid");
            await grid.focus();
            await grid.press("Home");
            for (let i = 0; i < folder; ++i) await grid.press("ArrowDown");
            await grid.press("ArrowLeft");
            const closed = await page.evaluate(() => [...document.querySelectorAll(".scroller [role=row]")]
                .map((row) => `${row.getAttribute("aria-level")}:${row.querySelector("[role=gridcell]").textContent.trim()}`));
            assert.ok(closed.includes("1:▸ pictures"));
            assert.equal(closed.length, tree.length - 6, "the six pictures are hidden");
            await grid.press("ArrowRight");
            assert.deepEqual(await rows(), tree);
        });
    });

    test("a renamed entry goes into the rebuilt archive as repack puts a moved file", async () => {
        const archive = join(fixtures, cases[0].file);
        const theirs = unpackNatively(archive, 932).folder;
        mkdirSync(join(theirs, "docs"));
        copyFileSync(join(theirs, "readme.txt"), join(theirs, "docs", "readme.txt"));
        rmSync(join(theirs, "readme.txt"));
        const native = join(scratch("rename"), "native.dat");
        toolOk("zelpine-pack", ["repack", theirs, native]);
        await withPage("file", async ({ page }) => {
            await openOne(page, archive);
            await selectRow(page, "readme.txt");
            await page.getByRole("button", { name: "Rename…" }).click();
            await page.getByLabel("New name").fill("docs/readme.txt");
            await page.getByRole("button", { name: "Rename", exact: true }).click();
            await page.getByText("Noted: rename readme.txt → docs/readme.txt").waitFor();
            await page.getByRole("button", { name: "Download archive" }).click();
            const rebuilt = await download(page, () => page.getByRole("button", { name: "Save archive" }).click());
            assert.ok(readFileSync(rebuilt).equals(readFileSync(native)), "the page's archive is repack's");
        });
    });

    test("the interface switches between English and Japanese", async () => {
        await withPage("file", async ({ page }) => {
            await page.getByLabel("Language").selectOption("ja");
            await page.getByRole("button", { name: "すべてを ZIP でダウンロード" }).waitFor();
            assert.equal(await page.getByLabel("アーカイブを開く").count(), 1);
            assert.equal(await page.evaluate(() => document.documentElement.lang), "ja");
            await page.getByLabel("言語").selectOption("en");
            await page.getByRole("button", { name: "Download all as ZIP" }).waitFor();
        });
        // A browser in Japanese starts in Japanese.
        await withPage("file", async ({ page }) => {
            await page.getByRole("button", { name: "すべてを ZIP でダウンロード" }).waitFor();
            assert.equal(await page.getByLabel("言語").inputValue(), "ja");
        }, { locale: "ja-JP" });
    });

    test("a worker that fails is reported and replaced, and the page goes on", async () => {
        await withPage("file", async ({ page }) => {
            const sample = cases[0];
            await openOne(page, join(fixtures, sample.file));
            await page.evaluate(() => window.zelpineTest.failWorker());
            await page.getByRole("alert").filter({ hasText: "The worker stopped" }).waitFor();
            const picture = sample.entries.find((entry) => entry.bitmap);
            await selectRow(page, picture.name);
            await page.waitForFunction(() => document.querySelector("#preview").width > 0);
            const zip = await download(page, () => page.getByRole("button", { name: "Download all as ZIP" }).click());
            assert.ok(filesUnder(unzipped(zip)).has("zelpine-manifest.json"));
        });
    });

    test("a screenshot of the page for the README", async () => {
        await withPage("file", async ({ page }) => {
            await openOne(page, join(fixtures, cases[0].file));
            await selectRow(page, "circles.BMP");
            await page.waitForFunction(() => document.querySelector("#preview").width > 0);
            await page.getByLabel("Zoom").selectOption("4");
            await page.waitForFunction(() => document.querySelectorAll(".thumb canvas").length > 0
                && [...document.querySelectorAll(".thumb canvas")].every((canvas) => canvas.dataset.drawn));
            mkdirSync(workRoot, { recursive: true });
            await page.screenshot({ path: join(workRoot, "screenshot.png") });
        });
    });
});

describe("the page with large archives", () => {
    test("100,000 entries: listed with no main-thread task over 100 ms, scrolled, and a long job cancelled", async (t) => {
        const many = join(scratch("many"), "many.dat");
        execFileSync(python, [join(here, "make_fixtures.py"), "many", "--bin", nativeBin, "--out", many, "--count", "100000"]);
        const listed = JSON.parse(toolOk("zelpine-host", ["list", many, "--json"]).stdout.toString()).entries;
        await withPage("file", async ({ page }) => {
            const started = await page.evaluate(() => performance.now());
            await openOne(page, many);
            const grid = page.getByRole("treegrid");
            assert.equal(await grid.getAttribute("aria-rowcount"), String(listed.length + 1));
            await grid.focus();
            const last = listed[listed.length - 1].name;
            await grid.press("End");
            await page.getByRole("gridcell", { name: last, exact: true }).waitFor();
            await page.locator("#row-0").waitFor({ state: "detached" });
            for (const key of ["PageUp", "PageUp", "Home", "PageDown", "End"]) await grid.press(key);
            await page.getByRole("gridcell", { name: last, exact: true }).waitFor();
            await page.locator("#thumbs").evaluate((element) => { element.scrollLeft = element.scrollWidth / 2; });
            await page.waitForFunction(() => [...document.querySelectorAll(".thumb canvas")].some((canvas) => canvas.dataset.drawn));
            const longest = await page.evaluate((started) => Math.max(0, ...window.longTasks
                .filter((task) => task.startTime >= started).map((task) => task.duration)), started);
            t.diagnostic(`the longest main-thread task: ${longest} ms`);
            assert.ok(longest <= 100, `a main-thread task of ${longest} ms`);

            await page.getByRole("button", { name: "Download all as ZIP" }).click();
            await page.getByRole("button", { name: "Cancel" }).click();
            await page.getByRole("status").filter({ hasText: "Cancelled." }).waitFor();
            await selectRow(page, last);
            await page.locator("#details dd").filter({ hasText: /^[0-9a-f]{64}$/ }).waitFor();
        }, {
            beforeLoad: (page) => page.addInitScript(() => {
                window.longTasks = [];
                new PerformanceObserver((list) => window.longTasks.push(...list.getEntries()))
                    .observe({ type: "longtask", buffered: true });
            }),
        });
    });

    test("an archive over 1.5 GiB opens, lists, shows and extracts with the engine's memory under 128 MiB", async (t) => {
        const folder = scratch("sparse");
        const big = join(folder, "big.dat");
        const [count, size] = [25, 64 << 20];
        execFileSync(python, [join(here, "make_fixtures.py"), "sparse", "--out", big, "--count", String(count), "--size", String(size)]);
        try {
            await withPage("file", async ({ page }) => {
                await openOne(page, big);
                assert.equal((await readGrid(page)).length, count);
                await selectRow(page, "big24.bin");
                await page.locator("#details dd").filter({ hasText: /^[0-9a-f]{64}$/ }).waitFor({ timeout: 120_000 });
                const zip = await download(page, () => page.getByRole("button", { name: "Download selected as ZIP" }).click());
                const listedInZip = execFileSync("unzip", ["-l", zip]).toString();
                assert.match(listedInZip, new RegExp(`${size}\\s+\\S+\\s+\\S+\\s+big24.bin`));
                rmSync(zip);
                const memory = await page.evaluate(() => window.zelpineTest.engineMemory());
                t.diagnostic(`the engine's memory: ${memory} bytes`);
                assert.ok(memory > 0 && memory < 128 * 2 ** 20 + count * 4096, `the engine's memory: ${memory} bytes`);
            });
        } finally {
            rmSync(folder, { recursive: true, force: true });
        }
    });
});
