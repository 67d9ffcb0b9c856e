// The native bridge in the real program: greet, the access rules, link opening,
// notifications and the permission question.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { Desktop, waitFor, PAGE_ORIGIN } from "./harness.mjs";
import { startPeer, PEER_PORT } from "./peer.mjs";
import { VERSION } from "../version.mjs";

let desktop, peer, notifications, opened;
before(async () => {
  desktop = await Desktop.start({ notifications: true });
  notifications = await desktop.startNotificationServer();
  opened = desktop.registerUrlHandler();
  peer = await startPeer();
});
after(async () => {
  await peer?.close();
  await desktop?.stop();
});

// Invokes each [command, args] in the page and returns ["ok" | "err", value] for each.
const invokeAll = (session, calls) =>
  session.execute(`
    const out = [];
    for (const [cmd, args, bytes] of arguments[0]) {
      try {
        out.push(["ok", await window.veltrip.core.invoke(cmd, bytes ? new Uint8Array(bytes) : args)]);
      } catch (e) {
        out.push(["err", e]);
      }
    }
    return out;`, calls);

test("greet answers through window.veltrip.core.invoke with the host's texts", () =>
  desktop.withPage(async (session) => {
    const bad = "invalid args `name` for command `greet`: ";
    const cases = [
      [["greet", { name: "世界 <b>\"q\"</b>\n" }], ["ok", "Hello, 世界 <b>\"q\"</b>\n! You've been greeted from C++!"]],
      [["greet", { name: "", other: 1 }], ["ok", "Hello, ! You've been greeted from C++!"]],
      [["greet"], ["err", bad + "command greet missing required key name"]],
      [["greet", { name: null }], ["err", bad + "invalid type: null, expected a borrowed string"]],
      [["greet", { name: 1.5 }], ["err", bad + "invalid type: floating point `1.5`, expected a borrowed string"]],
      [["greet", { name: 5 }], ["err", bad + "invalid type: integer `5`, expected a borrowed string"]],
      [["greet", null, [1, 2, 3]], ["err", bad + "command greet expected a value for key name but the IPC call used a bytes payload"]],
      [["Greet", { name: "x" }], ["err", "Command Greet not found"]],
      [["greet ", { name: "x" }], ["err", "Command greet  not found"]],
    ];
    assert.deepEqual(await invokeAll(session, cases.map(([call]) => call)), cases.map(([, answer]) => answer));
  }));

test("the access rules admit the main window's queries and refuse the rest", () =>
  desktop.withPage(async (session) => {
    const acl = (key) => ["err", `Command ${key} not allowed by ACL`];
    const cases = [
      [["plugin:window|title", {}], ["ok", "Veltrip for Windows"]],
      [["plugin:app|app_version", {}], ["ok", VERSION]],
      [["plugin:app|app_name", {}], ["ok", "Veltrip"]],
      [["plugin:app|app_identifier", {}], ["ok", "com.veltrip.tarnwick"]],
      [["plugin:window|is_visible", {}], ["ok", true]],
      [["plugin:window|inner_size", {}], ["ok", { width: 800, height: 600 }]],
      [["plugin:window|scale_factor", {}], ["ok", 1]],
      [["plugin:path|join", { paths: ["/a", "b/../c", "d.txt"] }], ["ok", "/a/c/d.txt"]],
      [["plugin:path|extname", { path: "/a/c/d.txt" }], ["ok", "txt"]],
      [["plugin:path|resolve_directory", { directory: "appData", path: "x" }], ["ok", `${desktop.dataDir}/x`]],
      [["plugin:path|resolve_directory", { directory: "nowhere" }], ["err", "unknown base directory nowhere"]],
      [["plugin:window|set_title", { value: "x" }], acl("plugin:window|set_title")],
      [["plugin:window|close", {}], acl("plugin:window|close")],
      [["plugin:window|create", {}], acl("plugin:window|create")],
      [["plugin:opener|open_path", { path: "/etc" }], acl("plugin:opener|open_path")],
      [["plugin:nothing|here", {}], acl("plugin:nothing|here")],
      [["plugin:opener|open_url", { url: "file:///etc/passwd" }], ["err", "Not allowed to open url file:///etc/passwd"]],
      [["plugin:opener|open_url", { url: "HTTPS://example.com" }], ["err", "Not allowed to open url HTTPS://example.com"]],
      [["plugin:opener|open_url", { url: "https://example.com", with: "sh" }], ["err", "Not allowed to open url https://example.com"]],
      [["plugin:tray|new", {}], ["err", "plugin:tray|new is not available in this program"]],
      [["plugin:webview|toggle_devtools", {}], ["err", "plugin:webview|toggle_devtools is not available in this program"]],
      // What the system would choke on is refused with a reason, and the program goes on.
      [["plugin:window|monitor_from_point", { x: 1e300, y: 0 }],
        ["err", "invalid args `x`, `y` for command `monitor_from_point`: expected numbers from -2147483648 to 2147483647"]],
      [["plugin:opener|reveal_item_in_dir", { paths: [`/${"a".repeat(300)}`] }], ["err", `cannot reveal /${"a".repeat(300)}: File name too long`]],
    ];
    assert.deepEqual(await invokeAll(session, cases.map(([call]) => call)), cases.map(([, answer]) => answer));
    assert.equal(await session.title(), "Veltrip for Windows");
    const monitors = await session.execute(`return await window.veltrip.core.invoke("plugin:window|available_monitors");`);
    assert.deepEqual(monitors.map((m) => m.size), [{ width: 1280, height: 800 }]);
    assert.deepEqual(await session.execute(`return await window.veltrip.core.invoke("plugin:window|monitor_from_point", { x: 10.7, y: 799 });`), monitors[0]);

    // Page listeners hear what the page emits through the host.
    const heard = await session.execute(`
      return await new Promise(async (resolve) => {
        await window.veltrip.event.listen("ping", (e) => resolve(e.payload));
        await window.veltrip.event.emit("ping", { n: 1 });
      });`);
    assert.deepEqual(heard, { n: 1 });
  }));

