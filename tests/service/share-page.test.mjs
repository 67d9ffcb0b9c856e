// The share page of the real service with the hostile texts as text, file name and code,
// read by Chromium: no text runs script or adds markup, each shows as itself, and every code
// opens its own share from the address the program's QR code holds.

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { startService } from "./fixture.mjs";
import { launch } from "../page/fixture.mjs";
import { installProbe } from "../corpus/page-corpus.mjs";
import { HOSTILE_TEXTS, label } from "../corpus/hostile-texts.mjs";

const running = [];
after(async () => Promise.all(running.map((close) => close())));

// What the page shows for one share, read in the page.
function shown() {
  const main = document.querySelector("main");
  const skeleton = (node) =>
    [...node.children].map((e) => `${e.tagName}[${e.getAttributeNames().sort()}](${skeleton(e)})`).join("");
  const link = main.querySelector("a[download]");
  return {
    skeleton: skeleton(document.documentElement),
    title: document.title,
    code: main.querySelector("h1").textContent,
    text: main.querySelector("pre")?.textContent,
    name: link?.getAttribute("download"),
    label: link?.textContent,
    linkCode: link && new URL(link.href).searchParams.get("code"),
    runs: window.__corpusRuns,
  };
}

// What HTML parsing does to escaped text: line breaks become LF, a NUL is dropped from text
// (U+FFFD in an attribute), and a pre drops one LF right after its start tag.
const lines = (t) => t.replace(/\r\n?/g, "\n");
const asText = (t) => lines(t).replace(/\0/g, "");
const asAttribute = (t) => lines(t).replace(/\0/g, "\uFFFD");
const asPre = (t) => asText(t).replace(/^\n/, "");

test(`${HOSTILE_TEXTS.length} hostile texts on the share page run no script and show as themselves`, { timeout: 600000 }, async () => {
  const service = await startService(["--plain-http", "--lookup-limit", "100000"]);
  running.push(() => service.stop());
  const browser = await launch();
  running.push(() => browser.close());
  const context = await browser.newContext();
  await context.addInitScript(installProbe);
  const tab = await context.newPage();

  // A code the service takes shares under itself, the rest under a plain one. Asked first
  // with a get: the service refuses a send's code before reading its body.
  const takes = async (code) =>
    (await fetch(`${service.base}/Veltrip?mode=get&code=${encodeURIComponent(code)}`)).status === 404;
  const send = async (code, text, name) => {
    const form = new FormData();
    form.append("text", text);
    form.append("files", new Blob(["x"]), name);
    const reply = await fetch(`${service.base}/Veltrip?mode=send&code=${encodeURIComponent(code)}`, { method: "POST", body: form });
    return { status: reply.status, body: await reply.json() };
  };
  const open = async (code) => {
    // The address the program's QR code holds.
    const response = await tab.goto(`${service.base}/${encodeURIComponent(code)}`);
    assert.equal(response.status(), 200);
    return tab.evaluate(shown);
  };

  assert.equal((await send("plain", "t", "f")).status, 200);
  const plain = await open("plain");
  assert.deepEqual(plain.runs, []);

  const faults = [];
  for (const [i, text] of HOSTILE_TEXTS.entries()) {
    const code = (await takes(text)) ? text : `code ${i}`;
    // A name that a part's header cannot carry (a control character, none at all, longer
    // than the header limit) is refused with the whole send; the text still goes alone.
    let name = text;
    let sent = await send(code, text, name);
    if (sent.body.status === "bad_request") sent = await send(code, text, (name = `file ${i}`));
    if (sent.status !== 200) {
      faults.push(`${label(text, i)}: the send was refused: ${JSON.stringify(sent.body)}`);
      continue;
    }
    const page = await open(code);
    const expected = {
      skeleton: plain.skeleton, title: "Veltrip", code: asText(code), text: asPre(text),
      name: asAttribute(name), label: asText(name), linkCode: code, runs: [],
    };
    for (const key of Object.keys(expected)) {
      if (JSON.stringify(page[key]) !== JSON.stringify(expected[key]))
        faults.push(`${label(text, i)}: ${key} is ${JSON.stringify(page[key])?.slice(0, 200)}`);
    }
  }
  assert.deepEqual(faults, []);
});
