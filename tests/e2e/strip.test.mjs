// The strip, the side panel, the star, groups and the keyboard map in the real
// program, against a loopback server, in a second profile.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startZavo, waitFor, xdotool } from "./harness.mjs";

const colours = { a: "#2a6", b: "#a26", c: "#26a" };
const page = (name) => `<!doctype html><title>Strona ${name.toUpperCase()}</title>
  <body style="margin:0;background:${colours[name]};color:#fff;font:32px sans-serif"><p>Strona ${name.toUpperCase()}</p></body>`;

let server;
let base;
let app;
let shell;


const value = (expression) => app.value(shell, expression);

const inPage = (target, expression) => app.value(target, expression);

const pageTarget = (url) => app.pageTarget(url);
const settled = () => value(`queue.then(() => true)`);

const mainWindow = () => app.mainWindow();

// Real keys to the focused interface, each followed by the queue's end.
async function keys(...names) {
  xdotool("windowfocus", "--sync", mainWindow());
  for (const name of names) {
    xdotool("key", name);
    await new Promise((resolve) => setTimeout(resolve, 150));
    await settled();
  }
}

// A profile switch closes every page view and reloads the interface, which
// then opens the launch address again.
async function switchTo(id) {
  // The page goes away under the call, so it is sent and not awaited; the mark
  // tells the old page from the reloaded one. The profile counts as one that
  // has been through the first-run wizard, which would hold the address back.
  await app.send(shell, "Runtime.evaluate", {
    expression: `window.oldPage = true; window.ask = async (question, action) => { if (action) await action(); return true; };
      localStorage.setItem("zavo.${id}.ready", "2");
      switchProfile(profiles.find((p) => p.id === ${id})); true`,
  });
  await waitFor("the reloaded interface", async () => {
    const out = await app.evaluate(shell, `!window.oldPage && owner.id === ${id} && !document.getElementById("intro") &&
      tabs.length === 2 && tabs[1].live && tabs[1].title === "Strona A"`, 5000);
    return out.ok && out.value;
  });
}

