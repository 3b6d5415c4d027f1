// The main road in the real program: a launch address, typing into the home
// search field, switching, sleeping, waking and closing tabs, the page view
// following the window's size, and a profile switch, against a loopback server.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startZavo, waitFor, xdotool } from "./harness.mjs";

const pages = {
  "/a.html": `<!doctype html><title>Strona A</title>
    <body style="margin:0;background:#2a6;color:#fff;font:32px sans-serif"><p>Strona A z serwera testowego</p></body>`,
  "/b.html": `<!doctype html><title>Strona B</title>
    <body style="margin:0;background:#a26;color:#fff;font:32px sans-serif"><p>Strona B</p></body>`,
};

let server;
let base;
let app;
let shell;


const value = (expression) => app.value(shell, expression);

const mainWindow = () => app.mainWindow();

const pageTarget = (url) => app.pageTarget(url);

async function hasTarget(url) {
  return (await app.targets()).some((t) => t.url === url);
}

const inPage = (target, expression) => app.value(target, expression);

before(async () => {
  server = http.createServer((req, res) => {
    const body = pages[req.url.split("?")[0]];
    res.writeHead(body ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(body ?? "nie ma");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startZavo({ args: [`${base}/a.html`] });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up", () => value(`!document.getElementById("intro") && queue.then(() => true)`));
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
});

test("a launch address opens beside the empty first tab, with its page view and title", async () => {
  await waitFor("the launch tab", () => value(`tabs.length === 2 && tabs[1].live && tabs[1].title === "Strona A"`));
  const state = await value(`[tabs.map((t) => [t.id, t.url, t.live]), current.id,
    document.getElementById("boot").hidden, document.getElementById("home").hidden]`);
  assert.deepEqual(state, [[[1, "", false], [2, `${base}/a.html`, true]], 2, true, true]);
  const page = await pageTarget(`${base}/a.html`);
  assert.equal(await inPage(page, "document.title"), "Strona A");
  assert.equal(await value(`call("url", tabs[1])`), `${base}/a.html`);
  assert.deepEqual(await value(`[...document.querySelectorAll("#tabs .tab")].map((e) => e.textContent)`),
    ["Nowa karta×", "Strona A×"]);

  const out = path.join(root, "tests", "output");
  fs.mkdirSync(out, { recursive: true });
  const file = path.join(out, "browsing.png");
  await value(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
  await new Promise((resolve) => setTimeout(resolve, 300)); // let the compositor paint the page view
  await screenshot(file);
  assert.ok(fs.statSync(file).size > 10000);
});

test("typing into the home search field of the empty tab opens the address there", async () => {
  await value(`run(() => activate(tabs[0])).then(() => true)`);
  const a = await pageTarget(`${base}/a.html`);
  await waitFor("the background page to be hidden", async () => (await inPage(a, "document.visibilityState")) === "hidden");
  assert.equal(await value(`[document.activeElement.id, document.getElementById("home").hidden].join()`), "search,false");
  const win = mainWindow();
  xdotool("windowfocus", "--sync", win);
  xdotool("type", "--delay", "5", `${base.replace("http://", "")}/b.html`);
  xdotool("key", "Return");
  await waitFor("the typed page", () => value(`tabs[0].live && tabs[0].title === "Strona B"`));
  assert.equal(await value(`tabs[0].url`), `${base}/b.html`);
  const b = await pageTarget(`${base}/b.html`);
  assert.equal(await inPage(b, "document.visibilityState"), "visible");
  assert.equal(await value(`document.getElementById("home").hidden`), true);
});

test("switching tabs shows one page and hides the other", async () => {
  const a = await pageTarget(`${base}/a.html`);
  const b = await pageTarget(`${base}/b.html`);
  await value(`run(() => activate(tabs[1])).then(() => true)`);
  await waitFor("A to be shown", async () => (await inPage(a, "document.visibilityState")) === "visible");
  await waitFor("B to be hidden", async () => (await inPage(b, "document.visibilityState")) === "hidden");
  await value(`run(() => activate(tabs[0])).then(() => true)`);
  await waitFor("A to be hidden", async () => (await inPage(a, "document.visibilityState")) === "hidden");
});

test("a manual sleep pass removes the background page view; showing the tab wakes it; closing removes it", async () => {
  const url = `${base}/a.html`;
  await value(`run(() => sleep(true)).then(() => true)`);
  assert.equal(await value(`document.getElementById("message").textContent`), "Uśpione karty · 1");
  assert.deepEqual(await value(`[tabs[1].live, tabs[1].url, document.getElementById("asleep").textContent,
    document.querySelector("#tabs .tab:not(.active)").textContent]`), [false, url, "1 uśpiona karta", "☾ Strona A×"]);
  await waitFor("the inspector target to go", async () => !(await hasTarget(url)));
  assert.equal(await value(`call("url", tabs[1]).catch((e) => e)`), "Karta jest uśpiona");

  await value(`run(() => activate(tabs[1])).then(() => true)`);
  const woken = await pageTarget(url);
  await waitFor("the woken page", async () => (await inPage(woken, "document.readyState")) === "complete");
  assert.equal(await value(`tabs[1].live && current === tabs[1]`), true);

  await value(`run(() => closeTab(tabs[1])).then(() => true)`);
  await waitFor("the closed page's target to go", async () => !(await hasTarget(url)));
  assert.deepEqual(await value(`[tabs.map((t) => t.id), current.id]`), [[1], 1]);
});

test("the page view follows the window's size", async () => {
  const b = await pageTarget(`${base}/b.html`);
  const win = mainWindow();
  xdotool("windowsize", "--sync", win, "1100", "700");
  await waitFor("the interface to see the new size", () => value(`innerWidth === 1100 && innerHeight === 700`));
  const rect = await value(`area(current)`);
  await waitFor("the page to take its area", async () => {
    const size = await inPage(b, "[innerWidth, innerHeight]");
    return size[0] === rect[2] && size[1] === rect[3];
  });
  const box = await value(`(() => { const r = document.querySelector("main").getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; })()`);
  assert.deepEqual(rect, box);
});

test("a page's history entry and a bookmark starred before its title came take the page's title", async () => {
  const url = `${base}/b.html?titled`;
  await value(`(store.history = "1", true)`);
  await value(`run(() => newTab(${JSON.stringify(url)})).then(() => { $("#star").click(); return true; })`);
  await waitFor("the page's title", () => value(`queue.then(() => current.title === "Strona B")`));
  assert.deepEqual(await value(`[visits.filter((v) => v.url === current.url).map((v) => v.title), markOf(current).title]`),
    [["Strona B"], "Strona B"]);
  await value(`run(() => side("journal")).then(() => true)`);
  assert.equal(await value(`$("#visits button").textContent`), "Strona B");
  await screenshot(path.join(root, "tests", "output", "browsing-history.png"));
  await value(`run(() => side("")).then(() => run(() => closeTab(current))).then(() => true)`);
});

test("Ctrl+T, a typed address and Enter: the new tab's page loads in the spare's web process, its bridge at work", async () => {
  const spareShown = async () => (await app.targets()).some((t) => t.url === "about:blank");
  const win = mainWindow();
  await value(`call("focus").then(() => true)`);
  xdotool("windowfocus", "--sync", win);
  // A new tab closed unused takes its spare with it.
  xdotool("key", "ctrl+t");
  await waitFor("the spare of the new tab", spareShown);
  xdotool("key", "ctrl+w");
  await waitFor("the unused spare closed", async () => !(await spareShown()));

  const tabsBefore = await value(`tabs.length`);
  const earlier = app.webProcesses();
  xdotool("key", "ctrl+t");
  await waitFor("the new tab", () => value(`tabs.length === ${tabsBefore + 1} && !current.live`));
  await waitFor("the spare of the new tab", spareShown);
  // Its web process starts before any address is given.
  await waitFor("the spare's web process", () => app.webProcesses().some((pid) => !earlier.includes(pid)));
  const running = app.webProcesses();
  xdotool("key", "ctrl+l");
  const url = `${base}/b.html?spare`;
  xdotool("type", "--delay", "5", url);
  xdotool("key", "Return");
  // The title comes through the view's hooks, the address through the interface's tab.
  await waitFor("the page's title in its tab", () => value(`current.live && current.title === "Strona B"`));
  const page = await pageTarget(url);
  assert.deepEqual(app.webProcesses().filter((pid) => !running.includes(pid)), [], "no new web process: the page took the spare's");
  assert.equal(await spareShown(), false);
  assert.deepEqual(await inPage(page, "[history.length, document.visibilityState]"), [1, "visible"],
    "the page is the first entry of its history, as in a new view");
  await screenshot(path.join(root, "tests", "output", "browsing-spare.png"));

  // A key in the page reaches the interface through the tab's init script.
  await waitFor("the page to hold the keys", () => inPage(page, "document.hasFocus()"));
  xdotool("key", "ctrl+j");
  await waitFor("the files panel from a key pressed in the page", () => value(`document.querySelector("aside").dataset.name === "files"`));
  await value(`run(() => side("")).then(() => run(() => closeTab(current))).then(() => true)`);
});

test("a profile switch asks over the page, closes every live page view and starts again with tab 1", async () => {
  await value(`run(() => newTab(${JSON.stringify(`${base}/a.html?again`)})).then(() => true)`);
  const again = await pageTarget(`${base}/a.html?again`);
  await waitFor("the page to be shown", async () => (await inPage(again, "document.visibilityState")) === "visible");
  // The second profile has been through the first-run wizard, which would hold the launch address back.
  await value(`(() => { profiles.push({ id: 5, name: "Druga" }); saveProfiles(); identity();
    localStorage.setItem("zavo.5.ready", "2"); return true; })()`);
  await value(`([...all("#profiles button")].find((b) => b.textContent === "Druga").click(), true)`);
  await waitFor("the question", () => value(`$("#question").open`));
  assert.equal(await inPage(again, "document.visibilityState"), "hidden");
  await screenshot(path.join(root, "tests", "output", "browsing-question.png"));
  assert.equal(await app.answerQuestion(shell, true), "Zamknąć wszystkie karty i przełączyć profil?");
  await waitFor("the page views to close", async () => !(await app.targets()).some((t) => t.url.startsWith(base)));
  // The reloaded page is a new inspector target: connect afresh.
  await app.disconnect();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  // Start-up runs again in the new profile and asks for the launch address again.
  await waitFor("the reloaded interface", async () =>
    (await app.evaluate(shell, `owner.id === 5 && tabs.length === 2 && tabs[1].live`, 5000)).value, 60000, 200);
  assert.deepEqual(await value(`[tabs.map((t) => [t.id, t.url]), localStorage.getItem("zavoActive")]`),
    [[[1, ""], [2, `${base}/a.html`]], "5"]);
});
