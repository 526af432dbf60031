// The page's parts that need no browser: the rows of the grid and the hex view.
import assert from "node:assert/strict";
import { test } from "node:test";
import { buildTreeRows, filteredIndices } from "../../web/page/src/rows.js";
import { colourHex, hexLines } from "../../web/page/src/views.js";

const entry = (index, name, parts) => ({ index, name, folder: { parts, path: parts.map((part) => `${part}/`).join("") },
                                        size: 1, storedSize: 1, offset: 0, kind: "data" });
// Archive order deliberately mixes the folders.
const entries = [
    entry(0, "a.txt", ["bg"]),
    entry(1, "top.bin", []),
    entry(2, "deep.BMP", ["bg", "sub"]),
    entry(3, "b.txt", ["bg"]),
    entry(4, "Info.TXT", ["other"]),
];
const shown = (rows) => rows.map((row) => (row.folder ? `${"  ".repeat(row.depth)}[${row.name}]` : `${"  ".repeat(row.depth)}${row.leaf}#${row.entry.index}`));

test("the tree: folders in the order their first entry comes, entries in archive order within each, collapsed folders hide their rows", () => {
    const all = filteredIndices(entries, "");
    const cases = [
        { collapsed: [], rows: ["[bg]", "  a.txt#0", "  [sub]", "    deep.BMP#2", "  b.txt#3", "top.bin#1", "[other]", "  Info.TXT#4"] },
        { collapsed: ["bg/"], rows: ["[bg]", "top.bin#1", "[other]", "  Info.TXT#4"] },
        { collapsed: ["bg/sub/"], rows: ["[bg]", "  a.txt#0", "  [sub]", "  b.txt#3", "top.bin#1", "[other]", "  Info.TXT#4"] },
    ];
    for (const { collapsed, rows } of cases)
        assert.deepEqual(shown(buildTreeRows(entries, all, new Set(collapsed))), rows, `collapsed ${collapsed}`);
});

test("the filter narrows by the folders and the name, ignoring case, and keeps archive order", () => {
    const cases = [
        ["", [0, 1, 2, 3, 4]],
        ["  ", [0, 1, 2, 3, 4]],
        ["TXT", [0, 3, 4]],
        ["bg/", [0, 2, 3]],
        ["sub/deep", [2]],
        ["g/b.t", [3]],
        ["nothing", []],
    ];
    for (const [filter, indices] of cases) assert.deepEqual(filteredIndices(entries, filter), indices, `filter ${JSON.stringify(filter)}`);
    assert.deepEqual(shown(buildTreeRows(entries, filteredIndices(entries, "b.txt"), new Set())), ["[bg]", "  b.txt#3"]);
});

test("hex lines: offsets, a short last line padded, only printable ASCII beside", () => {
    const bytes = Uint8Array.from({ length: 20 }, (_, i) => (i === 1 ? 0x41 : i === 2 ? 0x7f : i * 13));
    assert.equal(hexLines(bytes), [
        "00000000  00 41 7f 27 34 41 4e 5b 68 75 82 8f 9c a9 b6 c3  .A.'4AN[hu......",
        "00000010  d0 dd ea f7                                      ....",
    ].join("\n"));
    assert.equal(hexLines(new Uint8Array(0)), "");
    assert.equal(colourHex(Uint8Array.from([0, 0, 0, 0, 255, 8, 170, 0]), 1), "#ff08aa");
});
