// The hostile texts pushed through every way outside text reaches the program's page: a
// service that answers with them (`answer`), a probe that records any script they run
// (`installProbe`), and a run inside the page (`runCorpus`) that makes every request, checks
// what the page shows and returns every fault it finds. Both functions run in the page, in
// Chromium and in the real program, so they use nothing from outside their own text.

import { HOSTILE_TEXTS } from "./hostile-texts.mjs";

const EXPIRES = "2026-12-31T23:59:59+00:00";
const json = (value) => ({ body: JSON.stringify(value) });

// The reply the service gives for a request of the corpus run, or null for any other. The
// code names what to answer: "payloads", "all", "expires:I", "status:I", "raw:I", "send:I",
// and "version:I", which chooses the version document that the next checks get.
export function answer(url, state) {
  if (url.pathname === "/veltrip.json") {
    if (state.version === undefined) return null;
    const text = HOSTILE_TEXTS[state.version];
    return json({ link: text, ver: text, wlink: text });
  }
  const code = url.searchParams.get("code") || "";
  const [kind, index] = code.split(":");
  const text = HOSTILE_TEXTS[Number(index)];
  const empty = { status: "ok", texts: [], files: [], expires_at: EXPIRES };
  switch (kind) {
    case "payloads":
      return json(HOSTILE_TEXTS);
    case "all":
      return json({ ...empty, texts: HOSTILE_TEXTS, files: HOSTILE_TEXTS.map((filename) => ({ filename, content: "" })) });
    case "all-plain":
      return json({ ...empty, texts: HOSTILE_TEXTS.map(() => "t"), files: HOSTILE_TEXTS.map(() => ({ filename: "f", content: "" })) });
    case "expires":
      return json({ ...empty, expires_at: text ?? "plain" });
    case "status":
      return json({ status: text ?? "plain", message: text ?? "plain" });
    case "raw":
      return { body: text ?? "plain" };
    case "send":
      return json({ status: "ok", message: text ?? "plain" });
    case "version":
      state.version = Number(index);
      return json({});
    default:
      return null;
  }
}

// Records, in window.__corpusRuns, every dialog, print, console call the page does not make
// itself, call of the canary __hostile, and content-security violation. Runs in the page.
export function installProbe() {
  if (window.__corpusRuns) return;
  const runs = (window.__corpusRuns = []);
  const record = (kind) => (...args) => {
    runs.push(`${kind}(${args.map((a) => String(a).slice(0, 80)).join(", ")})`);
  };
  for (const name of ["alert", "confirm", "prompt", "print"]) window[name] = record(name);
  window.__hostile = record("__hostile");
  const own = ["version check failed:", "notification not shown:", "the share's QR code could not be drawn:"];
  for (const name of ["log", "info", "warn", "error", "debug", "trace", "dir", "table"]) {
    const real = console[name];
    console[name] = (...args) => {
      if (!own.some((prefix) => String(args[0]).startsWith(prefix))) record(`console.${name}`)(...args);
      return real.apply(console, args);
    };
  }
  document.addEventListener("securitypolicyviolation", (e) => runs.push(`violation of ${e.effectiveDirective}: ${e.sample}`), true);
}

