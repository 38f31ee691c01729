// Quiravel Signing Extension: the page's side. A form includes this script
// and calls
//   Quiravel.ready()         resolves with the extension's version once it has
//                            announced itself; rejects after 3 s (reason
//                            "host-missing") when no extension is there
//   Quiravel.request(text)   resolves with the result text of a request
//                            document or control word
//   Quiravel.version()       resolves with the host's version text
// A rejection is an Error whose reason is one of "host-missing",
// "host-failed", "bad-request", "cancelled", "too-large".
(function (global) {
  "use strict";
  if (global.Quiravel) return;

  const READY_TIME_LIMIT_MS = 3000;
  // Ids of this script's own requests: answers for any other are not ours.
  const prefix = "quiravel-" + Math.random().toString(36).slice(2) + Date.now().toString(36) + "-";
  let counter = 0;
  const pending = new Map();
  let announced = null;
  const readyWaiters = [];

  function failure(reason, message) {
    const error = new Error(message || reason);
    error.reason = reason;
    return error;
  }

  function extensionMark() {
    const root = document.documentElement;
    return root ? root.getAttribute("data-quiravel-extension") : null;
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== window.location.origin) return;
    const data = event.data;
    if (data === null || typeof data !== "object") return;
    if (data.type === "quiravel-ready" && typeof data.version === "string") {
      announced = data.version;
      readyWaiters.splice(0).forEach((waiter) => waiter(announced));
      return;
    }
    if (data.type !== "quiravel-response" || typeof data.id !== "string" || !pending.has(data.id)) return;
    const request = pending.get(data.id);
    if (typeof data.result === "string") {
      pending.delete(data.id);
      request.resolve(data.result);
    } else if (data.error && typeof data.error === "object" && typeof data.error.reason === "string") {
      pending.delete(data.id);
      request.reject(failure(data.error.reason, typeof data.error.message === "string" ? data.error.message : ""));
    }
  });

  function ready() {
    if (announced === null) announced = extensionMark();
    if (announced !== null) return Promise.resolve(announced);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const index = readyWaiters.indexOf(done);
        if (index >= 0) readyWaiters.splice(index, 1);
        const mark = extensionMark();
        if (mark !== null) resolve((announced = mark));
        else reject(failure("host-missing", "no extension answered"));
      }, READY_TIME_LIMIT_MS);
      function done(version) {
        clearTimeout(timer);
        resolve(version);
      }
      readyWaiters.push(done);
    });
  }

  async function request(text) {
    if (typeof text !== "string" || text.length === 0) throw failure("bad-request", "the request is no text");
    await ready();
    const id = prefix + ++counter;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      window.postMessage({ type: "quiravel-request", id, request: text }, window.location.origin);
    });
  }

  global.Quiravel = Object.freeze({
    ready,
    request,
    version: () => request("app-version"),
  });
})(window);
