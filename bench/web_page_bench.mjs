#!/usr/bin/env node
// The page against the native tools on one archive of 100,000 entries
// (about 1.7 KB each, a tenth of them pictures), side by side in one run:
//   listing          the page from choosing the file to its last row listed,
//                    against zelpine-host list
//   ZIP of all       "Download all as ZIP" to the saved ZIP, against
//                    zelpine-pack unpack into a folder
//   rebuilt archive  "Download archive" to the saved archive, against
//                    zelpine-pack repack of the unpacked folder
// Each figure is the best of --rounds runs; the ratios are page / native.
// usage: bench/web_page_bench.mjs [--rounds N] [--count N]   (after scripts/build.sh native and web)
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

const best = { hostList: Infinity, unpack: Infinity, repack: Infinity, pageList: Infinity, pageZip: Infinity, pageRebuild: Infinity };
const browser = await launch();
try {
    for (let round = 0; round < rounds; ++round) {
        const folder = join(work, `unpacked${round}`);
        best.hostList = Math.min(best.hostList, timed(() => toolOk("zelpine-host", ["list", archive])));
        best.unpack = Math.min(best.unpack, timed(() => toolOk("zelpine-pack", ["unpack", "-q", archive, folder])));
        best.repack = Math.min(best.repack, timed(() => toolOk("zelpine-pack", ["repack", "-q", folder, join(work, "again.dat")])));
        rmSync(folder, { recursive: true });

        const { page, context } = await openPage(browser, "file");
        best.pageList = Math.min(best.pageList, await timedAsync(async () => {
            await page.getByLabel("Open archive").setInputFiles(archive);
            await page.getByRole("status").filter({ hasText: `many.dat: ${count} entries` }).waitFor({ timeout: 600_000 });
        }));
        let saved;
        best.pageZip = Math.min(best.pageZip, await timedAsync(async () => {
            saved = await download(page, () => page.getByRole("button", { name: "Download all as ZIP" }).click());
        }));
        rmSync(saved);
        best.pageRebuild = Math.min(best.pageRebuild, await timedAsync(async () => {
            await page.getByRole("button", { name: "Download archive" }).click();
            saved = await download(page, () => page.getByRole("button", { name: "Save archive" }).click());
        }));
        rmSync(saved);
        await context.close();
    }
} finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
}
const line = (what, page, native) => console.log(`${what.padEnd(16)} page ${page.toFixed(3)} s  native ${native.toFixed(3)} s  ratio ${(page / native).toFixed(2)}`);
console.log(`${count} entries, best of ${rounds}`);
line("listing", best.pageList, best.hostList);
line("ZIP of all", best.pageZip, best.unpack);
line("rebuilt archive", best.pageRebuild, best.repack);
