// Ctrl+Tab and Ctrl+Shift+Tab pressed in a page, as real key presses under a
// window manager: native code swaps the page views itself where the next tab
// is live, the interface follows; a sleeping neighbour goes through the
// interface, which wakes it. Strip, address row and shown page always agree.
// Editing keys still edit, in a page and in the address row.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startWindowManager, startZavo, waitFor, xdotool } from "./harness.mjs";

const colours = { a: "#2a6", b: "#a26", c: "#26a" };
let server;
let base;
let app;
let shell;
let wm;

const value = (expression) => app.value(shell, expression);
const url = (name) => `${base}/${name}.html`;

before(async () => {
  server = http.createServer((req, res) => {
    const name = /^\/([abc])\.html$/.exec(req.url)?.[1];
    res.writeHead(name ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(name ? `<!doctype html><title>Strona ${name.toUpperCase()}</title>
      <body style="margin:0;background:${colours[name]}"><p>${name}</p><input id="f"></body>` : "nie ma");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  wm = await startWindowManager();
  app = await startZavo({ args: [url("a")] });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("the launch tab", () => value(`!document.getElementById("intro") &&
    queue.then(() => tabs.length === 2 && tabs[1].live && current === tabs[1])`));
  // Tabs: 1 B (live), 2 A (live, current), 3 C (sleeping). The interface
  // counts the view requests it makes from here on.
  await value(`run(async () => {
    await openIn(tabs[0], ${JSON.stringify(url("b"))}, "preload");
    addTab(${JSON.stringify(url("c"))}, current.group, false);
    draw();
    window.viewCalls = [];
    const sent = call;
    call = (op, ...rest) => { if (op !== "steps") viewCalls.push(op); return sent(op, ...rest); };
  }).then(() => true)`);
});

after(async () => {
  await app?.stop();
  wm?.kill();
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
});

// What the user sees: the current tab, the strip's active tab, the address
// row, and which page views are visible.
async function seen() {
  const state = await value(`queue.then(() => [current.id, document.querySelector("#tabs .tab.active").textContent,
    document.getElementById("address").value])`);
  const shown = [];
  for (const name of ["a", "b", "c"]) {
    const target = (await app.targets()).find((t) => t.url === url(name));
    if (target && (await app.value(await app.pageTarget(url(name)), "document.visibilityState")) === "visible") {
      shown.push(name);
    }
  }
  return [...state, shown];
}

async function press(keys, expected) {
  xdotool("windowfocus", "--sync", app.mainWindow());
  xdotool("key", ...keys);
  const want = JSON.stringify(expected);
  let last;
  await waitFor(`the tabs to show ${want}`, async () => {
    last = await seen();
    return JSON.stringify(last) === want;
  }, 10000).catch(() => assert.deepEqual(last, expected));
}

const calls = () => value(`viewCalls.splice(0)`);

test("Ctrl+Tab to a sleeping tab wakes it through the interface; to a live one the views swap at once", async () => {
  await press(["ctrl+Tab"], [3, "Strona C×", url("c"), ["c"]]);
  assert.ok((await calls()).includes("create"));

  // From C the next tab wraps round to B, live: nothing is shown or hidden
  // by the interface.
  await press(["ctrl+Tab"], [1, "Strona B×", url("b"), ["b"]]);
  assert.deepEqual(await calls(), []);
  // And back with Shift, to C.
  await press(["ctrl+shift+Tab"], [3, "Strona C×", url("c"), ["c"]]);
  assert.deepEqual(await calls(), []);

  const out = path.join(root, "tests", "output");
  fs.mkdirSync(out, { recursive: true });
  await screenshot(path.join(out, "tab_keys.png"));
});

test("two presses in a row end on the second tab, with one page shown", async () => {
  // C → B natively; B's steps may not have arrived yet, so the second press
  // may go through the interface: either way the end is A alone.
  await press(["ctrl+Tab", "ctrl+Tab"], [2, "Strona A×", url("a"), ["a"]]);
  await press(["ctrl+shift+Tab", "ctrl+shift+Tab", "ctrl+shift+Tab"], [2, "Strona A×", url("a"), ["a"]]);
});

test("a tab closed while its view was being swapped in leaves the current page shown", async () => {
  // The interface is busy, with B's closing next in its queue, when Ctrl+Shift+Tab
  // swaps A for B: B's view goes, and the interface, finding B gone, shows A again.
  await calls();
  await value(`(run(() => new Promise((resolve) => { window.release = resolve; })),
    run(() => dropTab(tabs[0])), true)`);
  const b = await app.pageTarget(url("b"));
  xdotool("windowfocus", "--sync", app.mainWindow());
  xdotool("key", "ctrl+shift+Tab");
  await waitFor("B swapped in natively", async () => (await app.value(b, "document.visibilityState")) === "visible");
  await value(`(release(), true)`);
  await waitFor("B's view to go", async () => !(await app.targets()).some((t) => t.url === url("b")));
  await waitFor("A shown again", async () => JSON.stringify(await seen()) === JSON.stringify([2, "Strona A×", url("a"), ["a"]]));
  assert.deepEqual(await calls(), ["close", "show"]);
});

test("editing keys still edit in a page's field and in the address row", async () => {
  const page = await app.pageTarget(url("a"));
  await app.value(page, `(document.getElementById("f").focus(), true)`);
  xdotool("windowfocus", "--sync", app.mainWindow());
  xdotool("type", "--delay", "20", "abcd");
  xdotool("key", "BackSpace", "Left");
  xdotool("type", "X");
  await waitFor("the page's field edited", async () => (await app.value(page, `document.getElementById("f").value`)) === "abXc");

  xdotool("key", "ctrl+l");
  await waitFor("the address row focused", () => value(`document.activeElement === document.getElementById("address")`));
  xdotool("type", "--delay", "20", "hello");
  xdotool("key", "BackSpace", "Home");
  xdotool("type", "Z");
  await waitFor("the address row edited", () => value(`document.getElementById("address").value === "Zhell"`));
});
