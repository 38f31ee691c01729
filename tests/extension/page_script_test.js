// The page script quiravel.js in a window of its own (node's vm, a small
// window with message events): what it posts, which answers it takes and
// when it gives up on the extension. Run with `node --test`.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SOURCE = fs.readFileSync(path.join(__dirname, "..", "..", "extension", "page", "quiravel.js"), "utf8");
const ORIGIN = "https://forms.example";

// A window whose postMessage delivers to its listeners as the browser does
// (later, with source and origin); timers run when the test says so.
function pageWindow({ mark = null } = {}) {
  const listeners = [];
  const posted = [];
  const timers = [];
  const window = {
    location: { origin: ORIGIN },
    addEventListener: (type, listener) => type === "message" && listeners.push(listener),
    postMessage: (data, target) => posted.push({ data, target }),
  };
  const context = {
    window,
    document: { documentElement: { getAttribute: (name) => (name === "data-quiravel-extension" ? mark : null) } },
    setTimeout: (fn) => timers.push(fn) && timers.length,
    clearTimeout: (id) => (timers[id - 1] = null),
    Math,
    Date,
    Promise,
    Error,
    Map,
    Object,
  };
  vm.createContext(context);
  vm.runInContext(SOURCE, context);
  return {
    Quiravel: context.window.Quiravel,
    posted,
    deliver: (data, { source = window, origin = ORIGIN } = {}) => listeners.forEach((l) => l({ data, source, origin })),
    runTimers: () => timers.splice(0).forEach((fn) => fn && fn()),
  };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test("requests go out in the fixed shape and take only their own answers", async () => {
  const page = pageWindow();
  page.deliver({ type: "quiravel-ready", version: "1.0.0.1" });
  assert.equal(await page.Quiravel.ready(), "1.0.0.1");
  const version = page.Quiravel.version();
  const task = page.Quiravel.request("<task/>");
  await tick();
  assert.equal(page.posted.length, 2);
  const [v, t] = page.posted.map((p) => p.data);
  assert.deepEqual({ ...v, id: undefined }, { type: "quiravel-request", id: undefined, request: "app-version" });
  assert.equal(t.request, "<task/>");
  assert.equal(page.posted[0].target, ORIGIN);
  assert.notEqual(v.id, t.id);

  let settled = false;
  task.then(() => (settled = true), () => (settled = true));
  // Not answers to this page's requests: another frame's, another id, a
  // wrong shape; none settles anything.
  page.deliver({ type: "quiravel-response", id: t.id, result: "evil" }, { source: {}, origin: "https://evil.example" });
  page.deliver({ type: "quiravel-response", id: t.id, result: "evil" }, { source: {}, origin: ORIGIN });
  page.deliver({ type: "quiravel-response", id: t.id + "x", result: "other" });
  page.deliver({ type: "quiravel-response", id: t.id, result: 5 });
  page.deliver({ type: "quiravel-response", id: t.id, error: "no" });
  page.deliver("quiravel-response");
  await tick();
  assert.equal(settled, false);

  page.deliver({ type: "quiravel-response", id: v.id, result: "1.0.0" });
  page.deliver({ type: "quiravel-response", id: t.id, error: { reason: "cancelled", message: "gone" } });
  assert.equal(await version, "1.0.0");
  await assert.rejects(task, (e) => e instanceof Error && e.reason === "cancelled" && e.message === "gone");
  // A second answer for a settled id changes nothing and throws nothing.
  page.deliver({ type: "quiravel-response", id: v.id, result: "again" });
});

test("without an extension ready() and request() fail with host-missing", async () => {
  const page = pageWindow();
  const ready = page.Quiravel.ready();
  const request = page.Quiravel.request("app-version");
  // A ready message from another frame does not count.
  page.deliver({ type: "quiravel-ready", version: "9" }, { source: {}, origin: "https://evil.example" });
  await tick();
  page.runTimers();
  await assert.rejects(ready, (e) => e.reason === "host-missing");
  await assert.rejects(request, (e) => e.reason === "host-missing");
  assert.equal(page.posted.length, 0);
});

test("a script loaded after the announcement finds the extension by its mark", async () => {
  const page = pageWindow({ mark: "1.0.0.1" });
  assert.equal(await page.Quiravel.ready(), "1.0.0.1");
  await assert.rejects(page.Quiravel.request(""), (e) => e.reason === "bad-request");
  await assert.rejects(page.Quiravel.request({ no: "text" }), (e) => e.reason === "bad-request");
});
