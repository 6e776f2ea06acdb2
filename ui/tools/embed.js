// Builds the web application and writes the gperf input that embeds it in the agent.
// Usage: node tools/embed.js <output file>

import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync } from "node:zlib";
import { build } from "vite";

const MEDIA_TYPES = {
  ".css": "text/css",
  ".html": "text/html",
  ".js": "text/javascript",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

/** The paths, as a page asks for them, of all files under `folder`. */
function pathsUnder(folder, prefix = "") {
  return readdirSync(join(folder, prefix))
    .sort()
    .map((name) => `${prefix}/${name}`)
    .flatMap((path) =>
      statSync(join(folder, path)).isDirectory() ? pathsUnder(folder, path) : path,
    );
}

function bytesConstant(name, bytes) {
  const escaped = bytes.toString("hex").replace(/../g, "\\x$&");
  const lines = escaped.match(/.{1,96}/g).map((line) => `"${line}"`);
  return `constexpr std::string_view ${name}{\n${lines.join("\n")}, ${bytes.length}};`;
}

function mediaType(path) {
  const type = MEDIA_TYPES[extname(path)];
  if (!type) throw new Error(`${path}: add its media type to tools/embed.js`);
  return type;
}

const root = fileURLToPath(new URL("..", import.meta.url));
const output = resolve(process.argv[2]);
// Beside the output, so that builds of several presets never share a folder.
const dist = join(dirname(output), "dist");
await build({ root, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });

const assets = pathsUnder(dist).map((path) => ({ path, bytes: readFileSync(join(dist, path)) }));
const scripts = assets.filter(({ path }) => extname(path) === ".js");
if (scripts.length !== 1) throw new Error(`expected one script, found ${scripts.length}`);
const scriptHash = createHash("sha256").update(scripts[0].bytes).digest("base64");

// The application's icon as the desktop's icon theme wants it, in one file per size.
const appIcons = readdirSync(join(root, "icons/app"))
  .map((name) => ({ size: parseInt(name, 10), bytes: readFileSync(join(root, "icons/app", name)) }))
  .sort((a, b) => a.size - b.size);
const appIconRows = appIcons.map(({ size }) => `{${size}, kAppIcon${size}}`).join(", ");

const constants = assets.map(({ bytes }, i) =>
  bytesConstant(`kAsset${i}`, brotliCompressSync(bytes)),
);
const rows = assets.map(
  ({ path, bytes }, i) => `"${path}", "${mediaType(path)}", kAsset${i}, ${bytes.length}`,
);

writeFileSync(
  output,
  `%language=C++
%define class-name Table
%define lookup-function-name find
%define slot-name path
%struct-type
%compare-lengths
%readonly-tables
%enum
%{
constexpr std::string_view kScriptHash = "'sha256-${scriptHash}'";
${bytesConstant("kTrayIcon", readFileSync(join(root, "icons/tray.png")))}
${bytesConstant("kWindowIcon", readFileSync(join(root, "icons/window.png")))}
${bytesConstant("kAppIconSvg", readFileSync(join(root, "public/icon.svg")))}
${appIcons.map(({ size, bytes }) => bytesConstant(`kAppIcon${size}`, bytes)).join("\n")}
constexpr AppIcon kAppIcons[] = {${appIconRows}};
${constants.join("\n")}
%}
struct Stored;
%%
${rows.join("\n")}
`,
);