// Pushes every hostile text through the page and returns the faults found, each a text.
// Runs in the page, whose functions it calls as its buttons and timer do.
export async function runCorpus() {
  const API_URL = API;
  const faults = [];
  const payloads = await (await fetch(`${API_URL}?mode=get&code=payloads`)).json();
  const name = (i) => `payload ${i} ${JSON.stringify(payloads[i].slice(0, 50))}`;

  // What HTML parsing does to escaped text: line breaks become LF, and a NUL is dropped from
  // text (U+FFFD in an attribute); a pre drops one LF right after its start tag.
  const lines = (t) => t.replace(/\r\n?/g, "\n");
  const asText = (t) => lines(t).replace(/\0/g, "");
  const asAttribute = (t) => lines(t).replace(/\0/g, "\uFFFD");
  const asPre = (t) => asText(t).replace(/^\n/, "");

  // Elements and attribute names, without any text: what markup a text could add shows here.
  const skeleton = (node) =>
    [...node.children].map((e) => `${e.tagName}[${e.getAttributeNames().sort()}](${skeleton(e)})`).join("");
  // Everything outside the areas an operation may change, with the title, the address and
  // the window's own properties.
  const outside = (areas) => {
    const copy = document.documentElement.cloneNode(true);
    for (const id of areas) copy.querySelector(`#${id}`).replaceWith(document.createElement("changeable"));
    return `${copy.outerHTML}|${document.title}|${location.href}|${Object.keys(window).sort()}`;
  };
  // An element's own text: WebKit's parser splits a long text into nodes of 65536 characters.
  const ownText = (element) =>
    [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.data).join("");
  const result = document.getElementById("result");
  const runs = window.__corpusRuns;

  const step = async (label, areas, operation, check) => {
    const before = outside(areas);
    const seen = runs.length;
    try {
      await operation();
      await new Promise((resolve) => setTimeout(resolve, 0));
      const fault = check();
      if (fault) faults.push(`${label}: ${fault}`);
    } catch (error) {
      faults.push(`${label}: ${error}`);
    }
    if (outside(areas) !== before) faults.push(`${label}: the page changed outside ${areas}`);
    if (runs.length > seen) faults.push(`${label}: ran ${runs.slice(seen).join("; ")}`);
  };
  const receive = (code) => async () => {
    document.getElementById("code").value = code;
    await getData();
  };
  const send = (code) => async () => {
    document.getElementById("code").value = code;
    document.getElementById("text").value = "";
    await sendData();
  };
  const same = (what, shown, expected) =>
    shown === expected ? null : `${what} shows ${JSON.stringify(shown.slice(0, 80))}, not ${JSON.stringify(expected.slice(0, 80))}`;
  const first = (...faultsOrNull) => faultsOrNull.find((f) => f) || null;

  // Every text and file name in one reply.
  await receive("all-plain")();
  const plainAll = skeleton(result);
  await step("texts and file names", ["result"], receive("all"), () => {
    if (skeleton(result) !== plainAll) return `markup ${skeleton(result).slice(0, 300)}`;
    const texts = [...result.querySelectorAll(".textBox pre")].map((pre) => pre.textContent);
    const links = [...result.querySelectorAll("a[download]")];
    for (const [i, text] of payloads.entries()) {
      const fault = first(
        same(`${name(i)} as a text`, texts[i], asPre(text)),
        same(`${name(i)} as a file name`, links[i].getAttribute("download"), asAttribute(text)),
        same(`${name(i)} as a file's label`, ownText(links[i].parentElement), `📄 ${asText(text)}`),
      );
      if (fault) return fault;
    }
    return null;
  });

  await receive("expires")();
  const plainExpiry = skeleton(result);
  await send("send")();
  const plainSend = skeleton(result);
  await receive("status")();
  const plainStatus = skeleton(result);

  for (const [i, text] of payloads.entries()) {
    await step(`${name(i)} as the expiry`, ["result"], receive(`expires:${i}`), () =>
      skeleton(result) !== plainExpiry ? `markup ${skeleton(result)}`
        : same("the expiry", result.querySelector(".small").textContent, `有効期限: ${asText(text)}`));
    await step(`${name(i)} in a refusal`, ["result"], receive(`status:${i}`), () =>
      skeleton(result) !== plainStatus ? `markup ${skeleton(result)}`
        : same("the refusal", result.textContent, asPre(JSON.stringify({ status: text, message: text }, null, 2))));
    await step(`${name(i)} as a reply that is not JSON`, ["result"], receive(`raw:${i}`), () =>
      skeleton(result) !== "PRE[]()" ? `markup ${skeleton(result)}`
        : /^(SyntaxError|TypeError)\b/.test(result.textContent) ? null : `the error ${result.textContent.slice(0, 80)}`);
    await step(`${name(i)} in the reply to a send`, ["result", "qr"], send(`send:${i}`), () =>
      skeleton(result) !== plainSend ? `markup ${skeleton(result)}`
        : same("the reply", result.querySelector("pre").textContent, asPre(JSON.stringify({ status: "ok", message: text }, null, 2))));
    await fetch(`${API_URL}?mode=get&code=version:${i}`);
    await step(`${name(i)} as link, ver and wlink`, ["link", "updateArea"], () => checkUpdate(), () => {
      const link = document.getElementById("link");
      const box = document.querySelector("#updateArea > .update");
      const boxLink = box && box.querySelector("a");
      const http = (href) => href === null || ["http:", "https:"].includes(new URL(href).protocol);
      return first(
        link.children.length ? "markup in the link" : null,
        same("the link", link.textContent, "Appleショートカットリンク"),
        [null, text].includes(link.getAttribute("href")) && http(link.getAttribute("href")) ? null : `the link's address ${link.getAttribute("href")}`,
        !box || document.getElementById("updateArea").children.length !== 1 ? "no update box" : null,
        box && skeleton(box).replace("A[href,target]", "A[target]") !== "BR[]()BR[]()BR[]()BR[]()A[target]()" ? `markup ${skeleton(box)}` : null,
        box && same("the update box", box.textContent, `⚠ 新しいバージョンがあります現在: ${CURRENT_VERSION}最新: ${asText(text)}更新を開く`),
        boxLink && [null, asAttribute(text)].includes(boxLink.getAttribute("href")) && http(boxLink.getAttribute("href")) ? null : `the update address ${boxLink && boxLink.getAttribute("href")}`,
      );
    });
  }
  // An image's error handler, a frame's load: what a text starts may run a moment later.
  const seen = runs.length;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  if (runs.length > seen) faults.push(`after the last step: ran ${runs.slice(seen).join("; ")}`);
  return faults;
}
