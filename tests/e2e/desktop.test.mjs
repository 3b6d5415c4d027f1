// Zavo installed for a user the way scripts/install.sh does it, in a private
// home: the menu entry and metadata the desktop reads, the default browser
// chosen through the desktop's tools, and a link opened by another program
// through xdg-open, which reaches the running Zavo as a second launch. The
// installed program runs under strace, so it is seen to read nothing of the
// source or build tree.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, startZavo, tempHome, waitFor, xdotool } from "./harness.mjs";

const appId = "app.zavo.Browse";
const home = tempHome("zavo-desktop-");
const data = path.join(home, ".local", "share");
const installed = path.join(home, ".local", "bin", "zavo");
const entry = path.join(data, "applications", `${appId}.desktop`);
const traceLog = path.join(home, "trace.log");

// The user's session as the desktop tools see it: a private home, and no
// desktop environment, so xdg-open and xdg-mime answer from mimeapps.list
// alone whatever session the tests run in.
const session = { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: path.join(home, ".config"),
  XDG_CACHE_HOME: path.join(home, ".cache") };
for (const name of ["XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
  "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER"]) delete session[name];
const own = (({ HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME }) => ({ HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
  XDG_CACHE_HOME }))(session);

let app;
let shell;
let server;
const connections = [];

function run(command, args) {
  const out = spawnSync(command, args, { env: session, encoding: "utf8", timeout: 600000 });
  return { status: out.status, text: `${out.stdout}${out.stderr}`, stdout: out.stdout };
}

before(async () => {
  const install = run(path.join(root, "scripts", "install.sh"), ["--default"]);
  assert.equal(install.status, 0, install.text);

  const key = path.join(home, "key.pem");
  const cert = path.join(home, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
  { stdio: "ignore" });
  server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => res.end("Zavo"));
  server.on("connection", () => connections.push(Date.now()));
  await new Promise((r) => server.listen(0, "127.0.0.1", r));

  // Every file call of the program and its helper processes is logged; its
  // working directory is the private home, so a relative path cannot reach
  // the tree either.
  app = await startZavo({ home, env: { ...own, PWD: home }, cwd: home, command: "strace",
    args: ["-f", "-qq", "-e", "trace=%file", "-o", traceLog, installed] });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});

after(async () => {
  // Killing the tracer would leave the program running, holding the
  // application's name on the session bus for the next test file: the
  // program ends itself, and strace with it.
  if (app && !app.exited) {
    app.send(shell, "Runtime.evaluate", { expression: `zavoShell.invoke("device_action", {action: "exit"})` })
      .catch(() => {});
    await waitFor("the traced program to end", () => app.exited, 20000).catch(async () => {
      // The trace's first line is the program's own: ending it ends the rest.
      const pid = Number(/^(\d+) /.exec(fs.readFileSync(traceLog, "utf8"))?.[1]);
      if (pid > 0) process.kill(pid, "SIGKILL");
      await app.stop();
    });
  }
  server?.close();
});

test("the install holds the program, a valid menu entry and metadata, and the icon at every size", () => {
  const desktop = run("desktop-file-validate", [entry]);
  assert.equal(desktop.status, 0, desktop.text);
  const metainfo = run("appstreamcli", ["validate", "--no-net", path.join(data, "metainfo", `${appId}.metainfo.xml`)]);
  assert.equal(metainfo.status, 0, metainfo.text);

  const text = fs.readFileSync(entry, "utf8");
  assert.match(text, new RegExp(`^Exec=${installed.replace(/[.]/g, "\\.")} %U$`, "m"));
  for (const line of ["Name=Zavo", `Icon=${appId}`, `StartupWMClass=${appId}`, "Categories=Network;WebBrowser;",
    "Terminal=false"])
    assert.ok(text.split("\n").includes(line), `${line} in\n${text}`);
  // xdg-settings adds the schemes it hands a default browser to the entry.
  const types = /^MimeType=(.*)$/m.exec(text)?.[1].split(";") ?? [];
  for (const type of ["x-scheme-handler/http", "x-scheme-handler/https", "text/html", "application/xhtml+xml"])
    assert.ok(types.includes(type), `${type} in\n${text}`);

  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    const png = fs.readFileSync(path.join(data, "icons", "hicolor", `${size}x${size}`, "apps", `${appId}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `the ${size}-pixel icon`);
  }
});

test("a staged install honours DESTDIR and the prefix, and quotes a program path with a blank", () => {
  const stage = path.join(home, "stage");
  const prefix = "/opt/Zavo Browser";
  const out = spawnSync("cmake", ["--install", path.join(root, "build"), "--prefix", prefix],
    { env: { ...session, DESTDIR: stage }, encoding: "utf8" });
  assert.equal(out.status, 0, `${out.stdout}${out.stderr}`);
  const tree = path.join(stage, prefix);
  assert.ok(fs.statSync(path.join(tree, "bin", "zavo")).mode & 0o111);
  const text = fs.readFileSync(path.join(tree, "share", "applications", `${appId}.desktop`), "utf8");
  assert.match(text, /^Exec="\/opt\/Zavo Browser\/bin\/zavo" %U$/m);
  // The entry and the metadata of the tree, checked together as a store would.
  const checked = run("appstreamcli", ["validate-tree", "--no-net", tree]);
  assert.equal(checked.status, 0, checked.text);
  const desktop = run("desktop-file-validate", [path.join(tree, "share", "applications", `${appId}.desktop`)]);
  assert.equal(desktop.status, 0, desktop.text);
});

test("the desktop's tools name Zavo's entry as the default browser", () => {
  for (const type of ["x-scheme-handler/https", "x-scheme-handler/http", "text/html", "application/xhtml+xml"]) {
    const out = run("xdg-mime", ["query", "default", type]);
    assert.equal(out.stdout.trim(), `${appId}.desktop`, `${type}: ${out.text}`);
  }
  const browser = run("xdg-settings", ["check", "default-web-browser", `${appId}.desktop`]);
  assert.equal(browser.stdout.trim(), "yes", browser.text);
});

test("the window carries the application identifier as its class, and the menu entry's icon", async () => {
  const id = await waitFor("the main window", () => xdotool("search", "--onlyvisible", "--name", "^Zavo$").stdout
    .trim().split("\n").filter(Boolean)[0]);
  const props = spawnSync("xprop", ["-id", id, "WM_CLASS", "_NET_WM_ICON"], { encoding: "utf8" }).stdout;
  assert.match(props, new RegExp(`WM_CLASS\\(STRING\\) = "${appId}", "${appId}"`));
  // The icon comes from the installed theme: the window shows the entry's icon.
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) = [^]*Icon \(48 x 48\)/);
});

test("a link opened through xdg-open becomes a tab of the running Zavo", async () => {
  const address = `https://127.0.0.1:${server.address().port}/from-the-desktop?link=1`;
  const before = connections.length;
  const open = run("xdg-open", [address]);
  assert.equal(open.status, 0, open.text);
  await waitFor("the link's tab", async () => {
    const out = await app.evaluate(shell, `tabs.some((t) => t.url === ${JSON.stringify(address)})`);
    return out.ok && out.value;
  });
  // Its page view asked the server for it.
  await waitFor("the page view's connection", () => connections.length > before);
  assert.equal(app.exited, null, app.stderr);
});

test("the installed program touches no file of the source or build tree", () => {
  const tree = fs.realpathSync(root);
  const log = fs.readFileSync(traceLog, "utf8");
  assert.ok(log.includes(`execve("${installed}"`), "the trace holds the program's start");
  const reached = log.split("\n").filter((line) => line.includes(tree));
  assert.deepEqual(reached, []);
});
