// Sending: inputs, the request on the wire, the result area, notifications and the QR code.

import { test } from "node:test";
import assert from "node:assert/strict";
import { usePages, SERVICE } from "./fixture.mjs";

const withPage = usePages();

const ok = (value) => () => ({ body: JSON.stringify(value) });

test("an empty or blank code is refused with an alert and nothing else", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    for (const code of ["", "   ", "\u3000\t\n\u2028\uFEFF"]) {
      for (const button of ["送信", "受信"]) {
        await p.fill({ code, text: "kept" });
        await p.tab.click(`button:text-is('${button}')`);
      }
    }
    assert.deepEqual(p.dialogs, Array(6).fill("コードを入力してください"));
    assert.equal(p.requests.filter((r) => r.kind !== "version").length, 0);
    assert.equal(await p.resultText(), "結果がここに表示されます");
    assert.equal(await p.tab.inputValue("#text"), "kept");
    assert.deepEqual(await p.shown(), []);
  }));

test("codes are trimmed and percent-encoded in the query and in the QR code's address", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    // [typed, in the query, in the QR code's address]
    const cases = [
      [" abc ", "abc", "abc"],
      ["\u3000a b/c&d\u3000", "a%20b%2Fc%26d", "a%20b%2Fc%26d"],
      ["テスト", "%E3%83%86%E3%82%B9%E3%83%88", "%E3%83%86%E3%82%B9%E3%83%88"],
      // The page leaves the nine marks as they are; the engine's URL parser then writes ' as
      // %27 in the query, while the QR code holds the address as the page wrote it.
      ["-_.!~*'()?#%+", "-_.!~*%27()%3F%23%25%2B", "-_.!~*'()%3F%23%25%2B"],
      // Unencoded, these would open share "a", a query, a broken escape, a path.
      ["a#b", "a%23b", "a%23b"],
      ["a?b=1", "a%3Fb%3D1", "a%3Fb%3D1"],
      ["%41", "%2541", "%2541"],
      ["a/b", "a%2Fb", "a%2Fb"],
    ];
    for (const [typed, query, address] of cases) {
      await p.send({ code: typed, text: "t" });
      await p.settled("送信完了");
      const request = p.requests.at(-1);
      assert.equal(request.method, "POST");
      assert.equal(request.url, `${SERVICE}/Veltrip?mode=send&code=${query}`);
      const qr = await p.qr();
      assert.equal(qr.length, 1, "one drawing in the QR area");
      assert.equal(qr[0].toString("utf8"), `${SERVICE}/${address}`, `QR code for ${typed}`);
    }
  }));

test("the body holds one text part, then one part per file, names and bytes exact", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    const binary = Buffer.from([0, 255, 13, 10, 34, 0x80, 0xfe]);
    await p.send({
      code: "files",
      text: "line one\nline two ${x} `y` \\z \"q\"",
      files: [
        { name: 'quote"d.bin', mimeType: "application/octet-stream", buffer: binary },
        { name: "日本語 name.txt", mimeType: "text/plain", buffer: Buffer.from("こんにちは") },
        { name: "empty", mimeType: "", buffer: Buffer.alloc(0) },
        { name: "two\r\nlines.txt", mimeType: "text/plain", buffer: Buffer.from("2") },
      ],
    });
    await p.settled("送信完了");
    const { parts, headers } = p.requests.at(-1);
    assert.match(headers["content-type"], /^multipart\/form-data; boundary=/);
    assert.equal(headers.cookie, undefined);
    assert.deepEqual(parts.map((part) => part.name), ["text", "files", "files", "files", "files"]);
    assert.equal(parts[0].value, "line one\r\nline two ${x} `y` \\z \"q\"");
    assert.equal(parts[0].filename, undefined);
    // The form encoding writes a quote, CR and LF in a file name as %22, %0D and %0A.
    assert.deepEqual(parts.slice(1).map((f) => [f.filename, f.type, f.bytes.toString("hex")]), [
      ["quote%22d.bin", "application/octet-stream", binary.toString("hex")],
      ["日本語 name.txt", "text/plain", Buffer.from("こんにちは").toString("hex")],
      ["empty", "application/octet-stream", ""],
      ["two%0D%0Alines.txt", "text/plain", "32"],
    ]);
    // A completed send clears every input.
    assert.deepEqual(await p.tab.evaluate(() => [code.value, text.value, files.files.length]), ["", "", 0]);
  }));