test("a message nested too deep to copy is refused, and the program goes on", () =>
  desktop.withPage(async (session) => {
    // Sent as text, as a page of any origin in this window could: the bridge's own invoke
    // could not write it.
    const answer = await session.execute(`
      const nested = "[".repeat(300000) + "]".repeat(300000);
      window.dispatchEvent(new CustomEvent("veltrip:ipc", {
        detail: '{"id":"deep","cmd":"plugin:event|emit","args":{"event":"e","payload":' + nested + "}}" }));
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return await window.veltrip.core.invoke("greet", { name: "still here" });`);
    assert.equal(answer, "Hello, still here! You've been greeted from C++!");
  }));

test("pages and frames from outside cannot pass as the embedded page", () =>
  desktop.withPage(async (session) => {
    const remote = `https://localhost:${PEER_PORT}/remote.html`;
    // A cross-origin frame inside the page sees no route to the host.
    await session.execute(`
      const frame = document.createElement("iframe");
      frame.src = arguments[0];
      document.body.appendChild(frame);
      await new Promise((resolve) => frame.addEventListener("load", resolve));`, remote);
    await session.request("POST", "/frame", { id: 0 });
    const inFrame = await session.execute(`
      let touchedTop = "no";
      try { top.dispatchEvent(new CustomEvent("veltrip:ipc", { detail: "{}" })); touchedTop = "yes"; } catch (e) {}
      return { handler: typeof window.webkit?.messageHandlers?.veltrip, shell: typeof window.veltrip, touchedTop };`);
    assert.deepEqual(inFrame, { handler: "undefined", shell: "undefined", touchedTop: "no" });
    await session.request("POST", "/frame/parent", {});

    // The same window showing an outside page is refused everything.
    await session.request("POST", "/url", { url: remote });
    await waitFor(async () => (await session.execute("return location.href;")) === remote, "the outside page");
    const answers = await invokeAll(session, [["plugin:window|title", {}], ["greet", { name: "x" }]]);
    assert.deepEqual(answers, [
      ["err", "Command plugin:window|title not allowed by ACL"],
      ["err", "Command greet not allowed by ACL"],
    ]);
  }));

test("new-window links go to the desktop's default handler; other clicks stay with the engine", () =>
  desktop.withPage(async (session) => {
    await session.execute(`
      const add = (id, href, target) => {
        const a = document.createElement("a");
        a.id = id; a.href = href; a.textContent = id; a.style.display = "block";
        if (target) a.target = target;
        document.querySelector(".box").prepend(a);
      };
      add("blank", "https://example.com/blank?q=1", "_blank");
      add("mail", "mailto:someone@example.com", "_blank");
      add("plain", "https://localhost:${PEER_PORT}/veltrip.json", "");
      add("ftp", "ftp://example.com/file", "_blank");
      add("nohref", "", "_blank"); document.getElementById("nohref").removeAttribute("href");`);
    await session.click("#blank");
    await session.click("#mail");
    await session.click("#ftp");
    await session.click("#nohref");
    // Ctrl-click on a plain link goes to the handler too.
    const plain = await session.find("#plain");
    await session.request("POST", "/actions", {
      actions: [
        { type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE009" }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "keyUp", value: "\uE009" }] },
        { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
          { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": plain }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }, { type: "pause", duration: 0 }] },
      ],
    });
    await session.request("DELETE", "/actions");
    const expected = ["https://example.com/blank?q=1", "mailto:someone@example.com", `https://localhost:${PEER_PORT}/veltrip.json`];
    await waitFor(() => opened().length >= 3, "the default handler");
    assert.deepEqual(opened(), expected);
    assert.equal(await session.execute("return location.href;"), `${PAGE_ORIGIN}/`);

    // A plain click is the engine's: the window navigates, nothing is handed out.
    await session.click("#plain");
    await waitFor(async () => (await session.execute("return location.href;")).startsWith("https://"), "the navigation");
    assert.deepEqual(opened(), expected);
  }));

test("notifications reach the desktop's notification service", () =>
  desktop.withPage(async (session) => {
    assert.equal(await session.execute("return Notification.permission;"), "granted");
    await session.execute("await sendNotification('Veltrip', '受信しました');");
    await waitFor(() => notifications().length >= 1, "a notification on the bus");
    assert.deepEqual(notifications().map(({ summary, body }) => [summary, body]), [["Veltrip", "受信しました"]]);
  }));

test("the program keeps its profile in a data folder named after its identifier", async () => {
  assert.ok(existsSync(desktop.dataDir));
  assert.deepEqual(JSON.parse(readFileSync(desktop.permissionFile, "utf8")), { [PAGE_ORIGIN]: true });
});
