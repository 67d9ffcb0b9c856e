// The notification permission is asked once, with a dialog, and remembered across runs.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { Desktop, PAGE_ORIGIN } from "./harness.mjs";

// What the page sees: WebKit reports a remembered refusal as "default" until the page asks,
// and then answers "denied" at once, without any question.
const seen = `return Notification.permission === "granted" ? "granted" : await Notification.requestPermission();`;

for (const [answer, keys, permission] of [["allowed", ["Return"], "granted"], ["refused", ["Escape"], "denied"]]) {
  test(`the answer is asked once and remembered (${answer})`, async () => {
    // The question comes before the engine starts, so the driver connects once it is answered.
    // Now and then (about one full run in five here) the dialog never shows on a fresh display
    // within a minute; that start is reported and tried once more on a new display.
    let desktop, first;
    for (let attempt = 1; !first; attempt++) {
      desktop = await Desktop.start({ notifications: null });
      assert.equal(existsSync(desktop.permissionFile), false);
      const starting = desktop.session();
      starting.catch(() => {});
      try {
        await desktop.pressKeysIn("Veltrip: 通知", keys, { timeoutMs: 30000 });
        first = await starting;
      } catch (error) {
        const windows = desktop.windowNames();
        await desktop.stop();
        if (attempt === 2) throw new Error(`${error.message}; windows on the display:\n${windows}`);
        console.log(`# no permission dialog on attempt ${attempt}; windows on the display:\n# ${windows.replace(/\n/g, "\n# ")}`);
      }
    }
    try {
      await first.ready();
      assert.equal(await first.execute(seen), permission);
      await first.closeWindow();
      assert.equal(await first.exitCode(), 0);
      assert.deepEqual(JSON.parse(readFileSync(desktop.permissionFile, "utf8")), { [PAGE_ORIGIN]: permission === "granted" });

      // The next run asks nothing and the page sees the same answer.
      const second = await desktop.session();
      await second.ready();
      assert.equal(await second.execute(seen), permission);
      await second.end();
    } finally {
      await desktop.stop();
    }
  });
}
