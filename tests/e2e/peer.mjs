// A loopback HTTPS share service for the end-to-end tests, speaking the page's protocol
// with the certificate the test build pins.

import https from "node:https";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD } from "./harness.mjs";
import { parseMultipart } from "../page/fixture.mjs";
import { PAGE_VERSION } from "../version.mjs";

export const PEER_PORT = Number(process.env.VELTRIP_E2E_PEER_PORT || 29241);

// `answer(url)` may script the reply to any request: { status, body } (a text), or null to
// leave it to the peer.
export async function startPeer({ answer } = {}) {
  const shares = new Map();
  const requests = [];
  const server = https.createServer({
    cert: readFileSync(join(BUILD, "peer.pem")),
    key: readFileSync(join(BUILD, "peer-key.pem")),
  }, async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const url = new URL(req.url, `https://localhost:${PEER_PORT}`);
    const record = { method: req.method, url: url.href, origin: req.headers.origin, headers: req.headers };
    requests.push(record);
    const send = (status, value) => {
      res.writeHead(status, { "content-type": "application/json", "access-control-allow-origin": req.headers.origin || "*" });
      res.end(JSON.stringify(value));
    };
    // The preflight the engine sends before a send whose upload progress the page watches.
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-origin": req.headers.origin || "*", "access-control-allow-methods": "GET, POST, OPTIONS" });
      return res.end();
    }
    const scripted = answer?.(url);
    if (scripted) {
      res.writeHead(scripted.status ?? 200, { "content-type": "application/json", "access-control-allow-origin": req.headers.origin || "*" });
      return res.end(scripted.body);
    }
    if (url.pathname === "/veltrip.json") return send(200, { link: "https://example.com/shortcut", ver: PAGE_VERSION, wlink: "https://example.com/update" });
    if (url.pathname !== "/Veltrip") return send(404, { status: "error", message: "not found" });
    const code = url.searchParams.get("code");
    if (url.searchParams.get("mode") === "send") {
      const parts = await parseMultipart(req.headers, Buffer.concat(chunks));
      record.parts = parts;
      shares.set(code, {
        texts: parts.filter((p) => p.name === "text").map((p) => p.value),
        files: parts.filter((p) => p.name === "files").map((p) => ({
          filename: decodeURIComponent(p.filename),
          content: p.bytes.toString("base64"),
        })),
      });
      return send(200, { status: "ok", code });
    }
    const share = shares.get(code);
    if (!share) return send(404, { status: "error", message: "nothing is shared under this code" });
    return send(200, { status: "ok", ...share, expires_at: "2026-12-31T23:59:59+09:00" });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(PEER_PORT, "127.0.0.1", resolve);
  });
  // Closing also drops the engine's kept-alive connections, so the port is free at once.
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return { server, shares, requests, close };
}
