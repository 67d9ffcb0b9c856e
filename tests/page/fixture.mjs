// The page in headless Chromium: served under a private origin by routing, with a scripted
// share service behind the same routing that parses multipart bodies with a real parser.

import { readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { Readable } from "node:stream";
import { before, after } from "node:test";
import busboy from "busboy";
import jsQR from "jsqr";
import { PNG } from "pngjs";
import { chromium } from "playwright-core";
import { PAGE_VERSION, withPageVersion } from "../version.mjs";

const ROOT = join(dirname(new URL(import.meta.url).pathname), "..", "..");
export const ORIGIN = "http://veltrip.localhost";
export const SERVICE = "https://share.veltrip.example";

// The page and its QR script exactly as the build embeds them.
const page = withPageVersion(readFileSync(join(ROOT, "src", "index.html"), "utf8"));
const qrScript = Buffer.concat([
  readFileSync(join(ROOT, "node_modules", "qrcode-generator", "qrcode.js")),
  Buffer.from("\n"),
  readFileSync(join(ROOT, "src", "qrcode.js")),
]);

export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync", ...extraArgs],
  });
}

// One browser for a test file, launched before its tests and closed after them, with
// `extraArgs` (or what a function of them, run first, gives). Returns
// `withPage([options,] body)`, which opens a page (options as `openPage` takes them), runs
// `body` with it and closes it whatever the body does.
export function usePages(extraArgs = []) {
  let browser;
  before(async () => (browser = await launch(typeof extraArgs === "function" ? await extraArgs() : extraArgs)));
  after(async () => browser?.close());
  return async (options, body) => {
    if (typeof options === "function") [options, body] = [{}, options];
    const p = await openPage(browser, options);
    try {
      return await body(p);
    } finally {
      await p.close();
    }
  };
}

export function parseMultipart(headers, body) {
  return new Promise((resolve, reject) => {
    const parts = [];
    const parser = busboy({ headers, defParamCharset: "utf8", preservePath: true });
    parser.on("field", (name, value, info) => parts.push({ name, value, info }));
    parser.on("file", (name, stream, info) => {
      const chunks = [];
      stream.on("data", (c) => chunks.push(c));
      stream.on("end", () => parts.push({ name, filename: info.filename, type: info.mimeType, bytes: Buffer.concat(chunks) }));
    });
    parser.on("close", () => resolve(parts));
    parser.on("error", reject);
    Readable.from([body]).pipe(parser);
  });
}

const json = (value) => ({ body: JSON.stringify(value) });

// A page with a scripted service. `service.answer(kind, handler)` scripts one kind of
// request ("send", "get", "version"); each handler gets the parsed request and returns
// { status, body, headers } or "abort". With `scripted: false` the page's requests go to
// whatever the browser reaches under the service's name. `pageHeaders` go with the page itself.
export async function openPage(browser, { permissions = [], clock = false, version, scripted = true, pageHeaders = {} } = {}) {
  const context = await browser.newContext({ permissions });
  const tab = await context.newPage();
  const requests = [];
  const handlers = {
    // A version document: a value to send as JSON, a raw text, or a handler.
    version: typeof version === "function" ? version
      : typeof version === "string" ? () => ({ body: version })
      : () => json(version ?? { link: "https://example.com/shortcut", ver: PAGE_VERSION, wlink: "https://example.com/update" }),
    send: () => json({ status: "ok" }),
    get: () => json({ status: "ok", texts: [], files: [], expires_at: "2026-12-31T00:00:00+09:00" }),
  };
  const dialogs = [];
  const consoleErrors = [];
  tab.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept();
  });
  tab.on("console", (message) => message.type() === "error" && consoleErrors.push(message.text()));

  await context.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/qrcode.js") return route.fulfill({ body: qrScript, contentType: "text/javascript", headers: { "access-control-allow-origin": ORIGIN } });
    return route.fulfill({ body: page, contentType: "text/html", headers: pageHeaders });
  });
  if (scripted) await context.route(`${SERVICE}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const kind = url.pathname === "/veltrip.json" ? "version" : url.searchParams.get("mode");
    const record = { kind, method: request.method(), url: request.url(), rawQuery: url.search, headers: await request.allHeaders() };
    const body = request.postDataBuffer();
    if (body) record.parts = await parseMultipart(record.headers, body);
    requests.push(record);
    const answer = await handlers[kind](record);
    if (answer === "abort") return route.abort("connectionrefused");
    return route.fulfill({
      status: answer.status ?? 200,
      body: answer.body,
      headers: { "access-control-allow-origin": ORIGIN, "content-type": "application/json", ...answer.headers },
    });
  });
  // Every notification shown, and every permission request made.
  await context.addInitScript(() => {
    window.__shown = [];
    window.__permissionRequests = 0;
    const Real = window.Notification;
    const request = Real.requestPermission.bind(Real);
    class Recorded extends Real {
      constructor(title, options = {}) {
        super(title, options);
        window.__shown.push([title, options.body]);
      }
      static requestPermission(...args) {
        window.__permissionRequests++;
        return request(...args);
      }
    }
    window.Notification = Recorded;
  });
  if (clock) await tab.clock.install({ time: new Date("2026-12-17T00:00:00Z") });
  await tab.goto(`${ORIGIN}/`);
  await tab.waitForFunction(() => typeof checkUpdate === "function");

  const self = {
    tab, context, requests, dialogs, consoleErrors,
    answer(kind, handler) { handlers[kind] = handler; },
    shown: () => tab.evaluate(() => window.__shown),
    permissionRequests: () => tab.evaluate(() => window.__permissionRequests),
    result: () => tab.locator("#result").innerHTML(),
    resultText: () => tab.locator("#result").innerText(),
    async waitResult(predicate) {
      await tab.waitForFunction((fn) => new Function("text", `return (${fn})(text)`)(document.getElementById("result").textContent), predicate.toString());
    },
    async fill({ code, text, files }) {
      if (code !== undefined) await tab.fill("#code", code);
      if (text !== undefined) await tab.fill("#text", text);
      if (files) await tab.setInputFiles("#files", files);
    },
    async send(inputs = {}) {
      await self.fill(inputs);
      await tab.click("button:text-is('送信')");
    },
    async receive(code) {
      if (code !== undefined) await tab.fill("#code", code);
      await tab.click("button:text-is('受信')");
    },
    async settled(prefix) {
      await tab.waitForFunction((p) => !["送信中...", "受信中..."].includes(document.getElementById("result").textContent) && (!p || document.getElementById("result").textContent.startsWith(p)), prefix);
    },
    // The QR code as the canvas holds it, with a white margin, read by jsQR.
    async qr() {
      const urls = await tab.$$eval("#qr canvas", (canvases) => canvases.map((c) => c.toDataURL("image/png")));
      return urls.map((url) => decodeQr(Buffer.from(url.split(",")[1], "base64")));
    },
    close: () => context.close(),
  };
  return self;
}

export function decodeQr(pngBytes) {
  const image = PNG.sync.read(pngBytes);
  const margin = 16;
  const width = image.width + 2 * margin, height = image.height + 2 * margin;
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 0; y < image.height; y++) {
    const from = y * image.width * 4;
    data.set(image.data.subarray(from, from + image.width * 4), ((y + margin) * width + margin) * 4);
  }
  const code = jsQR(data, width, height);
  return code ? Buffer.from(code.binaryData) : null;
}
