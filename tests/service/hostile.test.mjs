// The share service against clients that mean harm: each attack gets the sound answer, leaves
// nothing stored in part, and the service keeps serving everyone else.

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { dir, cert, q, file, startService, closedWithin } from "./fixture.mjs";

const running = [];
async function service(args, ...rest) {
  const s = await startService(args, ...rest);
  running.push(s);
  return s;
}
after(async () => Promise.all(running.map((s) => s.child.exitCode === null && s.stop())));

const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");
const stillServing = (s) => assert.equal(s.curl("/veltrip.json").status, 200, "the service still answers");
const storedFiles = (s) => readdirSync(join(s.data, "files")).sort();

test("a download asks for one range at most; many ranges get the whole file once", async () => {
  const s = await service([]);
  const bytes = Buffer.from(Array.from({ length: 100000 }, (_, i) => (i * 13) & 255));
  s.curl(`/Veltrip?mode=send&code=ranges`, "--form-string", "text=t", "-F", `files=@${file("r.bin", bytes)}`);
  const url = "/Veltrip?mode=file&code=ranges&index=0";
  const many = s.curl(url, "-H", `Range: bytes=${Array(200).fill("0-").join(",")}`);
  assert.equal(many.status, 200);
  assert.equal(sha(many.body), sha(bytes));
  const one = s.curl(url, "-H", "Range: bytes=10-19");
  assert.equal(one.status, 206);
  assert.equal(one.headers["content-range"], "bytes 10-19/100000");
  assert.deepEqual(one.body, bytes.subarray(10, 20));
  const beyond = s.curl(url, "-H", "Range: bytes=100000-");
  assert.equal(beyond.status, 416);
  assert.equal(beyond.headers["content-range"], "bytes */100000");
  stillServing(s);
});

test("the body limit counts bytes received, whatever the framing; encoded bodies are refused", async () => {
  const s = await service(["--max-request-mb", "1"]);
  const huge = file("huge.bin", Buffer.alloc(50 << 20, 1));
  // Chunked: no length is declared, so the limit is met only by counting.
  const chunked = await s.curlAsync("/Veltrip?mode=send&code=chunked", "-H", "Transfer-Encoding: chunked",
    "--form-string", "text=x", "-F", `files=@${huge}`);
  assert.notEqual(chunked.code, 0, "the connection is cut once the limit is passed");
  assert.match(s.log(), /POST \/Veltrip mode=send 413 10\d{5} bytes in, 0 out, cut short/);
  // Declared too large: refused before the body is read.
  const declared = s.curl("/Veltrip?mode=send&code=declared", "--form-string", "text=x", "-F", `files=@${huge}`);
  assert.equal(declared.status, 413);
  assert.equal(declared.json().status, "too_large");
  // A 300 KB gzip body that would expand to 300 MiB is never expanded.
  const bomb = file("bomb.gz", execFileSync("sh", ["-c", "head -c 314572800 /dev/zero | gzip -9"], { maxBuffer: 1 << 24 }));
  const gz = s.curl("/Veltrip?mode=send&code=gzip", "-H", "Content-Encoding: gzip",
    "-H", "Content-Type: multipart/form-data; boundary=x", "--data-binary", `@${bomb}`);
  assert.equal(gz.status, 415);
  assert.equal(gz.json().status, "unsupported_encoding");
  assert.equal(gz.headers["access-control-allow-origin"], "*");
  for (const code of ["chunked", "declared", "gzip"])
    assert.equal(s.curl(`/Veltrip?mode=get&code=${code}`).status, 404, `${code}: nothing stored`);
  assert.deepEqual(storedFiles(s), [], "no partial file is left behind");
  // Nothing held the 50 MiB body (the sanitizers' own memory would blur the figure).
  if (!process.env.VELTRIP_SANITIZED) assert.ok(s.memory().peak < 64 * 1024, `peak RSS ${s.memory().peak} KiB`);
  stillServing(s);
});

test("a header section over the limit answers 431 without the service growing", async () => {
  const s = await service([]);
  const before = s.memory().rss;
  const socket = await s.connect();
  socket.on("error", () => {});
  let reply = "";
  socket.on("data", (c) => (reply += c));
  socket.write("GET /veltrip.json HTTP/1.1\r\nHost: localhost\r\n");
  const line = `X-Pad: ${"a".repeat(1000)}\r\n`;
  // Up to 60 MiB of header lines, as long as the service keeps reading them.
  let sent = 0;
  for (; sent < 60 << 20 && !socket.destroyed; sent += line.length * 64) {
    if (!socket.write(line.repeat(64))) await Promise.race([new Promise((r) => socket.once("drain", r)), sleep(200)]);
  }
  assert.notEqual(await closedWithin(socket, 5000), null, "the service closes the connection");
  assert.ok(sent < 8 << 20, `the service stopped reading after ${sent} bytes`);
  // The reply can be lost to the reset that closing with unread bytes makes; the log cannot.
  if (reply) assert.match(reply, /^HTTP\/1\.1 431 /);
  await sleep(100);
  assert.match(s.log(), /refused a malformed request: HTTP 431/);
  if (!process.env.VELTRIP_SANITIZED)
    assert.ok(s.memory().rss - before < 8 * 1024, `RSS grew by ${s.memory().rss - before} KiB`);
  stillServing(s);
});

