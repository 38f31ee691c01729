// The extension's logic without a browser: frame joining, what a page's
// message must look like, how a request text reaches the host, the origin
// allowlist and the download request. Run with `node --test`.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const core = require(path.join(__dirname, "..", "..", "extension", "src", "core.js"));

function frame(response, result, taskid = "", tabid = "7") {
  return { sender: "chrome_native_extension", taskid, response, result, tabid };
}

test("frame sequences join into one answer or fail as the host's fault", () => {
  const big = "x".repeat(1000000);
  const cases = [
    { name: "one frame", frames: [frame("task", "<r/>")], end: null, want: { response: "task", result: "<r/>" } },
    {
      name: "many packets in order",
      frames: [frame("packet", big, "T1"), frame("packet", "y".repeat(1000000), "T1"), frame("task", "z", "T1")],
      end: null,
      want: { response: "task", result: big + "y".repeat(1000000) + "z", taskId: "T1" },
    },
    { name: "empty last frame", frames: [frame("packet", "ab"), frame("task", "")], end: null, want: { response: "task", result: "ab" } },
    {
      name: "packets but no last frame before the host exits",
      frames: [frame("packet", "ab"), frame("packet", "cd")],
      end: "Native host has exited.",
      reason: "host-failed",
      message: /Native host has exited.*2 frames/,
    },
    { name: "exit before any frame", frames: [], end: "Native host has exited.", reason: "host-failed", message: /^Native host has exited\.$/ },
    { name: "exit without a browser text", frames: [], end: "", reason: "host-failed", message: /without an answer/ },
    { name: "host not found", frames: [], end: "Specified native messaging host not found.", reason: "host-missing" },
    { name: "host forbidden", frames: [], end: "Access to the specified native messaging host is forbidden.", reason: "host-missing" },
    { name: "firefox: no manifest", frames: [], end: "No such native application com.x", reason: "host-missing" },
    {
      name: "frames of another task id",
      frames: [frame("packet", "ab", "T1"), frame("task", "cd", "T2")],
      end: null,
      reason: "host-failed",
      message: /different tasks/,
    },
    { name: "a frame for another tab", frames: [frame("task", "ab", "", "8")], end: null, reason: "host-failed", message: /another tab/ },
    { name: "a frame that is no reply", frames: [{ response: "task", result: 5, taskid: "", tabid: "7" }], end: null, reason: "host-failed" },
    { name: "garbage", frames: ["hello"], end: null, reason: "host-failed" },
  ];
  for (const c of cases) {
    const joiner = new core.FrameJoiner(7);
    let outcome = null;
    for (const f of c.frames) outcome = joiner.push(f) || outcome;
    if (c.end !== null) outcome = joiner.end(c.end);
    assert.ok(outcome, c.name);
    if (c.want) {
      assert.equal(outcome.error, undefined, c.name);
      assert.equal(outcome.response, c.want.response, c.name);
      assert.ok(outcome.result === c.want.result, c.name + ": the joined text differs");
      if (c.want.taskId) assert.equal(outcome.taskId, c.want.taskId, c.name);
    } else {
      assert.ok(outcome.error instanceof core.RequestError, c.name);
      assert.equal(outcome.error.reason, c.reason, c.name);
      if (c.message) assert.match(outcome.error.message, c.message, c.name);
    }
    // Nothing that comes after an outcome changes it.
    assert.equal(joiner.push(frame("task", "late")), outcome, c.name);
    assert.equal(joiner.end("Native host has exited."), outcome, c.name);
  }
});

