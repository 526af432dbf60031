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
// usage: bench/web_page_bench.mjs [--rounds N] [--count N] [--only listing|zip|rebuild]
//        (after scripts/build.sh native and web); --only measures that figure
//        alone (the archive is still opened for the other two)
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
const onlyAt = process.argv.indexOf("--only");
const only = onlyAt > 0 ? process.argv[onlyAt + 1] : null;
if (only !== null && !["listing", "zip", "rebuild"].includes(only)) throw new Error(`--only ${only}: listing, zip or rebuild`);
const measured = (figure) => only === null || only === figure;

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
        if (measured("listing")) times.hostList.push(timed(() => toolOk("zelpine-host", ["list", archive])));
        if (measured("zip") || measured("rebuild")) {
            const unpacked = timed(() => toolOk("zelpine-pack", ["unpack", "-q", archive, folder]));
            if (measured("zip")) times.unpack.push(unpacked);
        }
        if (measured("rebuild")) times.repack.push(timed(() => toolOk("zelpine-pack", ["repack", "-q", folder, join(work, "again.dat")])));
        rmSync(folder, { recursive: true, force: true });

        const { page, context } = await openPage(browser, "file");
        const listed = await timedAsync(async () => {
            await page.getByLabel("Open archive").setInputFiles(archive);
            // Looked for at every frame: a locator's waitFor polls at up to
            // half a second, which the figure would count.
            await page.waitForFunction((wanted) => [...document.querySelectorAll("[role=status]")]
                .some((element) => element.textContent.includes(wanted)), `many.dat: ${count} entries`,
            { polling: "raf", timeout: 600_000 });
        });
        if (measured("listing")) times.pageList.push(listed);
        let saved;
        if (measured("zip")) {
            times.pageZip.push(await timedAsync(async () => {
                saved = await download(page, () => page.getByRole("button", { name: "Download all as ZIP" }).click());
            }));
            rmSync(saved);
        }
        if (measured("rebuild")) {
            times.pageRebuild.push(await timedAsync(async () => {
                await page.getByRole("button", { name: "Download archive" }).click();
                // The report's dialog looked for at every frame, as the listing
                // is: a click on a button not there yet retries at up to half a
                // second, which the figure would count.
                await page.waitForFunction(() => document.querySelector("dialog[open]") !== null,
                    null, { polling: "raf", timeout: 600_000 });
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
if (measured("listing")) line("listing", times.pageList, times.hostList);
if (measured("zip")) line("ZIP of all", times.pageZip, times.unpack);
if (measured("rebuild")) line("rebuilt archive", times.pageRebuild, times.repack);
