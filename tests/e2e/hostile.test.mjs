// The hostile texts through every way outside text reaches the page, in the real program:
// none may run script or change the page outside the area it is shown in.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop } from "./harness.mjs";
import { startPeer } from "./peer.mjs";
import { answer, installProbe, runCorpus } from "../corpus/page-corpus.mjs";
import { HOSTILE_TEXTS } from "../corpus/hostile-texts.mjs";

let desktop, peer;
const state = {};
before(async () => {
  desktop = await Desktop.start();
  peer = await startPeer({ answer: (url) => answer(url, state) });
});
after(async () => {
  await peer?.close();
  await desktop?.stop();
});

test(`${HOSTILE_TEXTS.length} hostile texts run no script and change nothing outside their place`, { timeout: 900000 }, () =>
  desktop.withPage(async (session) => {
    await session.request("POST", "/timeouts", { script: 900000 });
    await session.execute(`(${installProbe})();`);
    // A text that navigated the page away would end the run without an answer.
    const faults = await session.execute(`return await (${runCorpus})();`)
      .catch((error) => [`the run ended early (did a text navigate the page?): ${error.message}`]);
    assert.deepEqual(faults, []);
    // A text that reached the engine's own alert would have left it open.
    await assert.rejects(session.request("GET", "/alert/text"), /no such alert/);
  }));
