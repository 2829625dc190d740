#!/usr/bin/env node
// Turns a page project's build output into the asset table that a program embeds.
//
//   node tools/embed-assets/embed-assets.mjs <build output folder> <generated C++ source> <header> <function>
//
// <header> declares <function> (a qualified name such as launcher::core::embedded_page_assets) as
// `const shell::PageAssetTable& <function>();`; the generated source defines it.
//
// Checks that the output is what the launcher's page policy can run (one entry script, which the pages
// load, and scripts that only it or they load; one style sheet; no inline script or style, no inlined
// fonts, every local reference present), computes the entry's hash that the policy names,
// brotli-compresses every file and writes the C++ table of shell/page_assets.hpp. Fails with a message
// and exit code 1 on any breach.
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, extname, join, relative, sep } from "node:path";
import { brotliCompressSync, brotliDecompressSync, constants } from "node:zlib";

const [distDir, outFile, header, tableFunction] = process.argv.slice(2);
if (!distDir || !outFile || !header || !tableFunction) {
  fail("usage: embed-assets.mjs <build output folder> <generated C++ source> <header> <function>");
}
if (!/^[A-Za-z0-9_./-]+\.hpp$/.test(header)) fail(`unexpected header ${header}`);
if (!/^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$/.test(tableFunction)) fail(`unexpected function ${tableFunction}`);

function fail(message) {
  console.error(`embed-assets: ${message}`);
  process.exit(1);
}

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path) : [path];
  });
}

const assets = listFiles(distDir)
  .map((path) => ({ key: `/${relative(distDir, path).split(sep).join("/")}`, bytes: readFileSync(path) }))
  .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));

for (const { key } of assets) {
  // Keys become C++ string literals and address paths; keep them to plain characters.
  if (!/^\/[A-Za-z0-9._\-/]+$/.test(key)) fail(`unexpected file name ${key}`);
}

const scripts = assets.filter(({ key }) => /\.m?js$/.test(key));
const styles = assets.filter(({ key }) => key.endsWith(".css"));
const pages = assets.filter(({ key }) => key.endsWith(".html"));
if (styles.length !== 1) fail(`expected exactly one style sheet, found ${styles.map((s) => s.key).join(", ") || "none"}`);
if (!pages.some(({ key }) => key === "/index.html")) fail("no /index.html");
const [style] = styles;
const keys = new Set(assets.map(({ key }) => key));

function attribute(tag, name) {
  const match = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, "i").exec(tag);
  return match ? (match[1] ?? match[2] ?? match[3]) : undefined;
}

