// Copies the interface's third-party files from node_modules into src/vendor/,
// under the names the interface loads them by. Run after `npm ci`; running it
// again rewrites only files whose bytes differ and removes files that no
// longer belong, so src/vendor/ always matches package-lock.json.
//
//   node tools/vendor.mjs

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const target = join(root, 'src', 'vendor');

// [package-relative source, vendor-relative destination]
const files = [
  ['marked/lib/marked.umd.js', 'marked.umd.js'],
  ['marked/LICENSE.md', 'licenses/marked.txt'],
  ['dompurify/dist/purify.min.js', 'purify.min.js'],
  ['dompurify/LICENSE', 'licenses/dompurify.txt'],
  ['katex/dist/katex.min.js', 'katex.min.js'],
  ['katex/dist/katex.min.css', 'katex.min.css'],
  ['katex/LICENSE', 'licenses/katex.txt'],
  ['mathjs/lib/browser/math.js', 'math.js'],
  ['mathjs/LICENSE', 'licenses/mathjs.txt'],
  ['mathjs/NOTICE', 'licenses/mathjs-notice.txt'],
  // The PDF reader imports these two as modules on first use.
  ['pdfjs-dist/build/pdf.min.mjs', 'pdf.mjs'],
  ['pdfjs-dist/build/pdf.worker.min.mjs', 'pdf.worker.mjs'],
  ['pdfjs-dist/LICENSE', 'licenses/pdfjs.txt'],
  ['qrcode-generator/dist/qrcode.js', 'qrcode.js'],
];

function fail(message) {
  console.error(`vendor: ${message}`);
  process.exit(1);
}

if (!existsSync(modules)) fail('node_modules is missing; run `npm ci` first');

const wanted = new Map(); // destination -> bytes
for (const [from, to] of files) {
  const path = join(modules, from);
  if (!existsSync(path)) fail(`missing ${from}`);
  wanted.set(to, readFileSync(path));
}

// Source maps are not shipped, so the comments that point at them would only
// make developer tools ask for files that are not there.
for (const [to, bytes] of wanted) {
  if (!/\.(m?js|css)$/.test(to)) continue;
  const text = bytes.toString('utf8');
  const stripped = text.replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n').replace(/\n?\/\*# sourceMappingURL=\S+ \*\/\s*$/, '\n');
  if (stripped !== text) wanted.set(to, Buffer.from(stripped, 'utf8'));
}

// KaTeX's style sheet refers to its fonts as fonts/<name>; all three formats
// are shipped so every engine finds one it reads.
const fonts = join(modules, 'katex', 'dist', 'fonts');
for (const name of readdirSync(fonts).sort()) {
  if (/\.(woff2?|ttf)$/.test(name)) wanted.set(`fonts/${name}`, readFileSync(join(fonts, name)));
}

// qrcode-generator ships its licence only as the header of its script.
{
  const script = wanted.get('qrcode.js').toString('utf8');
  const header = script.match(/^(\/\/[^\n]*\n)+/);
  if (!header || !/MIT license/i.test(header[0])) fail('qrcode-generator: licence header not found');
  const lines = header[0].split('\n').map((l) => l.replace(/^\/\/-+$/, '').replace(/^\/\/ ?/, ''));
  wanted.set('licenses/qrcode-generator.txt', Buffer.from(lines.join('\n').trim() + '\n', 'utf8'));
}

function listFiles(dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...listFiles(path));
    else out.push(relative(target, path).split(sep).join('/'));
  }
  return out;
}

const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');
let written = 0;
let removed = 0;
for (const stale of listFiles(target)) {
  if (!wanted.has(stale)) {
    rmSync(join(target, stale));
    removed++;
  }
}
for (const [to, bytes] of wanted) {
  const path = join(target, to);
  if (existsSync(path) && digest(readFileSync(path)) === digest(bytes)) continue;
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  written++;
}
console.log(`vendor: ${wanted.size} files in src/vendor (${written} written, ${removed} removed)`);