before(async () => {
  server = http.createServer((req, res) => {
    const name = /^\/(\w)\.html/.exec(req.url)?.[1];
    res.writeHead(colours[name] ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(colours[name] ? page(name) : "nie ma");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startZavo({ args: [`${base}/a.html`] });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up", () => value(`!document.getElementById("intro") && queue.then(() => true)`));
  await waitFor("the launch tab", () => value(`tabs.length === 2 && tabs[1].live && tabs[1].title === "Strona A"`));
  await value(`(profiles.push({ id: 2, name: "Ola" }), saveProfiles(), true)`);
  await switchTo(2);
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
});

test("a side panel narrows the page view beside it, and closing it widens the page again", async () => {
  const a = await pageTarget(`${base}/a.html`);
  const wide = await inPage(a, "innerWidth");
  await value(`run(() => side("marks")).then(() => true)`);
  const narrow = await waitFor("the page to narrow", async () => {
    const width = await inPage(a, "innerWidth");
    return width < wide - 300 ? width : null;
  });
  const main = await value(`Math.round(document.querySelector("main").getBoundingClientRect().width)`);
  assert.equal(narrow, main);
  await value(`document.querySelector("nav [data-panel='marks']").click(), queue.then(() => true)`);
  await waitFor("the page to widen", async () => (await inPage(a, "innerWidth")) === wide);
  assert.equal(await value(`document.body.classList.contains("panel")`), false);
});

test("the star stores the page under the profile's key and is still lit after a reload", async () => {
  const url = `${base}/a.html`;
  assert.equal(await value(`document.getElementById("star").textContent`), "☆");
  await value(`(document.getElementById("star").click(), true)`);
  assert.equal(await value(`document.getElementById("star").textContent`), "★");
  const stored = JSON.parse(await value(`localStorage.getItem("zavo.2.marks")`));
  assert.deepEqual(stored, [{ url, title: "Strona A", group: "Uczelnia" }]);
  assert.equal(await value(`localStorage.getItem("marks")`), null, "the first profile's key stays empty");
  await switchTo(2);
  assert.deepEqual(await value(`[document.getElementById("star").textContent, document.getElementById("count").textContent]`),
    ["★", "1 zapisana"]);
});

test("real keys after focus: Ctrl+T, Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Space, Ctrl+J, Escape and Ctrl+W", async () => {
  await value(`call("focus").then(() => true)`);
  await keys("ctrl+t");
  assert.deepEqual(await value(`[tabs.length, tabs.indexOf(current), current.url]`), [3, 2, ""]);
  await keys("ctrl+Tab");
  assert.equal(await value(`tabs.indexOf(current)`), 0, "Ctrl+Tab wraps around");
  await keys("ctrl+Tab");
  assert.equal(await value(`tabs.indexOf(current)`), 1);
  // The page view took the keys with "show"; the interface asks for them back.
  await value(`call("focus").then(() => true)`);
  await keys("ctrl+shift+Tab");
  assert.equal(await value(`tabs.indexOf(current)`), 0, "Ctrl+Shift+Tab reaches the interface by its code");

  for (let round = 0; round < 2; round++) {
    await keys("ctrl+space");
    assert.deepEqual(await value(`[document.querySelector("aside").hidden, document.querySelector("aside").dataset.name,
      document.activeElement.id]`), [false, "spotlight", "spotInput"], "Ctrl+Space keeps spotlight and its field");
  }
  await keys("ctrl+j");
  assert.equal(await value(`document.querySelector("aside").dataset.name`), "files");
  await keys("ctrl+j");
  assert.equal(await value(`document.querySelector("aside").hidden`), true, "Ctrl+J twice closes the panel");

  await value(`run(() => side("journal")).then(() => true)`);
  await value(`(addr.value = "pisane", true)`);
  await keys("Escape");
  assert.deepEqual(await value(`[document.querySelector("aside").hidden, addr.value]`), [true, ""]);
  await keys("ctrl+w");
  assert.deepEqual(await value(`[tabs.length, tabs.indexOf(current)]`), [2, 1], "the group's last tab in strip order");
});

test("another group hides the page and draws only its own tabs; the screenshot shows a private tab beside the panel", async () => {
  const a = await pageTarget(`${base}/a.html`);
  await value(`run(() => activate(tabs[0])).then(() => true)`);
  await waitFor("A visible", async () => (await inPage(a, "document.visibilityState")) === "visible");
  await value(`(group.value = "Praca", group.dispatchEvent(new Event("change")), queue.then(() => true))`);
  await waitFor("A hidden", async () => (await inPage(a, "document.visibilityState")) === "hidden");
  assert.deepEqual(await value(`[current.group, [...document.querySelectorAll("#tabs .tab")].map((e) => e.firstChild.textContent)]`),
    ["Praca", ["Nowa karta"]]);

  await value(`run(() => visit("${base}/b.html")).then(() => true)`);
  await waitFor("B titled", () => value(`current.title === "Strona B"`));
  await value(`(document.querySelector("#tabs .tab.active").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true,
    cancelable: true })), true)`);
  await value(`call("focus").then(() => true)`);
  await keys("ctrl+shift+p");
  assert.deepEqual(await value(`[current.private, current.group, document.body.classList.contains("private")]`),
    [true, "Praca", true]);
  await value(`run(() => visit("${base}/c.html")).then(() => true)`);
  await waitFor("C titled", () => value(`current.title === "Strona C"`));
  await value(`(marks.push({ url: "${base}/b.html", title: "Strona B", group: "Praca", folder: "Import" }), save(), true)`);
  await value(`run(() => side("marks")).then(() => true)`);
  // The whole screen's width, so both tabs fit in the strip without scrolling.
  xdotool("windowsize", mainWindow(), "1400", "900");
  await waitFor("the wider window", () => value(`innerWidth === 1400`));
  const c = await pageTarget(`${base}/c.html`);
  await waitFor("C narrowed", async () => (await inPage(c, "innerWidth")) ===
    (await value(`Math.round(document.querySelector("main").getBoundingClientRect().width)`)));
  const layout = await value(`(() => {
    const main = document.querySelector("main").getBoundingClientRect();
    const aside = document.querySelector("aside").getBoundingClientRect();
    return [main.right <= aside.left, [...document.querySelectorAll("#tabs .tab")].map((e) => e.firstChild.textContent),
      document.querySelector("aside h2").textContent, document.getElementById("accountButton").textContent];
  })()`);
  assert.deepEqual(layout, [true, ["⚑ Strona B", "◉ Strona C"], "Zakładki", "◉"]);
  const strip = await value(`(() => { const t = document.getElementById("tabs"); const r = t.getBoundingClientRect();
    return [t.scrollLeft, t.scrollWidth, t.clientWidth, Math.round(r.left), Math.round(r.right),
      [...t.children].map((e) => { const b = e.getBoundingClientRect(); return [e.className, Math.round(b.left), Math.round(b.right), getComputedStyle(e).marginLeft]; }),
      [...document.querySelector("#chrome header").children].map((e) => [e.id || e.className, Math.round(e.getBoundingClientRect().width)])]; })()`);
  assert.equal(strip[0], 0, "both tabs fit in the strip " + JSON.stringify(strip));

  const out = path.join(root, "tests", "output");
  fs.mkdirSync(out, { recursive: true });
  const file = path.join(out, "strip.png");
  await value(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
  await new Promise((resolve) => setTimeout(resolve, 300)); // let the compositor paint the page view
  await screenshot(file);
  assert.ok(fs.statSync(file).size > 10000);
});
