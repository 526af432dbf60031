// Builds OUT/index.html: the page's script and style inline, the worker's code
// (the engine's script followed by ours) inside the page's script as a string
// that becomes a blob: URL at run time. A Content-Security-Policy admits only
// these inline blocks (by their SHA-256) and the blob: worker, so the page
// can load nothing from anywhere.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
    console.error("usage: node build.mjs OUT");
    process.exit(2);
}
const enginePath = join(out, "module", "zelpine_engine.js");
if (!existsSync(enginePath)) {
    console.error(`build.mjs: no engine at ${enginePath}; build it first (scripts/build.sh web)`);
    process.exit(1);
}

async function bundle(entry, define = {}) {
    const result = await esbuild.build({
        entryPoints: [join(here, "src", entry)],
        bundle: true,
        format: "iife",
        target: "es2020",
        minify: true,
        legalComments: "none",
        write: false,
        define,
    });
    return result.outputFiles[0].text;
}

// "<" written as \u003c inside the string, so that nothing in the engine's
// code can close the page's <script> element.
const asScriptString = (text) => JSON.stringify(text).replace(/</g, "\\u003c");

// An engine that evaluates strings (embind builds its calls with new
// Function unless linked with -sDYNAMIC_EXECUTION=0) needs 'unsafe-eval',
// which lets it do that and nothing more: loading from anywhere stays
// forbidden. One that does not gets a policy without it.
const engineSource = readFileSync(enginePath, "utf8");
const engineEvaluates = /\bnew Function\(|\beval\(/.test(engineSource);
if (engineEvaluates)
    console.warn("build.mjs: the engine evaluates strings: the policy allows 'unsafe-eval' (link it with -sDYNAMIC_EXECUTION=0 to drop that)");
const workerSource = engineSource + "\n;" + (await bundle("worker.js"));
const script = await bundle("main.js", { ZELPINE_WORKER_SOURCE: asScriptString(workerSource) });
if (/<\/script/i.test(script)) {
    console.error("build.mjs: the page's script holds </script>");
    process.exit(1);
}
const style = readFileSync(join(here, "src", "page.css"), "utf8");
const digest = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
// The worker inherits this policy: 'wasm-unsafe-eval' lets it compile the
// engine, blob: lets the page start it.
const policy = [
    "default-src 'none'",
    `script-src ${digest(script)} 'wasm-unsafe-eval'${engineEvaluates ? " 'unsafe-eval'" : ""}`,
    "worker-src blob:",
    `style-src ${digest(style)}`,
    "img-src blob: data:",
    "connect-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
].join("; ");
const body = readFileSync(join(here, "src", "body.html"), "utf8");
const html = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${policy}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZelPine</title>
<style>${style}</style>
</head>
<body>
${body}
<script>${script}</script>
</body>
</html>
`;
writeFileSync(join(out, "index.html"), html);
console.log(`wrote ${join(out, "index.html")} (${html.length} bytes)`);
