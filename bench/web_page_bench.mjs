#!/usr/bin/env node
// The page against the native tools on one archive of 100,000 entries
// (about 1.7 KB each, a tenth of them pictures), side by side in one run:
//   listing          the page from choosing the file to its last row listed,
//                    against zelpine-host list
//   ZIP of all       "Download all as ZIP" to the saved ZIP, against
//                    zelpine-pack unpack into a folder
//   rebuilt archive  "Download archive" to the saved archive, against
//                    zelpine-pack repack of the unpacked folder
// Each figure is the median of --rounds runs (the best beside it); the
// ratios are of the medians, page / native.
// usage: bench/web_page_bench.mjs [--rounds N] [--count N] [--figures listing,zip,rebuild]
//        (after scripts/build.sh native and web; --figures: only those, all three by default)
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { download, launch, nativeBin, openPage, python, root, scratch, toolOk } from "../tests/web/harness.mjs";

const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = option("--rounds", 3);
const count = option("--count", 100000);
const figuresAt = process.argv.indexOf("--figures");
const figures = new Set(figuresAt > 0 ? process.argv[figuresAt + 1].split(",") : ["listing", "zip", "rebuild"]);
for (const figure of figures)
    if (!["listing", "zip", "rebuild"].includes(figure)) throw new Error(`no figure ${figure}: listing, zip or rebuild`);

const work = scratch("bench");
const archive = join(work, "many.dat");
execFileSync(python, [join(root, "tests", "web", "make_fixtures.py"), "many", "--bin", nativeBin, "--out", archive, "--count", String(count)]);

function timed(action) {
    const start = process.hrtime.bigint();
    action();
    return Number(process.hrtime.bigint() - start) / 1e9;
}
async function timedAsync(action) {
    const start = process.hrtime.bigint();
    await action();
    return Number(process.hrtime.bigint() - start) / 1e9;
}

const times = { hostList: [], unpack: [], repack: [], pageList: [], pageZip: [], pageRebuild: [] };
const browser = await launch();
try {
    for (let round = 0; round < rounds; ++round) {
        const folder = join(work, `unpacked${round}`);
        times.hostList.push(timed(() => toolOk("zelpine-host", ["list", archive])));
        if (figures.has("zip") || figures.has("rebuild"))
            times.unpack.push(timed(() => toolOk("zelpine-pack", ["unpack", "-q", archive, folder])));
        if (figures.has("rebuild"))
            times.repack.push(timed(() => toolOk("zelpine-pack", ["repack", "-q", folder, join(work, "again.dat")])));
        rmSync(folder, { recursive: true, force: true });

        const { page, context } = await openPage(browser, "file");
        times.pageList.push(await timedAsync(async () => {
            await page.getByLabel("Open archive").setInputFiles(archive);
            // Looked for at every frame: a locator's waitFor polls at up to
            // half a second, which the figure would count.
            await page.waitForFunction((wanted) => [...document.querySelectorAll("[role=status]")]
                .some((element) => element.textContent.includes(wanted)), `many.dat: ${count} entries`,
            { polling: "raf", timeout: 600_000 });
        }));
        let saved;
        if (figures.has("zip")) {
            times.pageZip.push(await timedAsync(async () => {
                saved = await download(page, () => page.getByRole("button", { name: "Download all as ZIP" }).click());
            }));
            rmSync(saved);
        }
        if (figures.has("rebuild")) {
            times.pageRebuild.push(await timedAsync(async () => {
                await page.getByRole("button", { name: "Download archive" }).click();
                saved = await download(page, () => page.getByRole("button", { name: "Save archive" }).click());
            }));
            rmSync(saved);
        }
        await context.close();
    }
} finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
}
const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const line = (what, page, native) => console.log(`${what.padEnd(16)} page ${median(page).toFixed(3)} s (best ${Math.min(...page).toFixed(3)})  ` +
    `native ${median(native).toFixed(3)} s (best ${Math.min(...native).toFixed(3)})  ratio ${(median(page) / median(native)).toFixed(2)}`);
console.log(`${count} entries, medians of ${rounds}`);
line("listing", times.pageList, times.hostList);
if (figures.has("zip")) line("ZIP of all", times.pageZip, times.unpack);
if (figures.has("rebuild")) line("rebuilt archive", times.pageRebuild, times.repack);
