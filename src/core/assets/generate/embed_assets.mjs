// Turns the front end's build output into a C++ source file: every file of the
// folder as a Brotli-compressed row, plus the SHA-256 hashes of the scripts in
// the form a content-security policy takes ('sha256-...').
//   node embed_assets.mjs <dist folder> <output .cpp>
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: embed_assets.mjs <dist folder> <output .cpp>");
  process.exit(2);
}

function walk(folder) {
  return readdirSync(folder).flatMap((name) => {
    const full = join(folder, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(dist)
  .map((full) => ({ full, path: "/" + relative(dist, full).split(sep).join("/") }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

if (!files.some((f) => f.path === "/index.html")) {
  console.error(`embed_assets: ${dist} has no index.html`);
  process.exit(1);
}

for (const f of files) {
  if (!/^[\x21-\x7e]+$/.test(f.path) || f.path.includes('"') || f.path.includes("\\")) {
    console.error(`embed_assets: unsupported file name ${JSON.stringify(f.path)}`);
    process.exit(1);
  }
}

const rows = files.map((f) => {
  const plain = readFileSync(f.full);
  const packed = brotliCompressSync(plain, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
    },
  });
  return { ...f, plain, packed };
});

// The main bundle is the module script the page shell loads; the other
// scripts (lazily loaded chunks) follow in name order.
const shell = readFileSync(join(dist, "index.html"), "utf8");
const mainMatch = shell.match(/<script[^>]*type="module"[^>]*src="([^"]+)"/);
const mainPath = mainMatch ? mainMatch[1] : null;
const scripts = rows.filter((r) => r.path.endsWith(".js"));
scripts.sort((a, b) => (a.path === mainPath ? -1 : b.path === mainPath ? 1 : a.path < b.path ? -1 : 1));
const cspHashes = scripts.map((r) => `'sha256-${createHash("sha256").update(r.plain).digest("base64")}'`);

const bytes = (buf) => {
  const parts = [];
  for (let i = 0; i < buf.length; i += 24) {
    parts.push("  " + Array.from(buf.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, "0")}`).join(","));
  }
  return parts.join(",\n");
};

let text = "// Generated from the front end's build output by embed_assets.mjs. Do not edit.\n";
text += '#include "korvanta/assets/asset_table.hpp"\n\nnamespace korvanta::assets::generated {\nnamespace {\n';
rows.forEach((r, i) => {
  text += `// ${r.path}: ${r.packed.length} bytes stored, ${r.plain.length} plain\n`;
  text += `const unsigned char kData${i}[] = {\n${bytes(r.packed)}\n};\n`;
});
text += "}  // namespace\n\n";
text += "const EmbeddedAsset kRows[] = {\n";
rows.forEach((r, i) => {
  text += `  {"${r.path}", std::span<const unsigned char>(kData${i}, sizeof kData${i}), ${r.plain.length}},\n`;
});
text += "};\nconst std::size_t kRowCount = sizeof kRows / sizeof kRows[0];\n\n";
text += "const std::string_view kCspScriptHashes[] = {\n";
for (const h of cspHashes) text += `  "${h}",\n`;
if (cspHashes.length === 0) text += '  "",\n';
text += `};\nconst std::size_t kCspScriptHashCount = ${cspHashes.length};\n\n}  // namespace korvanta::assets::generated\n`;

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, text);
console.log(`embed_assets: ${rows.length} files, ${rows.reduce((n, r) => n + r.packed.length, 0)} bytes stored`);
