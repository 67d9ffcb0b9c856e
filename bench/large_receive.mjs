// Large receives in headless Chromium: from the reply's arrival to the download link being
// ready, against the engine's own Base64 decoding of the same text into a Blob.
// Prints one JSON line per size: { mib, page: [ms], floor: [ms], heap: [MiB] }.

import { launch, openPage } from "../tests/page/fixture.mjs";

const runs = Number(process.argv[2] || 10);
const browser = await launch();
try {
  for (const mib of [1, 10, 50]) {
    const bytes = Buffer.alloc(mib << 20);
    for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
    const body = JSON.stringify({ status: "ok", texts: [], files: [{ filename: "big.bin", content: bytes.toString("base64") }], expires_at: "x" });
    const p = await openPage(browser, { permissions: ["notifications"] });
    const client = await p.context.newCDPSession(p.tab);
    await client.send("Performance.enable");
    p.answer("get", () => ({ body }));
    const result = { mib, page: [], floor: [], heap: [] };
    try {
      for (let i = 0; i < runs + 1; i++) {
        // The page: stamp when the body has arrived, and when the link is in the page.
        await p.tab.evaluate(() => {
          window.__arrived = window.__ready = 0;
          const text = Response.prototype.text;
          Response.prototype.text = async function () {
            const value = await text.call(this);
            window.__arrived = performance.now();
            return value;
          };
          new MutationObserver((_, observer) => {
            if (document.querySelector("#result a[download]")) {
              window.__ready = performance.now();
              observer.disconnect();
            }
          }).observe(document.getElementById("result"), { childList: true, subtree: true });
        });
        let peak = 0;
        const sampler = setInterval(async () => {
          try {
            const { usedSize } = await client.send("Runtime.getHeapUsage");
            peak = Math.max(peak, usedSize);
          } catch {}
        }, 5);
        await p.receive("big");
        await p.tab.waitForFunction(() => window.__ready > 0, null, { timeout: 120000 });
        clearInterval(sampler);
        const page = await p.tab.evaluate(() => window.__ready - window.__arrived);
        // The floor: the engine decodes the same Base64 text and wraps the bytes in a Blob.
        const floor = await p.tab.evaluate(async (size) => {
          const reply = await (await fetch("https://share.veltrip.example/Veltrip?mode=get&code=big")).text();
          const content = JSON.parse(reply).files[0].content;
          const t0 = performance.now();
          const binary = atob(content);
          const out = new Uint8Array(binary.length);
          for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
          const blob = new Blob([out]);
          const t1 = performance.now();
          if (blob.size !== size) throw new Error("wrong size");
          return t1 - t0;
        }, bytes.length);
        await p.tab.evaluate(() => document.getElementById("result").replaceChildren());
        if (i === 0) continue;  // warm-up
        result.page.push(page);
        result.floor.push(floor);
        result.heap.push(peak / (1 << 20));
      }
    } finally {
      await p.close();
    }
    console.log(JSON.stringify(result));
  }
} finally {
  await browser.close();
}
