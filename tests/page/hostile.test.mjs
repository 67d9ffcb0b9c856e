// The hostile texts through every way outside text reaches the page, in Chromium: none may
// run script or change the page outside the area it is shown in, and each shows as itself.

import { test } from "node:test";
import assert from "node:assert/strict";
import { usePages } from "./fixture.mjs";
import { answer, installProbe, runCorpus } from "../corpus/page-corpus.mjs";
import { HOSTILE_TEXTS } from "../corpus/hostile-texts.mjs";

const withPage = usePages();

// Reported, not enforced: the page works as ever, and any script a text brings in is seen
// even where the probe's hooks could be avoided.
const reportOnly = "script-src 'none'; object-src 'none'; frame-src 'none'; img-src 'none'; base-uri 'none'; form-action 'none'";

test(`${HOSTILE_TEXTS.length} hostile texts run no script and change nothing outside their place`, { timeout: 600000 }, () =>
  withPage({ permissions: ["notifications"], pageHeaders: { "content-security-policy-report-only": reportOnly } }, async (p) => {
    const state = {};
    const dialogs = [];
    p.tab.on("dialog", (dialog) => dialogs.push(dialog.message()));
    for (const kind of ["get", "send", "version"]) {
      p.answer(kind, (request) => answer(new URL(request.url), state) ?? { body: JSON.stringify({ status: "ok" }) });
    }
    await p.tab.evaluate(installProbe);
    const faults = await p.tab.evaluate(runCorpus);
    assert.deepEqual(faults, []);
    assert.deepEqual(dialogs, []);
  }));
