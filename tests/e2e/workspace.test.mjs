// Split view, the stage, the app rail, spotlight, the hover thumbnail and saved
// tabs in the real program, against a loopback server. Screenshots for a
// person to look at go to tests/output/workspace-*.png.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startZavo, waitFor, xdotool } from "./harness.mjs";

const colours = { a: "#2a6", b: "#a26", c: "#26a", d: "#a62" };
const page = (name) => `<!doctype html><title>Strona ${name.toUpperCase()}</title>
  <body style="margin:0;background:${colours[name]};color:#fff;font:32px sans-serif"><p>Strona ${name.toUpperCase()}</p></body>`;

let server;
let base;
let app;
let shell;
const output = path.join(root, "tests", "output");


const value = (expression) => app.value(shell, expression);

const inPage = async (url, expression) => app.value(await app.pageTarget(url), expression);

// Runs the source as one queued action and waits for the queue to end.
const queued = (source) => value(`run(async () => { ${source} }).then(() => queue).then(() => true)`);

const mainWindow = () => app.mainWindow();

async function shot(name) {
  fs.mkdirSync(output, { recursive: true });
  // Let the compositor draw the last change before the picture is taken.
  await value(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
  await new Promise((resolve) => setTimeout(resolve, 400));
  return screenshot(path.join(output, `workspace-${name}.png`));
}

// Reloads the interface page and waits for its start-up to end.
async function reload() {
  await app.send(shell, "Runtime.evaluate", { expression: `window.oldPage = true; location.reload(); true` });
  await waitFor("the reloaded interface", async () => {
    const out = await app.evaluate(shell, `!window.oldPage && !document.getElementById("intro") && typeof current === "object"`, 5000);
    return out.ok && out.value;
  });
  await value(`queue.then(() => true)`);
}

// Closes every page view, as a profile switch does before its reload.
const closeViews = () => queued(`for (const tab of tabs) if (tab.live) { await call('close', tab); tab.live = false; }`);

before(async () => {
  server = http.createServer((req, res) => {
    const name = /^\/(\w)\.html/.exec(req.url)?.[1];
    res.writeHead(colours[name] ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(colours[name] ? page(name) : "nie ma");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up", () => value(`!document.getElementById("intro") && queue.then(() => true)`));
  // A profile that has been through the wizard, with the rail, the thumbnails
  // and saved tabs on, and one app on the loopback server.
  await closeViews();
  await value(`(() => {
    store.ready = "2";
    store.hub = "1";
    store.thumbs = "1";
    store.resume = "1";
    store.motion = "0";
    store.apps = JSON.stringify([["Lokalna aplikacja", "${base}/c.html"], ["Discord", "https://discord.com/app"]]);
    return true;
  })()`);
  await reload();
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

// Each page's own width, measured inside the page.
const widthOf = (name) => inPage(`${base}/${name}.html`, "innerWidth");
const visibility = (name) => inPage(`${base}/${name}.html`, "document.visibilityState");

test("two loopback tabs split side by side, each page half of the page area", async () => {
  await queued(`await visit('${base}/a.html'); await newTab('${base}/b.html');`);
  await waitFor("page B", () => value(`tabs[1].title === "Strona B"`));
  await queued(`await splitWith(tabs[0]);`);
  const [, , width] = await value(`(() => { const b = $('main').getBoundingClientRect(); return [b.left, b.top, b.width]; })()`);
  const half = (width - 6) / 2;
  await waitFor("the halves to be laid out", async () =>
    Math.abs((await widthOf("a")) - half) <= 2 && Math.abs((await widthOf("b")) - half) <= 2);
  assert.equal(await value(`$('#split').textContent`), "Scal");
  assert.equal(await visibility("a"), "visible");
  assert.equal(await visibility("b"), "visible");
  await shot("split");
});

test("a stage hides both halves and closing it shows them again", async () => {
  assert.equal(await value(`Boolean(pair)`), true);
  await queued(`await setStage('Próba sceny', (body) => {
    const note = document.createElement('p');
    note.textContent = 'Scena zasłania strony.';
    body.append(note);
  });`);
  await waitFor("both pages hidden", async () => (await visibility("a")) === "hidden" && (await visibility("b")) === "hidden");
  await shot("stage");
  await queued(`await closeStage();`);
  await waitFor("both pages shown", async () => (await visibility("a")) === "visible" && (await visibility("b")) === "visible");
  await queued(`await endPair();`);
  assert.equal(await visibility("a"), "hidden");
});

test("an app of the rail opens beside the current page; a second click closes its half", async () => {
  await queued(`await side('dashboard');`);
  assert.equal(await value(`document.querySelector('#apps button').textContent`), "Lo");
  // A real click on the rail.
  const [x, y] = await value(`(() => { const r = document.querySelector('#apps button').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
  const win = mainWindow();
  xdotool("mousemove", "--window", win, String(x), String(y));
  xdotool("click", "1");
  await waitFor("the app beside the page", () => value(`Boolean(pair && pair.hub === "Lokalna aplikacja" && pair.live)`));
  await waitFor("page C", () => value(`pair.title === "Strona C"`));
  const width = await value(`$('main').getBoundingClientRect().width`);
  await waitFor("the app's half", async () => Math.abs((await widthOf("c")) - (width - 6) / 2) <= 2);
  await value(`(() => { dashboard(); return true; })()`);
  await shot("dashboard");
  xdotool("mousemove", "--window", win, String(x), String(y));
  xdotool("click", "1");
  await waitFor("the split to end", () => value(`pair === null`));
  await waitFor("page C hidden", async () => (await visibility("c")) === "hidden");
  await queued(`await side('');`);
});

test("spotlight finds the open tabs and palette entries", async () => {
  await queued(`await shortcut('spot');`);
  const win = mainWindow();
  xdotool("windowfocus", "--sync", win);
  xdotool("type", "--delay", "30", "strona");
  await waitFor("the rows", () => value(`$('#spotInput').value === 'strona' &&
    document.querySelectorAll('#spotRows button').length === 5`));
  assert.deepEqual(await value(`[...document.querySelectorAll('#spotRows button')].map((b) => b.textContent)`), [
    `Karta · Strona A ${base}/a.html`, `Karta · Strona B ${base}/b.html`, `Karta · Strona C ${base}/c.html`,
    "Cała strona", "Szukaj · strona"]);
  await shot("spotlight");
  await queued(`$('#spotInput').value = ''; await side('');`);
});

test("a hovered tab shows its thumbnail while the home page is shown", async () => {
  await queued(`await newTab();`);
  // The strip scrolls to its active tab: bring tab A into view first.
  const [x, y] = await value(`(() => { const element = [...document.querySelectorAll('#tabs .tab')]
      .find((tab) => tab.textContent.includes('Strona A'));
    element.scrollIntoView({ block: 'nearest', inline: 'center' });
    const r = element.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2 - 20), Math.round(r.top + r.height / 2)]; })()`);
  const win = mainWindow();
  xdotool("mousemove", "--window", win, "600", "500");
  xdotool("mousemove", "--window", win, String(x), String(y));
  await waitFor("the thumbnail", () => value(`!$('#thumb').hidden && $('#thumb img').src.startsWith('data:image/png;base64,')`));
  assert.equal(await value(`$('#thumb span').textContent`), "Strona A");
  const size = await value(`new Promise((resolve) => { const img = $('#thumb img');
    const done = () => resolve([img.naturalWidth, img.naturalHeight]); img.complete ? done() : img.onload = done; })`);
  assert.ok(size[0] > 100 && size[0] <= 350 && size[1] > 50, `thumbnail ${size}`);
  await shot("thumbnail");
  xdotool("mousemove", "--window", win, "600", "500");
  await waitFor("the thumbnail to go", () => value(`$('#thumb').hidden`));
});

test("with resume on, the open tabs come back sleeping after the interface reloads", async () => {
  const before = await value(`JSON.parse(store.session).map((entry) => entry.url)`);
  assert.deepEqual(before, [`${base}/a.html`, `${base}/b.html`, `${base}/c.html`]);
  await closeViews();
  await reload();
  assert.deepEqual(await value(`tabs.map((tab) => [tab.url, tab.live, tab.title])`), [
    [`${base}/a.html`, false, "Strona A"],
    [`${base}/b.html`, false, "Strona B"],
    [`${base}/c.html`, false, "Strona C"],
    ["", false, ""],
  ]);
  assert.equal(await value(`current === tabs[3]`), true);
  assert.deepEqual(await value(`[...document.querySelectorAll('#tabs .tab')].map((t) => t.textContent.slice(0, 10))`),
    ["☾ Strona A", "☾ Strona B", "☾ Strona C", "Nowa karta"]);
  await queued(`await activate(tabs[1]);`);
  await waitFor("page B loaded again", () => value(`tabs[1].live && tabs[1].title === "Strona B"`));
  assert.equal(await visibility("b"), "visible");
});
