import { expect, test } from "vitest";
import { editionLine, signOutLabels } from "./dialogs";
import { agoText, DOWNLOAD_STEPS, updateFacts, updatePlan, type UpdateRequirement } from "./update";

const MINUTE = 60_000;
const NOW = Date.parse("2026-03-05T12:00:00Z");
const NONE: UpdateRequirement = { required: false, available: false, current: "0.11.0", checkedAtMs: 0 };

test.each([
  [-5000, "just now"],
  [59_000, "just now"],
  [MINUTE, "1 minute ago"],
  [59 * MINUTE, "59 minutes ago"],
  [61 * MINUTE, "1 hour ago"],
  [25 * 60 * MINUTE, "1 day ago"],
  [48 * 60 * MINUTE, "2 days ago"],
])("a check %i ms ago was %j", (elapsed, text) => {
  expect(agoText(elapsed)).toBe(text);
});

const ASK_IT = "Ask your IT team for the current version of Vemlar.";
test.each([
  ["no answer yet", null, "macos", { line: "", pending: false, action: "none", note: "" }],
  ["never checked", NONE, "macos", { line: "", pending: false, action: "none", note: "" }],
  ["checked", { ...NONE, checkedAtMs: NOW - 2 * MINUTE }, "other", { line: "Up to date. Checked 2 minutes ago.", pending: false }],
  ["required on macOS", { ...NONE, required: true, downloadUrl: "https://x.test/v" }, "macos", { pending: true, action: "download", steps: DOWNLOAD_STEPS, note: "" }],
  ["available without an address", { ...NONE, available: true }, "macos", { pending: true, action: "none", note: ASK_IT }],
  ["required on Linux", { ...NONE, required: true, downloadUrl: "https://x.test/v" }, "other", { pending: true, action: "download", steps: [], note: "" }],
  ["required on Linux without an address", { ...NONE, required: true, downloadUrl: null }, "other", { pending: true, action: "none", note: ASK_IT }],
  ["without app info", { ...NONE, available: true, downloadUrl: "https://x.test/v" }, undefined, { action: "download", steps: [], note: "" }],
])("the plan when %s", (_, requirement, source, plan) => {
  expect(updatePlan(requirement, source, NOW)).toMatchObject(plan);
});

test.each([
  ["nothing pending", NONE, { version: "0.10.0", source: "macos" }, [["You have", "0.11.0"], ["Installed from", "Brastel download"]]],
  ["before any answer", null, { version: "0.10.0", source: "other" }, [["You have", "0.10.0"]]],
  ["required, minimum only", { ...NONE, required: true, minimum: "0.12.0" }, null, [["You have", "0.11.0"], ["Your organisation needs", "0.12.0"]]],
  ["required, nothing named", { ...NONE, required: true }, null, [["You have", "0.11.0"], ["Your organisation needs", "A newer version"]]],
  ["available", { ...NONE, available: true, target: "0.14.0", latest: "0.13.0", minimum: "0.12.0" }, null, [["You have", "0.11.0"], ["Available", "0.14.0"]]],
  ["latest over minimum", { ...NONE, available: true, latest: "0.13.0", minimum: "0.12.0" }, null, [["You have", "0.11.0"], ["Available", "0.13.0"]]],
])("the facts when %s", (_, requirement, about, facts) => {
  expect(updateFacts(requirement, about)).toEqual(facts);
});

test.each([
  [undefined, false, "Sign out", false, ""],
  [0, false, "Sign out", false, ""],
  [0, true, "Sending, then signing out", false, ""],
  [1, false, "Try again", true, "1 item (screenshots or activity) could not be sent yet. Check the connection and try again. Signing out anyway deletes it from this computer, and they are not recorded anywhere."],
  [3, false, "Try again", true, "3 items (screenshots or activity) could not be sent yet. Check the connection and try again. Signing out anyway deletes them from this computer, and they are not recorded anywhere."],
  [3, true, "Sending, then signing out", true, expect.stringContaining("3 items")],
])("%s unsent while sending %s: %j", (unsent, sending, primary, anyway, warning) => {
  expect(signOutLabels(unsent, sending)).toEqual({ primary, anyway, warning });
});

test.each([
  ["3", "2025-04-07", "HalvoIT standard notice, edition 3 · from 7 Apr 2025"],
  ["3", "2025-12-31", "HalvoIT standard notice, edition 3 · from 31 Dec 2025"],
  ["3", null, "HalvoIT standard notice, edition 3"],
  ["3", "2025-13-01", "HalvoIT standard notice, edition 3"],
  ["3", "2025-00-10", "HalvoIT standard notice, edition 3"],
  ["3", "2025-4-7", "HalvoIT standard notice, edition 3"],
  ["3", " 2025-04-07", "HalvoIT standard notice, edition 3"],
  [null, "2025-04-07", ""],
])("edition %j from %j reads %j", (edition, effective, line) => {
  expect(editionLine({ version: "v", edition, effective, whatsNew: [], text: "" })).toBe(line);
});
