// The share service as the tests run it: the real binary over TLS on loopback, with a
// certificate made for the run, and real clients (curl, Node's TLS sockets).

import { before, after } from "node:test";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import net from "node:net";
import tls from "node:tls";

export const ROOT = join(dirname(new URL(import.meta.url).pathname), "..", "..");
export const BINARY =
  process.env.VELTRIP_SERVICE_BINARY || join(ROOT, "build", "test", "service", "veltrip-service");
export const dir = mkdtempSync(join(tmpdir(), "veltrip-service-"));
export const cert = join(dir, "cert.pem");
export const key = join(dir, "key.pem");

// Every service a test started; one that a failed test left running is ended after the file,
// or its open pipe would keep the run waiting for ever.
const running = new Set();
after(() => {
  for (const child of running) child.kill("SIGKILL");
});

before(() => {
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
    "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert], { stdio: "ignore" });
});

export async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const q = (code) => encodeURIComponent(code);

let files = 0;
// A file of the given bytes to upload.
export function file(name, bytes) {
  const path = join(dir, `${files++}-${name}`);
  writeFileSync(path, bytes);
  return path;
}

// Parses what `curl -D -` printed: interim 100 replies skipped.
function parseCurl(out) {
  let text = out.toString("latin1");
  let skipped = 0;
  while (/^HTTP\/1\.1 100 /.test(text)) {
    const end = text.indexOf("\r\n\r\n") + 4;
    skipped += end;
    text = text.slice(end);
  }
  const split = text.indexOf("\r\n\r\n");
  const head = text.slice(0, split);
  const body = out.subarray(skipped + split + 4);
  const status = Number(head.split(" ")[1]);
  const headers = Object.fromEntries(head.split("\r\n").slice(1).map((l) =>
    [l.slice(0, l.indexOf(":")).toLowerCase(), l.slice(l.indexOf(":") + 1).trim()]));
  return { status, headers, body, json: () => JSON.parse(body.toString("utf8")) };
}

// curl with the test's CA; returns { status, headers, body, json }.
export function curlAt(base, path, ...extra) {
  return parseCurl(execFileSync("curl", ["-sS", "--cacert", cert, "-D", "-", `${base}${path}`, ...extra],
    { maxBuffer: 1 << 30 }));
}

// Starts the service; `stop()` sends SIGTERM and resolves with the exit code. `wrap` puts a
// command in front of the binary (for example to run it in a mount namespace of its own).
export async function startService(args = [], data = mkdtempSync(join(dir, "data-")), wrap = []) {
  const port = await freePort();
  const plain = args.includes("--plain-http");
  const tlsArgs = plain ? [] : ["--cert", cert, "--key", key];
  const command = [...wrap, BINARY, "--listen", `127.0.0.1:${port}`, "--data", data, ...tlsArgs, ...args];
  const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "ignore", "pipe"] });
  running.add(child);
  child.once("exit", () => running.delete(child));
  let log = "";
  child.stderr.on("data", (c) => (log += c));
  while (!log.includes("listening")) {
    if (child.exitCode !== null) throw new Error(`service ended: ${log}`);
    await sleep(20);
  }
  const base = `${plain ? "http" : "https"}://localhost:${port}`;
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal)));
  return {
    base, data, port, child, exited,
    log: () => log,
    stop: () => {
      child.kill("SIGTERM");
      return exited;
    },
    kill: () => {
      child.kill("SIGKILL");
      return exited;
    },
    // Peak and current resident memory of the service, in KiB.
    memory() {
      const status = readFileSync(`/proc/${child.pid}/status`, "utf8");
      const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+)`))[1]);
      return { rss: kib("VmRSS"), peak: kib("VmHWM") };
    },
    // curl with the test's CA; returns { status, headers, body, json }.
    curl(path, ...extra) {
      return curlAt(base, path, ...extra);
    },
    // The same, without waiting for it: resolves when curl ends (also when it fails).
    curlAsync(path, ...extra) {
      return new Promise((resolve) => {
        const p = spawn("curl", ["-sS", "--cacert", cert, "-D", "-", `${base}${path}`, ...extra]);
        const out = [];
        let err = "";
        p.stdout.on("data", (c) => out.push(c));
        p.stderr.on("data", (c) => (err += c));
        p.on("close", (code) => resolve({ code, err, ...(Buffer.concat(out).length ? parseCurl(Buffer.concat(out)) : {}) }));
      });
    },
    // A raw TLS connection, from another loopback address if asked.
    connect(localAddress = "127.0.0.1") {
      return new Promise((resolve, reject) => {
        const socket = tls.connect({ host: "127.0.0.1", port, servername: "localhost", ca: readFileSync(cert), localAddress },
          () => resolve(socket));
        socket.once("error", reject);
      });
    },
  };
}

// Resolves when the socket closes; the time it took, in ms, or null if `ms` passed first.
export function closedWithin(socket, ms) {
  const start = Date.now();
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    const done = () => {
      clearTimeout(timer);
      resolve(Date.now() - start);
    };
    if (socket.destroyed || socket.closed) return done();
    socket.once("close", done);
    socket.on("error", () => {});
  });
}
