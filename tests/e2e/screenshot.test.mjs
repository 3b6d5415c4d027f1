// Screenshots of a real tab: the PNG the command returns decodes, and its
// pixel size follows the page's CSS size (whole page) or the visible part
// scaled to at most 350 pixels wide (thumbnail).

import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { startZavo, waitFor } from "./harness.mjs";

// A page larger than its view in both directions, with nothing that moves.
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>Zrzut</title>
<style>html, body { margin: 0; } body { width: 1200px; height: 2600px;
background: linear-gradient(#3a6, #36a); }</style></head><body></body></html>`;

let server;
let app;
let shell;
let page;
let pageUrl;

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  pageUrl = `http://127.0.0.1:${server.address().port}/shot.html`;

  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  const created = await app.evaluate(shell, `zavoShell.invoke("control", {op: "create", id: 41, profile: 0,
    url: ${JSON.stringify(pageUrl)}, rect: [0, 0, 700, 500], prefs: {}})`);
  assert.equal(created.ok, true, JSON.stringify(created));
  page = await app.target(/\/shot\.html$/);
  await waitFor("the fixture page to load", async () => {
    const r = await app.evaluate(page, `document.readyState === "complete" && document.title`);
    return r.value === "Zrzut";
  });
});

after(async () => {
  await app?.stop();
  server?.close();
});

// Decodes a PNG far enough to know it is whole: signature, chunk CRCs, the
// header, and image data that inflates to exactly one filtered row per line.
function decodePng(base64) {
  const buf = Buffer.from(base64, "base64");
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  let offset = 8;
  let header;
  const data = [];
  for (;;) {
    const length = buf.readUInt32BE(offset);
    const type = buf.toString("latin1", offset + 4, offset + 8);
    const body = buf.subarray(offset + 8, offset + 8 + length);
    assert.equal(buf.readUInt32BE(offset + 8 + length), zlib.crc32(buf.subarray(offset + 4, offset + 8 + length)), `${type} CRC`);
    offset += 12 + length;
    if (type === "IHDR") {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
  }
  assert.ok(header, "IHDR");
  assert.equal(header.interlace, 0);
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.colour];
  const rowBytes = 1 + Math.ceil((header.width * channels * header.depth) / 8);
  assert.equal(zlib.inflateSync(Buffer.concat(data)).length, rowBytes * header.height, "image data size");
  return header;
}

async function shot(thumb) {
  const r = await app.evaluate(shell, `zavoShell.invoke("screenshot", {id: 41, thumb: ${thumb}})`, 30000);
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(typeof r.value, "string");
  assert.ok(!r.value.startsWith("data:"));
  return decodePng(r.value);
}

test("a whole-page screenshot has the document's full size", async () => {
  const size = await app.evaluate(page, `[document.documentElement.scrollWidth, document.documentElement.scrollHeight]`);
  assert.deepEqual(size.value, [1200, 2600]);
  const png = await shot(false);
  assert.deepEqual([png.width, png.height], [1200, 2600]);
});

test("a thumbnail is the visible part at most 350 pixels wide", async () => {
  // The view sits at the rectangle it was created with: 700 × 500, so half size.
  const view = await app.evaluate(page, `[document.documentElement.clientWidth, document.documentElement.clientHeight]`);
  assert.deepEqual(view.value, [700, 500]);
  const png = await shot(true);
  assert.deepEqual([png.width, png.height], [350, 250]);
});

test("a tab without a page view is asleep", async () => {
  const r = await app.evaluate(shell, `zavoShell.invoke("screenshot", {id: 42, thumb: true})`);
  assert.deepEqual(r, { done: true, ok: false, error: "Karta uśpiona" });
});