test("an empty send still posts an empty text part", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    await p.send({ code: "c" });
    await p.settled("送信完了");
    const { parts } = p.requests.at(-1);
    assert.deepEqual(parts.map((part) => [part.name, part.value]), [["text", ""]]);
  }));

test("any JSON reply completes the send, whatever its status, shown literally", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    const replies = [
      { status: 500, value: { error: "<b>&amp; broken</b>" } },
      { status: 404, value: null },
      { status: 200, value: [1, "two", { "three": 3 }] },
    ];
    for (const { status, value } of replies) {
      p.answer("send", () => ({ status, body: "\uFEFF" + JSON.stringify(value) }));
      await p.send({ code: "x", text: "t" });
      await p.settled("送信完了");
      assert.equal(await p.tab.locator("#result h3").innerText(), "送信完了");
      assert.equal(await p.tab.locator("#result pre").textContent(), JSON.stringify(value, null, 2));
    }
    assert.deepEqual(await p.shown(), Array(3).fill(["Veltrip", "送信が完了しました"]));
  }));

test("a failed send shows the error, raises 送信失敗 and keeps every input", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    await p.send({ code: "first", text: "ok" });
    await p.settled("送信完了");
    const failures = [
      [() => ({ body: "<html>not json" }), /SyntaxError/],
      [() => "abort", /TypeError/],
      [() => ({ body: "{}", headers: { "access-control-allow-origin": "https://other.example" } }), /TypeError/],
    ];
    for (const [answer, error] of failures) {
      p.answer("send", answer);
      await p.send({ code: " keep ", text: "my text", files: [{ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("a") }] });
      await p.settled();
      assert.match(await p.tab.locator("#result pre").textContent(), error);
      assert.deepEqual(await p.tab.evaluate(() => [code.value, text.value, files.files.length]), [" keep ", "my text", 1]);
      // The QR code of the earlier send stays.
      assert.deepEqual(await p.qr(), [Buffer.from(`${SERVICE}/first`)]);
    }
    assert.deepEqual((await p.shown()).slice(1), Array(3).fill(["Veltrip", "送信失敗"]));
  }));

test("QR codes hold long encoded addresses byte for byte; two sends leave one drawing", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    // The service takes codes of up to 200 characters: encoded, the longest still fit.
    const codes = ["テスト/&?#% a+b", "共有".repeat(100), "😀".repeat(200), "x".repeat(1500)];
    for (const code of codes) {
      await p.send({ code, text: "" });
      await p.settled("送信完了");
      const qr = await p.qr();
      assert.equal(qr.length, 1);
      assert.equal(qr[0].toString("utf8"), `${SERVICE}/${encodeURIComponent(code)}`, `${code.slice(0, 10)}… (${code.length})`);
    }
  }));

test("a send whose QR code cannot be drawn still counts as completed", () =>
  withPage({ permissions: ["notifications"] }, async (p) => {
    await p.tab.evaluate(() => { window.QRCode = undefined; });
    await p.send({ code: "c", text: "t" });
    await p.settled("送信完了");
    assert.deepEqual(await p.shown(), [["Veltrip", "送信が完了しました"]]);
    assert.equal(await p.tab.inputValue("#code"), "");
    assert.equal(await p.tab.locator("#qr").innerHTML(), "");
    assert.ok(p.consoleErrors.some((e) => e.includes("QR")), p.consoleErrors.join("\n"));
  }));
