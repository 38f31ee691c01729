// The extension's background: takes the requests that content scripts pass
// on from their pages, starts the host for each, joins its reply frames,
// has the page's content script download a task package when the host asks
// for one, and sends each answer back to the frame that asked.
"use strict";

if (typeof importScripts === "function" && typeof QuiravelCore === "undefined") importScripts("core.js");

(function () {
  const core = QuiravelCore;
  const ext = typeof browser !== "undefined" ? browser : chrome;
  // The port's channel carries at most 64 MiB a message in Chromium; a long
  // answer goes to the content script in parts.
  const PART = 16 * 1024 * 1024;

  // The origins an administrator allows (managed storage), or undefined.
  async function allowedOrigins() {
    try {
      const stored = await ext.storage.managed.get("allowedOrigins");
      return stored ? stored.allowedOrigins : undefined;
    } catch (e) {
      // No managed storage for this extension (Firefox without a policy).
      return undefined;
    }
  }

  function senderOrigin(sender) {
    if (typeof sender.origin === "string" && sender.origin !== "null") return sender.origin;
    try {
      return new URL(sender.url).origin;
    } catch (e) {
      return "null";
    }
  }

  // Starts the host with one message and resolves with its joined reply,
  // never rejects: the outcome carries the error.
  function askHost(message, tabId, timeLimit) {
    return new Promise((resolve) => {
      const joiner = new core.FrameJoiner(tabId);
      let port;
      let timer = null;
      const finish = (outcome) => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        try {
          port.disconnect();
        } catch (e) {
          // Already gone.
        }
        resolve(outcome);
      };
      try {
        port = ext.runtime.connectNative(core.HOST_NAME);
      } catch (e) {
        resolve({ error: new core.RequestError("host-missing", String(e && e.message ? e.message : e)) });
        return;
      }
      port.onMessage.addListener((frame) => {
        const outcome = joiner.push(frame);
        if (outcome) finish(outcome);
      });
      port.onDisconnect.addListener((p) => {
        const error = (p && p.error && p.error.message) || (ext.runtime.lastError && ext.runtime.lastError.message) || "";
        finish(joiner.end(error));
      });
      if (timeLimit)
        timer = setTimeout(() => {
          timer = null;
          finish(joiner.fail("host-failed", "the host gave no answer within " + timeLimit / 1000 + " s"));
        }, timeLimit);
      try {
        port.postMessage(message);
      } catch (e) {
        finish(joiner.end(String(e && e.message ? e.message : e)));
      }
    });
  }

  // One page request, from its text to the answer the page gets.
  async function answer(request, tabId, origin, download) {
    if (!core.originAllowed(origin, await allowedOrigins()))
      throw new core.RequestError("bad-request", "pages of " + origin + " may not use this extension here");
    let text = request;
    for (let round = 0; round < 2; ++round) {
      const message = core.hostMessage(text, tabId);
      const timeLimit = core.isControlWord(text) ? core.CONTROL_TIME_LIMIT_MS : 0;
      const reply = core.interpretReply(await askHost(message, tabId, timeLimit));
      if (reply.error) throw reply.error;
      if (!reply.download) return reply.result;
      // The host asks the browser to download the task package; the second
      // round hands it over and gets the task's answer. A package answered
      // with another download request is not followed.
      if (round === 1) throw new core.RequestError("host-failed", "the host asked for a second download");
      const packageBase64 = await download(reply.download.url);
      text = core.packageRequest(request, packageBase64, reply.download.stock);
    }
    throw new core.RequestError("host-failed", "no answer");
  }

  ext.runtime.onConnect.addListener((port) => {
    if (port.name !== "quiravel-page" || !port.sender || !port.sender.tab || port.sender.id !== ext.runtime.id) {
      port.disconnect();
      return;
    }
    // The tab is the browser's, never the page's word.
    const tabId = port.sender.tab.id;
    const origin = senderOrigin(port.sender);
    let open = true;
    const downloads = new Map();
    let nextDownload = 0;
    port.onDisconnect.addListener(() => {
      open = false;
      for (const pending of downloads.values()) pending.reject(new core.RequestError("cancelled", "the page has gone"));
      downloads.clear();
    });
    const send = (message) => {
      if (open) port.postMessage(message);
    };
    port.onMessage.addListener((message) => {
      if (!message || typeof message !== "object") return;
      if (message.kind === "downloaded" || message.kind === "download-failed") {
        const pending = downloads.get(message.download);
        if (!pending) return;
        downloads.delete(message.download);
        if (message.kind === "downloaded" && typeof message.data === "string") pending.resolve(message.data);
        else pending.reject(new core.RequestError("bad-request", "the task package could not be downloaded: " + String(message.message)));
        return;
      }
      if (message.kind !== "request" || typeof message.id !== "string") return;
      const id = message.id;
      const download = (url) =>
        new Promise((resolve, reject) => {
          if (!open) return reject(new core.RequestError("cancelled", "the page has gone"));
          const key = ++nextDownload;
          downloads.set(key, { resolve, reject });
          send({ kind: "download", download: key, url });
        });
      answer(message.request, tabId, origin, download).then(
        (result) => {
          for (let at = 0; at + PART < result.length; at += PART) send({ kind: "part", id, text: result.slice(at, at + PART) });
          send({ kind: "result", id, text: result.slice(Math.max(0, Math.ceil(result.length / PART) - 1) * PART) });
        },
        (error) => {
          const reason = error instanceof core.RequestError ? error.reason : "host-failed";
          send({ kind: "error", id, reason, message: String(error && error.message ? error.message : error) });
        },
      );
    });
  });
})();
