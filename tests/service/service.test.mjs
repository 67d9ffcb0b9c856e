// The share service through a real HTTP client (curl), over TLS on loopback. The protocol's
// tests run against each store: SQLite in the data folder, and PostgreSQL.

import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import net from "node:net";
import { BINARY, dir, cert, key, freePort, q, file, startService } from "./fixture.mjs";
import { havePostgres, startPostgres } from "./cluster.mjs";
import { PAGE_VERSION } from "../version.mjs";

let pg;
const stores = [
  { name: "SQLite", args: async () => [] },
  { name: "PostgreSQL", args: async () => ["--store", (pg ??= await startPostgres()).database().url], skip: !havePostgres },
];
after(async () => pg?.stop());

for (const store of stores) describe(`with ${store.name}`, { skip: store.skip && "no PostgreSQL here" }, () => {
  let service;
  before(async () => (service = await startService(["--max-files", "3", "--max-request-mb", "1", ...(await store.args())])));
  after(async () => service?.stop());

  test("send and get round trips keep texts, names and bytes in order", async () => {
    const binary = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
    const cases = [
      { code: "日本語 コード/&?", text: "こんにちは\r\n世界 <b>&</b>", files: [["bin.dat", binary], ["empty", Buffer.alloc(0)]] },
      { code: "plain", text: "", files: [] },
      // The form encoding writes a quote, CR and LF in a name as %22, %0D, %0A; curl sends what
      // it is given, so the test writes them that way.
      { code: "names", text: "t", files: [["a%22quoted%22 name.txt", Buffer.from("q")], ["two%0D%0Alines", Buffer.from("2")]] },
    ];
    for (const c of cases) {
      const parts = [["--form-string", `text=${c.text}`]];
      for (const [name, bytes] of c.files) parts.push(["-F", `files=@${file("upload", bytes)};filename=${name}`]);
      const sent = service.curl(`/Veltrip?mode=send&code=${q(c.code)}`, ...parts.flat());
      assert.equal(sent.status, 200, sent.body.toString());
      assert.equal(sent.headers["access-control-allow-origin"], "*");
      const reply = sent.json();
      assert.equal(reply.status, "ok");
      assert.match(reply.expires_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$/);

      const got = service.curl(`/Veltrip?mode=get&code=${q(c.code)}`);
      assert.equal(got.status, 200);
      const share = got.json();
      assert.deepEqual(share.texts, [c.text]);
      assert.deepEqual(share.files.map((f) => [f.filename, Buffer.from(f.content, "base64")]),
        c.files.map(([name, bytes]) => [name.replace(/%22/g, '"').replace(/%0D/g, "\r").replace(/%0A/g, "\n"), bytes]));
      assert.equal(share.expires_at, reply.expires_at);
      for (const f of share.files) assert.match(f.content, /^[A-Za-z0-9+/]*={0,2}$/);
    }
    // A second send under the same code replaces the first.
    service.curl(`/Veltrip?mode=send&code=plain`, "--form-string", "text=second");
    assert.deepEqual(service.curl(`/Veltrip?mode=get&code=plain`).json().texts, ["second"]);
  });

  test("bad requests get a JSON error with the right status and store nothing", async () => {
    const big = file("big.bin", Buffer.alloc(1_200_000, 7));
    const small = file("small.txt", "s");
    const cases = [
      [["/Veltrip?mode=send&code=", "--form-string", "text=x"], 400, "bad_code"],
      [[`/Veltrip?mode=send&code=${"x".repeat(201)}`, "--form-string", "text=x"], 400, "bad_code"],
      [["/Veltrip?mode=send&code=c1", "--form-string", "text=x", "-F", `files=@${big}`], 413, "too_large"],
      [["/Veltrip?mode=send&code=c2", "--form-string", "text=x", ...[1, 2, 3, 4].flatMap(() => ["-F", `files=@${small}`])], 413, "too_many_files"],
      [["/Veltrip?mode=send&code=c3", "-H", "Content-Type: multipart/form-data; boundary=zz", "--data-binary", "--zz\r\nbroken"], 400, "bad_request"],
      [["/Veltrip?mode=send&code=c4", "-F", `files=@${small}`], 400, "bad_request"],
      [["/Veltrip?mode=send&code=c5", "--form-string", "text=a", "--form-string", "text=b"], 400, "bad_request"],
      [["/Veltrip?mode=send&code=c6", "--form-string", "text=a", "-F", "other=b"], 400, "bad_request"],
      [["/Veltrip?mode=send&code=c7", "--data-binary", "text=plain"], 400, "bad_request"],
      [["/Veltrip?mode=steal&code=c8"], 400, "bad_request"],
      [["/Veltrip?code=c9"], 400, "bad_request"],
      [["/Veltrip?mode=get&code=c9", "--data", ""], 405, "method_not_allowed"],
      [["/Veltrip?mode=get&code=never-sent"], 404, "not_found"],
    ];
    for (const [args, status, kind] of cases) {
      const r = service.curl(...args);
      assert.equal(r.status, status, `${args[0]}: ${r.body}`);
      assert.equal(r.headers["access-control-allow-origin"], "*");
      const body = r.json();
      assert.equal(body.status, kind, args[0]);
      assert.equal(typeof body.message, "string");
    }
    for (const code of ["c1", "c2", "c3", "c4", "c5", "c6", "c7"])
      assert.equal(service.curl(`/Veltrip?mode=get&code=${code}`).status, 404, `${code} stored nothing`);
  });

  test("the share page shows texts escaped and links the files; the version document", async () => {
    service.curl(`/Veltrip?mode=send&code=${q("page code")}`, "--form-string", "text=<script>alert(1)</script>", "-F", `files=@${file("p.txt", "file body")};filename=x"y.txt`);
    const page = service.curl(`/${encodeURI("page code")}`).body.toString();
    assert.ok(page.includes("&lt;script&gt;alert(1)&lt;/script&gt;"));
    assert.ok(!page.includes("<script>"));
    const href = page.match(/href="([^"]+)"/)[1].replace(/&amp;/g, "&");
    const download = service.curl(href);
    assert.equal(download.body.toString(), "file body");
    assert.match(download.headers["content-disposition"], /^attachment; filename\*=UTF-8''/);
    assert.equal(service.curl(`/${encodeURI("no such")}`).status, 404);

    // The preflight before a send whose upload progress the page watches.
    const preflight = service.curl("/Veltrip?mode=send&code=x", "-X", "OPTIONS", "-H", "Origin: veltrip://localhost",
      "-H", "Access-Control-Request-Method: POST");
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers["access-control-allow-origin"], "*");
    assert.match(preflight.headers["access-control-allow-methods"], /\bPOST\b/);
    assert.equal(preflight.headers["access-control-max-age"], "86400");

    const version = service.curl("/veltrip.json");
    assert.deepEqual(version.json(), { link: "https://veltrip.example/shortcut", ver: PAGE_VERSION, wlink: "https://veltrip.example/download" });
    assert.equal(version.headers["access-control-allow-origin"], "*");
  });

});