test("reply kinds: results, the host's refusals, downloads and unknown kinds", () => {
  const download = JSON.stringify({
    type: "package-download",
    action: "task",
    "package-url": "https://forms.example/p?task=a",
    stock: "<stock><task-url>https://forms.example/p?task=a</task-url><taskid>a</taskid></stock>",
  });
  const cases = [
    ["task", "<r/>", { result: "<r/>" }],
    ["task", "", { result: "" }],
    ["app-version", "1.0.0", { result: "1.0.0" }],
    ["logfile", "Log File: /tmp/x, not exists", { result: "Log File: /tmp/x, not exists" }],
    ["error", "unknown request", { reason: "bad-request" }],
    ["xhr", download, { url: "https://forms.example/p?task=a" }],
    ["xhr", "{not json", { reason: "host-failed" }],
    ["xhr", JSON.stringify({ type: "package-download", "package-url": "file:///etc/passwd", stock: "<stock></stock>" }), { reason: "host-failed" }],
    ["xhr", JSON.stringify({ type: "package-download", "package-url": "javascript:alert(1)", stock: "<stock></stock>" }), { reason: "host-failed" }],
    ["xhr", JSON.stringify({ type: "package-download", "package-url": "https://a/", stock: "<x/>" }), { reason: "host-failed" }],
    ["surprise", "x", { reason: "host-failed" }],
  ];
  for (const [response, result, want] of cases) {
    const reply = core.interpretReply({ response, result, taskId: "" });
    const label = response + " " + result.slice(0, 40);
    if ("result" in want) assert.deepEqual(reply, { result: want.result }, label);
    else if ("url" in want) assert.equal(reply.download.url, want.url, label);
    else assert.equal(reply.error.reason, want.reason, label);
  }
});

test("the package request carries the downloaded package, the stock and the task's type only", () => {
  const stock = "<stock><task-url>u</task-url><taskid>t</taskid></stock>";
  assert.equal(
    core.packageRequest('<task type="send"><package-url/><usexhr>true</usexhr></task>', "QUJD", stock),
    '<task type="send"><package-data>QUJD</package-data>' + stock + "</task>",
  );
  // A type that is not a plain name is left out rather than copied.
  assert.equal(
    core.packageRequest('<task type="x&quot;&gt;"><package-url/></task>', "QUJD", stock),
    "<task><package-data>QUJD</package-data>" + stock + "</task>",
  );
});

test("only the frame's own page's messages of the right shape are requests", () => {
  const own = { name: "own window" };
  const other = { name: "other frame" };
  const origin = "https://forms.example";
  const good = { type: "quiravel-request", id: "a1", request: "app-version" };
  const cases = [
    ["own page", { source: own, origin, data: good }, { id: "a1", request: "app-version" }],
    ["another frame of another origin", { source: other, origin: "https://evil.example", data: good }, null],
    ["another frame claiming our origin", { source: other, origin, data: good }, null],
    ["own window, other origin", { source: own, origin: "https://evil.example", data: good }, null],
    ["a response", { source: own, origin, data: { type: "quiravel-response", id: "a1", result: "x" } }, null],
    ["no id", { source: own, origin, data: { type: "quiravel-request", request: "x" } }, null],
    ["numeric id", { source: own, origin, data: { type: "quiravel-request", id: 5, request: "x" } }, null],
    ["empty id", { source: own, origin, data: { type: "quiravel-request", id: "", request: "x" } }, null],
    ["long id", { source: own, origin, data: { type: "quiravel-request", id: "i".repeat(257), request: "x" } }, null],
    ["a string", { source: own, origin, data: "quiravel-request" }, null],
    ["an array", { source: own, origin, data: [good] }, null],
    ["null", { source: own, origin, data: null }, null],
    // The shape is right, the request is not: answered with bad-request.
    ["request no text", { source: own, origin, data: { type: "quiravel-request", id: "a2", request: { x: 1 } } }, { id: "a2", request: null }],
    [
      "the page's own tab id is not taken",
      { source: own, origin, data: { type: "quiravel-request", id: "a3", request: "x", tabid: "99" } },
      { id: "a3", request: "x" },
    ],
  ];
  for (const [name, event, want] of cases) assert.deepEqual(core.pageRequestOf(event, own, origin), want, name);
  // A getter that throws is no request either.
  const hostile = { type: "quiravel-request", get id() { throw new Error("no"); } };
  assert.equal(core.pageRequest(hostile), null);
});

