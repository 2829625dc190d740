// @vitest-environment node
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";

const script = join(__dirname, "embed-assets.mjs");
const folders: string[] = [];

afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

const entry = (head = "", body = "") =>
  `<!doctype html><html><head><script type="module" crossorigin src="/assets/index-A1.js"></script>` +
  `<link rel="stylesheet" crossorigin href="/assets/style-B2.css">${head}</head><body><div id="root"></div>${body}</body></html>`;

const good: Record<string, string> = {
  "index.html": entry(),
  "assets/index-A1.js": "console.log('app');",
  "assets/style-B2.css": "body{margin:0}",
};

function run(files: Record<string, string>) {
  const folder = mkdtempSync(join(tmpdir(), "embed-"));
  folders.push(folder);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, "dist", name)), { recursive: true });
    writeFileSync(join(folder, "dist", name), text);
  }
  const out = join(folder, "table.cpp");
  const result = spawnSync(
    process.execPath,
    [script, join(folder, "dist"), out, "launcher/core/embedded_pages.hpp", "launcher::core::embedded_page_assets"],
    { encoding: "utf8" },
  );
  return { status: result.status, stderr: result.stderr, out };
}

describe("embed-assets", () => {
  it("writes the table with every file, its size and the bundle's hash", () => {
    const result = run({ ...good, "logo.png": "\x89PNG" });
    expect(result.stderr).toBe("");
    expect(result.status).toBe(0);
    const source = readFileSync(result.out, "utf8");
    const hash = createHash("sha256").update(good["assets/index-A1.js"]!).digest("base64");
    expect(source).toContain(`"'sha256-${hash}'"`);
    for (const key of ["/index.html", "/assets/index-A1.js", "/assets/style-B2.css", "/logo.png"]) {
      expect(source).toContain(`{"${key}", `);
    }
    expect(source).toContain(`, ${Buffer.byteLength(good["index.html"]!)}, {}, {}},`);
  });

  it("takes the scripts the entry loads, directly or through another, and names only the entry's hash", () => {
    const entryScript = "import('./Workspace-C3.js');";
    const result = run({
      ...good,
      "assets/index-A1.js": entryScript,
      "assets/Workspace-C3.js": 'import{a}from"./index-A1.js";import(`./Pages-D4.js`)',
      "assets/Pages-D4.js": "export {}",
    });
    expect(result.stderr).toBe("");
    expect(result.status).toBe(0);
    const source = readFileSync(result.out, "utf8");
    expect(source).toContain(`"'sha256-${createHash("sha256").update(entryScript).digest("base64")}'"`);
    expect(source.match(/'sha256-/g)).toHaveLength(1);
    for (const key of ["/assets/Workspace-C3.js", "/assets/Pages-D4.js"]) expect(source).toContain(`{"${key}", `);
  });

  it.each([
    ["an inline script", { "index.html": entry("<script>alert(1)</script>") }, "inline <script>"],
    ["a module script with content", { "index.html": entry('<script type="module">x()</script>') }, "inline <script>"],
    ["an inline style element", { "index.html": entry("<style>p{}</style>") }, "inline <style>"],
    ["a style attribute", { "index.html": entry("", '<p style="color:red">x</p>') }, "style attribute"],
    ["an event handler", { "index.html": entry("", '<img src="/logo.png" onerror="x()">') }, "event handler"],
    ["a script nothing loads", { "assets/chunk-C3.js": "export {}" }, "/assets/chunk-C3.js: neither the entry"],
    [
      "a script only a stray script loads",
      { "assets/chunk-C3.js": "import('./chunk-D4.js')", "assets/chunk-D4.js": "export {}" },
      "/assets/chunk-C3.js, /assets/chunk-D4.js: neither the entry",
    ],
    [
      "a second entry script",
      { "other.html": entry().replace("index-A1", "other-E5"), "assets/other-E5.js": "" },
      "exactly one entry script",
    ],
    ["no script", { "index.html": "<!doctype html><p>x</p>", "assets/index-A1.js": undefined }, "exactly one entry"],
    ["a second style sheet", { "assets/other.css": "p{}" }, "exactly one style sheet"],
    ["no page entry", { "index.html": undefined, "other.html": entry() }, "no /index.html"],
    ["a missing asset", { "index.html": entry('<link rel="icon" href="/brand-logo.png">') }, "/brand-logo.png"],
    [
      "an inlined font",
      { "assets/style-B2.css": "@font-face{font-family:x;src:url(data:font/woff2;base64,AAAA)}" },
      "data:",
    ],
  ])("refuses a build with %s", (_, change, message) => {
    const files = { ...good, ...change };
    for (const [name, text] of Object.entries(files)) if (text === undefined) delete files[name];
    const result = run(files as Record<string, string>);
    expect(result.status).toBe(1);
    expect(result.stderr).toContain(message);
  });

  it("produces C++ that round-trips the bytes", () => {
    // Bytes that need escaping in a C++ literal: quotes, backslashes, digits after escapes, NUL, high bytes.
    const tricky = String.raw`a"b\c` + "\u0000" + "7\u00ff\n?" + "??=";
    const result = run({ ...good, "assets/index-A1.js": tricky });
    expect(result.status).toBe(0);
    const source = readFileSync(result.out, "utf8");
    const literal = /constexpr char kStored0\[\] =\n([\s\S]*?);\n/.exec(source)![1]!;
    const bytes = [...literal.matchAll(/\\([0-7]{3})/g)].map((m) => parseInt(m[1]!, 8));
    expect(literal.replace(/\\[0-7]{3}/g, "").replace(/[\s"]/g, "")).toBe("");
    expect(brotliDecompressSync(Buffer.from(bytes)).toString("utf8")).toBe(tricky);
  });
});
