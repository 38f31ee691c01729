// The extension's logic that needs no browser: what a page may send, how a
// request text reaches the host unchanged, how the host's reply frames join
// into one answer, and which page origins may ask. The content script, the
// background and the node tests all load this one file.
"use strict";

(function (global) {
  const HOST_NAME = "com.brindlecote.quiravel_signing_extension";

  // The host refuses a message of more than 64 MiB; the same bound holds for
  // a joined answer, which the page gets in one piece.
  const MAX_HOST_MESSAGE = 64 * 1024 * 1024;
  const MAX_ANSWER = 512 * 1024 * 1024;
  const MAX_ID = 256;
  // Control words are answered at once; the host never waits for the user
  // for them, so their answer has a time limit. A task has none: a dialog
  // may wait for the user as long as the user likes.
  const CONTROL_TIME_LIMIT_MS = 30000;

  const REASONS = ["host-missing", "host-failed", "bad-request", "cancelled", "too-large"];

  class RequestError extends Error {
    constructor(reason, message) {
      super(message);
      this.reason = reason;
    }
  }

  // The id and request of a page's message, or null for a message that is
  // not one (ignored, not answered). A message that is one but whose request
  // is no text is answered with bad-request: request is then null.
  function pageRequest(data) {
    if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
    let type, id, request;
    try {
      type = data.type;
      id = data.id;
      request = data.request;
    } catch (e) {
      return null;
    }
    if (type !== "quiravel-request") return null;
    if (typeof id !== "string" || id.length === 0 || id.length > MAX_ID) return null;
    return { id, request: typeof request === "string" ? request : null };
  }

  // The request of a window message event, when the frame's own page
  // posted it (never another frame, whatever its origin).
  function pageRequestOf(event, ownWindow, ownOrigin) {
    if (!event || event.source !== ownWindow || event.origin !== ownOrigin) return null;
    return pageRequest(event.data);
  }

  function isControlWord(request) {
    return !request.startsWith("<");
  }

  // The browser writes the message to the host as JSON, and the host undoes
  // only the escaped quotation mark. Every other character that JSON escapes
  // is written here so that the host reads what the page meant: line breaks
  // and tabs in text and attribute values as character references, inside
  // markup as the spaces they are there, inside CDATA sections as a reference
  // between two sections; a backslash likewise as a reference. Returns null
  // for a text that cannot reach the host as it is (other control characters,
  // which XML forbids anyway, and lone surrogates).
  function hostRequestText(text) {
    if (/[\ud800-\udfff]/.test(text.replace(/[\ud800-\udbff][\udc00-\udfff]/g, ""))) return null;
    if (!/[\\\t\n\r]/.test(text)) return /[\u0000-\u001f]/.test(text) ? null : text;
    if (/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/.test(text)) return null;
    if (isControlWord(text)) return null;
    const ref = (c) => "&#" + c.charCodeAt(0) + ";";
    let out = "";
    let i = 0;
    const n = text.length;
    while (i < n) {
      const c = text[i];
      if (c !== "<") {
        // Text between markup.
        const next = text.indexOf("<", i);
        const end = next < 0 ? n : next;
        out += text.slice(i, end).replace(/[\\\t\n\r]/g, ref);
        i = end;
        continue;
      }
      if (text.startsWith("<![CDATA[", i)) {
        const close = text.indexOf("]]>", i + 9);
        const end = close < 0 ? n : close + 3;
        const body = text.slice(i + 9, close < 0 ? n : close);
        out += "<![CDATA[" + body.replace(/[\\\t\n\r]/g, (ch) => "]]>" + ref(ch) + "<![CDATA[") + (close < 0 ? "" : "]]>");
        i = end;
        continue;
      }
      if (text.startsWith("<!--", i) || text.startsWith("<?", i)) {
        // A comment or processing instruction: whitespace there means nothing
        // to the reader of the document.
        const closer = text.startsWith("<!--", i) ? "-->" : "?>";
        const close = text.indexOf(closer, i + 2);
        const end = close < 0 ? n : close + closer.length;
        const part = text.slice(i, end);
        if (part.includes("\\")) return null;
        out += part.replace(/[\t\n\r]/g, " ");
        i = end;
        continue;
      }
      // A tag: whitespace is a separator, and inside attribute values the
      // reader turns a raw line break or tab into a space too, except where
      // written as a reference.
      let quote = null;
      let j = i;
      for (; j < n; ++j) {
        const ch = text[j];
        if (quote) {
          if (ch === quote) quote = null;
          else if (ch === "\\") {
            out += "&#92;";
            continue;
          }
        } else if (ch === '"' || ch === "'") {
          quote = ch;
        } else if (ch === ">") {
          out += ch;
          ++j;
          break;
        } else if (ch === "\\") {
          return null;
        }
        out += ch === "\t" || ch === "\n" || ch === "\r" ? " " : ch;
      }
      i = j;
    }
    return out;
  }

  // What the host reads as the request value of a message the browser wrote
  // with JSON.stringify: the text of the "request" key, with only its
  // escaped quotation marks undone. The tests hold hostRequestText to it.
  function hostReading(json) {
    const key = '"request":"';
    const at = json.indexOf(key);
    if (at < 0) return "";
    const start = at + key.length;
    for (let i = json.indexOf('"', start); i >= 0; i = json.indexOf('"', i + 1)) {
      let backslashes = 0;
      while (i - backslashes > start && json[i - backslashes - 1] === "\\") ++backslashes;
      if (backslashes % 2 === 0) return json.slice(start, i).split('\\"').join('"');
    }
    return "";
  }

  // UTF-8 length of a text, without making the bytes.
  function utf8Length(text) {
    let length = text.length;
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff) {
        length += 2;  // four bytes for the pair of two units
        ++i;
      } else if (c >= 0x800) {
        length += 2;
      } else if (c >= 0x80) {
        length += 1;
      }
    }
    return length;
  }

  // The message to the host, or a RequestError.
  function hostMessage(request, tabId) {
    if (typeof request !== "string" || request.length === 0) throw new RequestError("bad-request", "the request is no text");
    const text = hostRequestText(request);
    if (text === null)
      throw new RequestError("bad-request", "the request holds characters that cannot reach the host as they are");
    const message = { request: text, tabid: String(tabId) };
    if (utf8Length(JSON.stringify(message)) > MAX_HOST_MESSAGE)
      throw new RequestError("too-large", "the request is larger than the host accepts (64 MiB)");
    return message;
  }

  // Joins the host's reply frames of one request: every "packet" frame's
  // result, in order, then the last frame's, whose response is the kind of
  // the whole reply. Every frame of one reply carries the same task id and
  // the tab id it was sent; anything else is not this host's answer.
  class FrameJoiner {
    constructor(tabId) {
      this.tabId = String(tabId);
      this.parts = [];
      this.size = 0;
      this.taskId = null;
      this.frames = 0;
      this.outcome = null;
    }

    // Takes one frame; returns null while more are due, else the outcome:
    // {response, result, taskId} or {error: RequestError}.
    push(frame) {
      if (this.outcome) return this.outcome;
      this.frames += 1;
      if (frame === null || typeof frame !== "object" || typeof frame.response !== "string" ||
          typeof frame.result !== "string" || typeof frame.taskid !== "string" || typeof frame.tabid !== "string")
        return this.fail("host-failed", "the host answered with a frame that is not a reply");
      if (frame.tabid !== this.tabId) return this.fail("host-failed", "the host answered for another tab");
      if (this.taskId === null) this.taskId = frame.taskid;
      else if (frame.taskid !== this.taskId) return this.fail("host-failed", "the host's frames are of different tasks");
      this.size += frame.result.length;
      if (this.size > MAX_ANSWER) return this.fail("too-large", "the answer is larger than 512 MiB");
      this.parts.push(frame.result);
      if (frame.response === "packet") return null;
      const result = this.parts.join("");
      this.parts = [];
      return (this.outcome = { response: frame.response, result, taskId: this.taskId });
    }

    // The host's channel has closed (error: the browser's text, if any).
    end(error) {
      if (this.outcome) return this.outcome;
      const text = error || "the host ended without an answer";
      if (this.frames === 0 && isStartFailure(text)) return this.fail("host-missing", text);
      return this.fail("host-failed", this.frames === 0 ? text : text + " (after " + this.frames + " frames, the last one missing)");
    }

    fail(reason, message) {
      this.parts = [];
      return (this.outcome = { error: new RequestError(reason, message) });
    }
  }

  // The browsers' texts for a host that could not be started at all: no
  // manifest, an extension the manifest does not allow, no program to start.
  function isStartFailure(text) {
    return /not found|forbidden|failed to start|invalid native messaging host|no such native application|does not have permission|permission to use native application|unexpected error/i.test(text);
  }

  // What a joined reply means for the page: the result text, a package the
  // browser is to download, or an error.
  function interpretReply(outcome) {
    if (outcome.error) return { error: outcome.error };
    switch (outcome.response) {
      case "task":
      case "app-version":
      case "logfile":
      case "stop":
        return { result: outcome.result };
      case "error":
        return { error: new RequestError("bad-request", "the host refused the request: " + outcome.result) };
      case "xhr": {
        const download = packageDownload(outcome.result);
        return download ? { download } : { error: new RequestError("host-failed", "the host asked for a download it did not describe") };
      }
      default:
        return { error: new RequestError("host-failed", "the host answered with an unknown kind: " + outcome.response) };
    }
  }

  // The package-download object of an "xhr" reply: where the browser fetches
  // the task package and the stock element it sends back with it.
  function packageDownload(text) {
    let object;
    try {
      object = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!object || object.type !== "package-download" || typeof object["package-url"] !== "string" ||
        typeof object.stock !== "string" || !/^<stock>[^]*<\/stock>$/.test(object.stock))
      return null;
    let url;
    try {
      url = new URL(object["package-url"]);
    } catch (e) {
      return null;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    return { url: url.href, stock: object.stock };
  }

  // The request that hands the host a package the browser downloaded, for
  // the task of the original request.
  function packageRequest(originalRequest, packageBase64, stock) {
    const type = /^<task\s[^>]*?\btype\s*=\s*["']([A-Za-z0-9_-]{1,64})["']/.exec(originalRequest);
    return "<task" + (type ? ' type="' + type[1] + '"' : "") + "><package-data>" + packageBase64 + "</package-data>" + stock + "</task>";
  }

  // An origin in the form the browser gives it (scheme://host[:port], the
  // default port left out), or null for a text that is none. A trailing
  // slash is taken; a path, query, fragment or user name is not.
  function normalOrigin(text) {
    if (typeof text !== "string") return null;
    let url;
    try {
      url = new URL(text);
    } catch (e) {
      return null;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    if (url.pathname !== "/" || url.search || url.hash || url.username || url.password) return null;
    if (!/^[a-z]+:\/\/[^/?#]+\/?$/i.test(text)) return null;
    return url.origin;
  }

  // Whether a page of this origin may use the extension. Without a managed
  // list every origin may; with one, only the origins it names (entries that
  // are no origin count for nothing, and a list that is no list admits none).
  function originAllowed(origin, allowedOrigins) {
    if (allowedOrigins === undefined || allowedOrigins === null) return true;
    if (!Array.isArray(allowedOrigins)) return false;
    const own = normalOrigin(origin);
    if (own === null) return false;
    return allowedOrigins.some((entry) => normalOrigin(entry) === own);
  }

  // Base64 of bytes, in steps that String.fromCharCode takes; a step of a
  // multiple of three bytes leaves no padding between the steps.
  function base64OfBytes(bytes) {
    const STEP = 3 * 10922;
    let out = "";
    for (let i = 0; i < bytes.length; i += STEP)
      out += btoa(String.fromCharCode.apply(null, bytes.subarray(i, Math.min(bytes.length, i + STEP))));
    return out;
  }

  const api = {
    HOST_NAME,
    MAX_HOST_MESSAGE,
    CONTROL_TIME_LIMIT_MS,
    REASONS,
    RequestError,
    pageRequest,
    pageRequestOf,
    isControlWord,
    hostRequestText,
    hostReading,
    hostMessage,
    utf8Length,
    FrameJoiner,
    isStartFailure,
    interpretReply,
    packageDownload,
    packageRequest,
    normalOrigin,
    originAllowed,
    base64OfBytes,
  };
  if (typeof module === "object" && module.exports) module.exports = api;
  else global.QuiravelCore = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
