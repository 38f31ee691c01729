// The content script: the page's side of the extension. It takes the
// requests this frame's own page posts, passes them to the background and
// posts each answer back to this page alone. It downloads a task package
// when the host asks for one, as the page itself would (its cookies, its
// rules for other origins).
"use strict";

(function () {
  const core = QuiravelCore;
  const ext = typeof browser !== "undefined" ? browser : chrome;
  const version = ext.runtime.getManifest().version;
  const ownOrigin = window.location.origin;
  // A frame without an origin of its own (sandboxed) cannot be answered
  // alone: it gets nothing.
  if (!ownOrigin || ownOrigin === "null") return;

  let port = null;
  const pending = new Map();  // id -> the parts of its answer so far

  function post(message) {
    window.postMessage(message, ownOrigin);
  }

  function answerError(id, reason, message) {
    pending.delete(id);
    post({ type: "quiravel-response", id, error: { reason, message } });
  }

  // The page's own fetch in Firefox; Chromium's content scripts fetch as
  // the page already. Firefox hands back the page's promises, which are
  // awaited through their own then.
  const pageFetch = typeof content !== "undefined" && content && typeof content.fetch === "function" ? content.fetch.bind(content) : fetch.bind(window);
  const settle = (promise) => new Promise((resolve, reject) => promise.then(resolve, reject));

  async function download(url) {
    const init = { credentials: "include", cache: "no-store" };
    // Firefox's page fetch reads its options in the page's compartment.
    const response = await settle(pageFetch(url, typeof cloneInto === "function" ? cloneInto(init, window) : init));
    if (!response.ok) throw new Error("HTTP status " + response.status);
    const page = new Uint8Array(await settle(response.arrayBuffer()));
    // A copy of the content script's own: views of a page's buffer cannot be
    // cut into steps in Firefox.
    const bytes = new Uint8Array(page.length);
    bytes.set(page);
    if (bytes.length === 0) throw new Error("the server sent no package");
    if (bytes.length > (core.MAX_HOST_MESSAGE / 4) * 3) throw new Error("the package is larger than the host accepts");
    return core.base64OfBytes(bytes);
  }

  function connect() {
    if (port) return port;
    port = ext.runtime.connect({ name: "quiravel-page" });
    port.onMessage.addListener((message) => {
      if (!message || typeof message !== "object") return;
      if (message.kind === "download") {
        download(message.url).then(
          (data) => port && port.postMessage({ kind: "downloaded", download: message.download, data }),
          (error) => port && port.postMessage({ kind: "download-failed", download: message.download, message: String(error && error.message ? error.message : error) }),
        );
        return;
      }
      if (!pending.has(message.id)) return;
      if (message.kind === "part") {
        pending.get(message.id).push(message.text);
      } else if (message.kind === "result") {
        const parts = pending.get(message.id);
        pending.delete(message.id);
        parts.push(message.text);
        post({ type: "quiravel-response", id: message.id, result: parts.join("") });
      } else if (message.kind === "error") {
        answerError(message.id, core.REASONS.includes(message.reason) ? message.reason : "host-failed", String(message.message));
      }
    });
    port.onDisconnect.addListener(() => {
      // The background went away (the extension was reloaded or updated):
      // the requests it held will not be answered.
      port = null;
      for (const id of Array.from(pending.keys())) answerError(id, "cancelled", "the extension stopped before it answered");
    });
    return port;
  }

  window.addEventListener("message", (event) => {
    const request = core.pageRequestOf(event, window, ownOrigin);
    if (!request) return;
    if (pending.has(request.id)) {
      // The open request keeps its answer.
      post({ type: "quiravel-response", id: request.id, error: { reason: "bad-request", message: "a request with this id is still open" } });
      return;
    }
    if (request.request === null || request.request.length === 0) return answerError(request.id, "bad-request", "the request is no text");
    pending.set(request.id, []);
    try {
      connect().postMessage({ kind: "request", id: request.id, request: request.request });
    } catch (e) {
      answerError(request.id, "cancelled", String(e && e.message ? e.message : e));
    }
  });

  function announce() {
    document.documentElement.setAttribute("data-quiravel-extension", version);
    post({ type: "quiravel-ready", version });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", announce, { once: true });
  else announce();
})();