test("request texts reach the host as the page wrote them", () => {
  const xml = (body) => '<task type="sign">' + body + "</task>";
  // text given, what the host reads (null: refused)
  const cases = [
    ["app-version", "app-version"],
    [xml("<package-data>QUJD</package-data>"), xml("<package-data>QUJD</package-data>")],
    ['<task type="sign"><lang>cs</lang><x a="&quot;q&quot;"/></task>', '<task type="sign"><lang>cs</lang><x a="&quot;q&quot;"/></task>'],
    // Base64 broken into lines: the breaks stay breaks, not "n"s in the data.
    [xml("<package-data>QUJD\nREVG\r\nR0g=</package-data>"), xml("<package-data>QUJD&#10;REVG&#13;&#10;R0g=</package-data>")],
    ["<task\n type=\"sign\"\t>\n</task>", '<task  type="sign" >&#10;</task>'],
    [xml('<x a="one\ntwo"/>'), xml('<x a="one two"/>')],
    [xml("<data>C:\\path\\file</data>"), xml("<data>C:&#92;path&#92;file</data>")],
    [xml('<x a="C:\\d"/>'), xml('<x a="C:&#92;d"/>')],
    [xml("<d><![CDATA[a\nb\\c]]></d>"), xml("<d><![CDATA[a]]>&#10;<![CDATA[b]]>&#92;<![CDATA[c]]></d>")],
    [xml("<!-- a\ncomment -->"), xml("<!-- a comment -->")],
    ["<?xml version=\"1.0\"?>\n<request><task>u</task></request>", '<?xml version="1.0"?>&#10;<request><task>u</task></request>'],
    [xml("<d>žluťoučký 😀</d>"), xml("<d>žluťoučký 😀</d>")],
    [xml("<d>a\u0001b</d>"), null],
    [xml("<d>\ud800</d>"), null],
    ["app-version\n", null],
    [xml("<x \\ a='1'/>"), null],
  ];
  for (const [text, reads] of cases) {
    const sent = core.hostRequestText(text);
    if (reads === null) {
      assert.equal(sent, null, JSON.stringify(text));
      assert.throws(() => core.hostMessage(text, 1), (e) => e.reason === "bad-request");
      continue;
    }
    assert.equal(sent, reads, JSON.stringify(text));
    // What the browser writes and the host reads of it.
    const message = core.hostMessage(text, 12);
    assert.equal(message.tabid, "12");
    assert.equal(core.hostReading(JSON.stringify(message)), reads, JSON.stringify(text));
  }
});

test("a request larger than the host takes is too-large before any host starts", () => {
  const body = "A".repeat(core.MAX_HOST_MESSAGE);
  assert.throws(() => core.hostMessage("<task><package-data>" + body + "</package-data></task>", 1), (e) => e.reason === "too-large");
  // UTF-8 bytes count, not characters.
  assert.equal(core.utf8Length("až€😀"), 1 + 2 + 3 + 4);
});

test("the managed allowlist admits exactly the origins it names", () => {
  const list = ["https://forms.example", "https://Forms-Test.example:8443/", "http://127.0.0.1:8080", "not an origin", "https://x.example/path"];
  const cases = [
    ["https://forms.example", undefined, true],
    ["https://evil.example", undefined, true],
    ["https://forms.example", list, true],
    ["https://forms.example:443", list, true],
    ["https://forms-test.example:8443", list, true],
    ["http://127.0.0.1:8080", list, true],
    ["http://forms.example", list, false],
    ["https://forms.example.evil.example", list, false],
    ["https://forms-test.example", list, false],
    ["https://x.example", list, false],
    ["null", list, false],
    ["https://forms.example", [], false],
    ["https://forms.example", "https://forms.example", false],
  ];
  for (const [origin, allowed, want] of cases) assert.equal(core.originAllowed(origin, allowed), want, origin + " " + JSON.stringify(allowed));
});

test("Base64 of bytes in steps equals Base64 in one piece", () => {
  for (const size of [0, 1, 2, 3, 32766, 32767, 32768, 100001]) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; ++i) bytes[i] = (i * 131 + 7) & 0xff;
    assert.equal(core.base64OfBytes(bytes), Buffer.from(bytes).toString("base64"), String(size));
  }
});
