// Every character of the interface's own texts has a glyph in a font the
// interface can count on: the fonts the set-up installs (DejaVu) and the font
// the interface carries for the rest.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setup, srcDir } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// The code points a font file covers, from fontconfig's own reading of it.
function coverage(file) {
  const ranges = execFileSync('fc-query', ['--format=%{charset}', file], { encoding: 'utf8' }).trim().split(/\s+/);
  return ranges.map((range) => range.split('-').map((hex) => parseInt(hex, 16))).map(([a, b = a]) => [a, b]);
}

const covers = (ranges, code) => ranges.some(([a, b]) => code >= a && code <= b);

// The interface's own files: markup, scripts and style sheets of src/, not the
// vendored libraries.
const ownFiles = readdirSync(srcDir).filter((name) => /\.(html|js|css)$/.test(name));

// The carried faces: every @font-face of the style sheets, with its file and
// the range it serves.
function carriedFaces() {
  const faces = [];
  for (const name of ownFiles.filter((n) => n.endsWith('.css'))) {
    for (const [block] of readFileSync(join(srcDir, name), 'utf8').matchAll(/@font-face\s*{[^}]*}/g)) {
      const file = /url\(["']?([^)"']+)["']?\)/.exec(block)[1];
      const family = /font-family:\s*"([^"]+)"/.exec(block)[1];
      faces.push({ family, file: join(srcDir, file) });
    }
  }
  return faces;
}

const installed = execFileSync('dpkg', ['-L', 'fonts-dejavu-core'], { encoding: 'utf8' })
  .split('\n').filter((line) => line.endsWith('.ttf'));

test('every character the interface writes is covered by an installed or a carried font', async () => {
  const faces = carriedFaces();
  assert.ok(faces.length > 0, 'no carried font');
  const fonts = [...installed, ...faces.map((face) => face.file)].map(coverage);
  const missing = new Map();
  for (const name of ownFiles) {
    for (const character of readFileSync(join(srcDir, name), 'utf8')) {
      const code = character.codePointAt(0);
      if (code < 0x20 || fonts.some((ranges) => covers(ranges, code))) continue;
      missing.set(code.toString(16), name);
    }
  }
  assert.deepEqual(Object.fromEntries(missing), {});

  // The carried face is named by the page's font and is served with it.
  const s = await h.open();
  const loaded = await s.page.evaluate(async () => {
    const family = getComputedStyle(document.body).fontFamily;
    const faces = await document.fonts.load('14px "Zavo Marks"', '\uff0b\u3000');
    return { family, faces: faces.map((face) => face.status) };
  });
  assert.match(loaded.family, /^"Zavo Marks"/);
  assert.deepEqual(loaded.faces, ['loaded']);
  assert.ok(faces.every((face) => face.family === 'Zavo Marks'));
  await s.close();
});