test("shares expire and are deleted; a restart keeps the rest; logs hold no contents", async () => {
  // Long enough to be read back even from a sanitized build on a busy machine.
  const s = await startService(["--expiry", "4", "--purge-interval", "1"]);
  s.curl("/Veltrip?mode=send&code=secret-code-1", "--form-string", "text=secret text 1");
  assert.equal(s.curl("/Veltrip?mode=get&code=secret-code-1").status, 200);
  await sleep(5500);
  assert.equal(s.curl("/Veltrip?mode=get&code=secret-code-1").status, 404);
  assert.match(s.log(), /purged 1 expired share/);
  assert.equal(await s.stop(), 0, "a clean stop on SIGTERM");

  const kept = await startService([]);
  kept.curl("/Veltrip?mode=send&code=secret-code-2", "--form-string", "text=secret text 2");
  assert.equal(await kept.stop(), 0);
  const again = await startService([], kept.data);
  assert.deepEqual(again.curl("/Veltrip?mode=get&code=secret-code-2").json().texts, ["secret text 2"]);
  await again.stop();
  for (const log of [s.log(), kept.log(), again.log()]) assert.ok(!log.includes("secret"), log);
  assert.match(again.log(), /GET \/Veltrip mode=get 200/);
});

test("the port is taken again while old connections wait out TIME_WAIT, and never twice", async () => {
  // A server that closes its connection first leaves it in TIME_WAIT on the server's port.
  const port = await freePort();
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  await new Promise((resolve) => net.connect(port, "127.0.0.1").on("close", resolve).on("error", resolve));
  await new Promise((resolve) => server.close(resolve));
  const states = execFileSync("ss", ["-tanH", `sport = :${port}`]).toString();
  assert.match(states, /TIME-WAIT/, "the fixture made a TIME_WAIT connection");

  const run = (args) => spawn(BINARY, ["--listen", `127.0.0.1:${port}`, "--data", mkdtempSync(join(dir, "tw-")),
    "--cert", cert, "--key", key, ...args], { stdio: ["ignore", "ignore", "pipe"] });
  const first = run([]);
  let log = "";
  first.stderr.on("data", (c) => (log += c));
  while (!log.includes("listening") && first.exitCode === null) await sleep(20);
  assert.match(log, /listening/, log);

  const second = run([]);
  let secondLog = "";
  second.stderr.on("data", (c) => (secondLog += c));
  const code = await new Promise((resolve) => second.once("exit", resolve));
  assert.equal(code, 1);
  assert.match(secondLog, /cannot listen on 127\.0\.0\.1:\d+: Address already in use/);
  first.kill("SIGTERM");
  await new Promise((resolve) => first.once("exit", resolve));
});

test("--help lists the options; bad options are refused", () => {
  const help = execFileSync(BINARY, ["--help"]).toString();
  for (const option of ["--listen", "--data", "--cert", "--key", "--expiry", "--max-files", "--version-link", "--version-wlink"])
    assert.ok(help.includes(option), option);
  for (const args of [["--expiry", "0"], ["--listen", "nowhere"], ["--bogus", "1"], ["--data", "x"]]) {
    let code = 0;
    try {
      execFileSync(BINARY, args, { stdio: "ignore" });
    } catch (error) {
      code = error.status;
    }
    assert.equal(code, 2, args.join(" "));
  }
});