const entries = new Set();  // the scripts the pages load
function checkPage({ key, bytes }) {
  const html = bytes.toString("utf8");
  const breach = (what) => fail(`${key}: ${what}; the page policy admits no inline code`);
  if (/<style[\s>]/i.test(html)) breach("inline <style> element");
  for (const tag of html.match(/<[a-z][^>]*>/gi) ?? []) {
    if (/\sstyle\s*=/i.test(tag)) breach(`style attribute in ${tag}`);
    if (/\son[a-z]+\s*=/i.test(tag)) breach(`event handler attribute in ${tag}`);
    if (/javascript:/i.test(tag)) breach(`javascript: address in ${tag}`);
    for (const name of ["src", "href"]) {
      const value = attribute(tag, name);
      if (value?.startsWith("/") && !value.startsWith("//") && !keys.has(value.split(/[?#]/)[0])) {
        fail(`${key}: ${tag} refers to ${value}, which the build did not produce`);
      }
    }
  }
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    const src = attribute(`<script${match[1]}>`, "src");
    if (src === undefined || match[2].trim() !== "") breach("inline <script> element");
    entries.add(src);
  }
}
pages.forEach(checkPage);
if (entries.size !== 1) fail(`expected exactly one entry script, found ${[...entries].join(", ") || "none"}`);
const [entryKey] = entries;
const script = scripts.find(({ key }) => key === entryKey);
if (!script) fail(`the pages load ${entryKey}, which is not a script of the build`);

// Every other script is one the entry loads (a chunk imported by its name), directly or through another.
const texts = new Map(scripts.map(({ key, bytes }) => [key, bytes.toString("utf8")]));
const loaded = new Set([script.key]);
for (let grown = true; grown; ) {
  grown = false;
  for (const chunk of scripts) {
    if (loaded.has(chunk.key)) continue;
    const name = chunk.key.slice(chunk.key.lastIndexOf("/") + 1);
    const quoted = new RegExp(`["'\`]\\.{0,2}/(?:[A-Za-z0-9._-]+/)*${name.replace(/[.]/g, "\\.")}["'\`]`);
    if ([...loaded].some((key) => quoted.test(texts.get(key)))) {
      loaded.add(chunk.key);
      grown = true;
    }
  }
}
const strays = scripts.filter(({ key }) => !loaded.has(key)).map(({ key }) => key);
if (strays.length > 0) fail(`${strays.join(", ")}: neither the entry script nor loaded by it`);

const css = style.bytes.toString("utf8");
for (const face of css.match(/@font-face\s*{[^}]*}/gi) ?? []) {
  if (/data:/i.test(face)) fail(`${style.key}: a font is inlined as a data: address; use system fonts`);
}
if (/url\(\s*["']?data:(?:font\/|application\/(?:x-)?font)/i.test(css)) fail(`${style.key}: data: font`);

const scriptHash = `'sha256-${createHash("sha256").update(script.bytes).digest("base64")}'`;

const textual = new Set([".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"]);
for (const asset of assets) {
  asset.brotli = brotliCompressSync(asset.bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: asset.bytes.length,
      [constants.BROTLI_PARAM_MODE]: textual.has(extname(asset.key))
        ? constants.BROTLI_MODE_TEXT
        : constants.BROTLI_MODE_GENERIC,
    },
  });
  if (!brotliDecompressSync(asset.brotli).equals(asset.bytes)) fail(`${asset.key}: brotli round trip differs`);
}

// Every byte as a three-digit octal escape: never ambiguous with what follows, whatever the next byte.
function literal(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 40) {
    let line = "";
    for (const byte of bytes.subarray(at, at + 40)) line += `\\${byte.toString(8).padStart(3, "0")}`;
    lines.push(`    "${line}"`);
  }
  return lines.length > 0 ? lines.join("\n") : '    ""';
}

// The page build admits no inline script or style, so the per-page inline hash lists are empty; the
// table keeps them so the server's policy rule stays whole.
const source = `// Generated by tools/embed-assets/embed-assets.mjs from the pages' build output. Do not edit.
#include "${header}"

#include "shell/page_assets.hpp"

namespace {

using shell::PageAsset;

${assets
  .map(
    (asset, index) => `// ${asset.key}: ${asset.bytes.length} bytes, ${asset.brotli.length} stored
constexpr char kStored${index}[] =
${literal(asset.brotli)};`,
  )
  .join("\n\n")}

constexpr PageAsset kAssets[] = {
${assets
  .map(
    (asset, index) =>
      `    {"${asset.key}", std::string_view(kStored${index}, sizeof kStored${index} - 1), ${asset.bytes.length}, {}, {}},`,
  )
  .join("\n")}
};

}  // namespace

const shell::PageAssetTable& ${tableFunction}() {
  static constexpr shell::PageAssetTable kTable{kAssets, "${scriptHash}"};
  return kTable;
}
`;

mkdirSync(dirname(outFile), { recursive: true });
// Written beside and renamed, so an interrupted run never leaves half a table for the compiler.
writeFileSync(`${outFile}.tmp`, source);
renameSync(`${outFile}.tmp`, outFile);
console.log(
  `embed-assets: ${assets.length} files, ${assets.reduce((n, a) => n + a.brotli.length, 0)} bytes stored, script ${script.key} ${scriptHash}`,
);