test("slow and idle clients are dropped and never starve others", async () => {
  const s = await service(["--header-timeout", "2", "--max-connections-per-address", "40"]);
  const held = [];
  // 300 idle TLS connections and 8 that trickle header lines, from other loopback addresses so
  // that the per-address limit does not refuse them first...
  for (let i = 0; i < 300; ++i) held.push(await s.connect(`127.0.0.${2 + (i % 10)}`));
  const trickling = [];
  for (let i = 0; i < 8; ++i) {
    const socket = await s.connect(`127.0.1.${2 + i}`);
    socket.write("GET /veltrip.json HTTP/1.1\r\nHost: localhost\r\n");
    socket.timer = setInterval(() => socket.writable && socket.write("X-Slow: 1\r\n"), 300);
    trickling.push(socket);
  }
  // ... and 12 that declare a large body and then trickle it.
  const crawling = [];
  for (let i = 0; i < 12; ++i) {
    const socket = await s.connect(`127.0.2.${2 + i}`);
    socket.write("POST /Veltrip?mode=send&code=slow HTTP/1.1\r\nHost: localhost\r\n" +
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 10000000\r\n\r\n--b\r\n");
    socket.timer = setInterval(() => socket.writable && socket.write("x"), 300);
    crawling.push(socket);
  }
  for (const socket of [...held, ...trickling, ...crawling]) socket.on("error", () => {});
  // A well-behaved client is answered at once, every time.
  for (let i = 0; i < 6; ++i) {
    const started = Date.now();
    const probe = await s.curlAsync("/veltrip.json", "--max-time", "10");
    assert.equal(probe.status, 200, `probe ${i}: ${probe.err}`);
    assert.ok(Date.now() - started < 10000);
  }
  // The header deadline drops the idle and the trickling; the body rate drops the crawling.
  const idleClosed = await Promise.all([...held.slice(0, 20), ...trickling].map((c) => closedWithin(c, 6000)));
  assert.ok(idleClosed.every((t) => t !== null), "idle and slow-header connections are dropped");
  const crawlClosed = await Promise.all(crawling.map((c) => closedWithin(c, 15000)));
  assert.ok(crawlClosed.every((t) => t !== null), "slow bodies are dropped");
  for (const socket of [...trickling, ...crawling]) clearInterval(socket.timer);
  for (const socket of held) socket.destroy();
  // The client may see its connection close before the service's thread has logged the drop.
  const cutShort = /POST \/Veltrip mode=send 408 \d+ bytes in, 0 out, cut short/;
  for (const until = Date.now() + 5000; !cutShort.test(s.log()) && Date.now() < until; ) await sleep(50);
  assert.match(s.log(), cutShort);
  assert.match(s.log(), /dropped \d+ requests whose headers came too slowly and \d+ whose bodies did/);
  assert.equal(s.curl("/Veltrip?mode=get&code=slow").status, 404, "nothing of a dropped send is stored");
  stillServing(s);
});

test("one address gets a limited number of connections", async () => {
  const s = await service(["--max-connections-per-address", "4"]);
  const open = [];
  for (let i = 0; i < 4; ++i) open.push(await s.connect("127.0.3.1"));
  await assert.rejects(s.connect("127.0.3.1"), "the fifth connection is refused");
  const other = await s.connect("127.0.3.2");
  for (const c of [...open, other]) c.destroy();
  stillServing(s);
});

test("guessing codes is slow: past the limit an address gets 429 until it cools down", async () => {
  const s = await service(["--lookup-limit", "20"]);
  s.curl("/Veltrip?mode=send&code=1234", "--form-string", "text=found");
  const statuses = [];
  for (let i = 0; i < 30; ++i) statuses.push(s.curl(`/Veltrip?mode=get&code=${i}`).status);
  assert.deepEqual(statuses.slice(0, 20), Array(20).fill(404));
  assert.deepEqual(statuses.slice(20), Array(10).fill(429));
  const refused = s.curl("/Veltrip?mode=get&code=1234");
  assert.equal(refused.status, 429, "a blocked address learns nothing, not even of real codes");
  assert.equal(refused.json().status, "too_many_requests");
  assert.ok(["1", "2", "3"].includes(refused.headers["retry-after"]), refused.headers["retry-after"]);
  assert.equal(s.curl("/1234").status, 429, "the share page counts too");
  // A forged X-Forwarded-For changes nothing without --trust-proxy.
  assert.equal(s.curl("/Veltrip?mode=get&code=1234", "-H", "X-Forwarded-For: 203.0.113.9").status, 429);
  await sleep(3200);
  assert.equal(s.curl("/Veltrip?mode=get&code=1234").status, 200, "it cools down");
  await sleep(100);
  assert.match(s.log(), /127\.0\.0\.1 reached the lookup limit/);

  // Behind a trusted proxy the last X-Forwarded-For hop is the client.
  const proxied = await service(["--lookup-limit", "2", "--trust-proxy"]);
  const from = (address) => ["-H", `X-Forwarded-For: 198.51.100.1, ${address}`];
  for (let i = 0; i < 2; ++i) proxied.curl(`/Veltrip?mode=get&code=nope${i}`, ...from("192.0.2.1"));
  assert.equal(proxied.curl("/Veltrip?mode=get&code=x", ...from("192.0.2.1")).status, 429);
  assert.equal(proxied.curl("/Veltrip?mode=get&code=x", ...from("192.0.2.2")).status, 404);
});

test("a minimum code length can be asked for; the log cannot be forged", async () => {
  const s = await service(["--min-code-length", "6"]);
  const short = s.curl("/Veltrip?mode=send&code=12345", "--form-string", "text=x");
  assert.equal(short.status, 400);
  assert.equal(short.json().status, "bad_code");
  s.curl("/Veltrip?mode=bogus%0A%0AGET%20%2FVeltrip%20mode%3Dget%20200%20fake");
  s.curl("/Veltrip?mode=send%0Afake&code=abcdef", "--form-string", "text=x");
  await sleep(100);
  const lines = s.log().trim().split("\n");
  assert.ok(!lines.some((l) => l.includes("fake")), s.log());
  assert.ok(lines.some((l) => l.startsWith("GET /Veltrip mode=other 400 ")), s.log());
});

test("replies carry the security headers; TLS below 1.2 and CBC suites are refused", async () => {
  const s = await service([]);
  s.curl("/Veltrip?mode=send&code=headers", "--form-string", "text=t", "-F", `files=@${file("h.txt", "h")}`);
  for (const path of ["/headers", "/Veltrip?mode=file&code=headers&index=0", "/Veltrip?mode=get&code=headers"]) {
    const r = s.curl(path);
    assert.equal(r.headers["x-content-type-options"], "nosniff", path);
    assert.equal(r.headers["referrer-policy"], "no-referrer", path);
    assert.equal(r.headers["cache-control"], "no-store", path);
    assert.match(r.headers["strict-transport-security"], /^max-age=\d+/, path);
    assert.equal(r.headers["access-control-allow-origin"], "*", path);
    assert.equal(r.headers["content-encoding"], undefined, path);
    if (!path.includes("mode=get")) assert.match(r.headers["content-security-policy"], /frame-ancestors 'none'/, path);
  }
  const handshake = (...args) => spawnSync("openssl", ["s_client", "-connect", `127.0.0.1:${s.port}`,
    "-servername", "localhost", "-CAfile", cert, ...args], { input: "", encoding: "utf8" });
  for (const old of [["-tls1"], ["-tls1_1"], ["-tls1_2", "-cipher", "AES128-SHA:ECDHE-RSA-AES128-SHA:@SECLEVEL=0"]])
    assert.notEqual(handshake(...old).status, 0, `${old.join(" ")} is refused`);
  for (const good of [["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], ["-tls1_3"]])
    assert.equal(handshake(...good).status, 0, `${good.join(" ")} is taken`);
});

test("a large share streams in and out whole; four gets at once", async () => {
  const s = await service(["--max-request-mb", "200"]);
  const bytes = Buffer.alloc(64 << 20);
  for (let i = 0; i < bytes.length; i += 4096) bytes.writeUInt32LE(i * 2654435761 >>> 0, i);
  const sent = s.curl("/Veltrip?mode=send&code=large", "--form-string", "text=big", "-F", `files=@${file("large.bin", bytes)}`);
  assert.equal(sent.status, 200);
  const gets = await Promise.all([0, 1, 2, 3].map(() => s.curlAsync("/Veltrip?mode=get&code=large")));
  for (const got of gets) {
    assert.equal(got.status, 200);
    assert.equal(Number(got.headers["content-length"]), got.body.length, "the announced length is exact");
    const share = got.json();
    assert.equal(sha(Buffer.from(share.files[0].content, "base64")), sha(bytes));
  }
  assert.equal(sha(s.curl("/Veltrip?mode=file&code=large&index=0").body), sha(bytes));
  // A client that goes away in the middle: logged as cut short, and its code never named.
  s.curl("/Veltrip?mode=send&code=secret-cut", "--form-string", "text=t", "-F", `files=@${file("c.bin", bytes.subarray(0, 8 << 20))}`);
  await s.curlAsync("/secret-cut", "--limit-rate", "100k", "--max-time", "1");
  await s.curlAsync("/Veltrip?mode=file&code=secret-cut&index=0", "--limit-rate", "100k", "--max-time", "1");
  await sleep(200);
  assert.match(s.log(), /GET \/Veltrip mode=file 200 0 bytes in, 8388608 out, cut short/);
  assert.doesNotMatch(s.log(), /secret/);
});

test("a kill in the middle of a send or a replacement leaves the earlier state, and no stray files", async () => {
  const data = mkdtempSync(join(dir, "kill-"));
  let s = await service(["--max-request-mb", "300"], data);
  s.curl("/Veltrip?mode=send&code=kept", "--form-string", "text=original", "-F", `files=@${file("k.txt", "original file")}`);
  const big = file("kill.bin", Buffer.alloc(200 << 20, 3));
  for (const code of ["fresh", "kept"]) {
    const upload = s.curlAsync(`/Veltrip?mode=send&code=${code}`, "--limit-rate", "20M", "--form-string", "text=new", "-F", `files=@${big}`);
    await sleep(1500);
    assert.ok(storedFiles(s).some((f) => f.endsWith(".part")), "the upload was under way");
    await s.kill();
    await upload;
    s = await service(["--max-request-mb", "300"], data);
  }
  assert.equal(s.curl("/Veltrip?mode=get&code=fresh").status, 404, "nothing of the cut send is visible");
  const kept = s.curl("/Veltrip?mode=get&code=kept").json();
  assert.deepEqual(kept.texts, ["original"]);
  assert.equal(Buffer.from(kept.files[0].content, "base64").toString(), "original file");
  assert.equal(storedFiles(s).length, 1, `only the kept share's file remains: ${storedFiles(s)}`);
  await sleep(100);
  assert.match(s.log(), /removed \d+ files? left by unfinished sends/);
});

test("a full disk answers 507 with the real cause in the log and keeps the earlier share", async (t) => {
  const data = mkdtempSync(join(dir, "full-"));
  const probe = spawnSync("unshare", ["-m", "sh", "-c", `mount -t tmpfs -o size=1m tmpfs ${data}`]);
  if (probe.status !== 0) return t.skip("cannot mount a small file system here (unshare -m and mount)");
  const wrap = ["unshare", "-m", "sh", "-c", `mount -t tmpfs -o size=6m tmpfs ${data} && exec "$@"`, "sh"];
  const s = await service(["--max-request-mb", "50"], data, wrap);
  s.curl("/Veltrip?mode=send&code=earlier", "--form-string", "text=earlier", "-F", `files=@${file("e.bin", Buffer.alloc(1 << 20, 5))}`);
  const full = s.curl("/Veltrip?mode=send&code=earlier", "--form-string", "text=later", "-F", `files=@${file("f.bin", Buffer.alloc(8 << 20, 6))}`);
  assert.equal(full.status, 507);
  assert.equal(full.json().status, "storage_full");
  await sleep(100);
  assert.match(s.log(), /storage: cannot store a file: No space left on device/);
  // The room taken by the failed send is given back: a smaller one fits again. Then the
  // database itself runs out of room while it replaces the share.
  assert.equal(s.curl("/Veltrip?mode=send&code=filler", "--form-string", "text=f", "-F",
    `files=@${file("filler.bin", Buffer.alloc(4700000, 7))}`).status, 200);
  const text = file("long.txt", "x".repeat(1000000));
  const dbFull = s.curl("/Veltrip?mode=send&code=earlier", "-F", `text=<${text}`);
  assert.equal(dbFull.status, 507);
  await sleep(100);
  assert.match(s.log(), /storage: sqlite: database or disk is full/);
  assert.doesNotMatch(s.log(), /rollback/i, "a failing rollback does not hide the cause");
  const earlier = s.curl("/Veltrip?mode=get&code=earlier").json();
  assert.deepEqual(earlier.texts, ["earlier"]);
  assert.equal(Buffer.from(earlier.files[0].content, "base64").length, 1 << 20);
});
