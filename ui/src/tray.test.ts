import { expect, test } from "vitest";
import { awayAnswerArgs, awayChoices, awayResultText, awayResultTone, awaySpan, awayTitle } from "./away";
import { attentionLines, dayRows, indianGrouping, linkLine, lockNoticeLine, stepScale } from "./tray";
import { setShownZone } from "./time";

const NOW = Date.parse("2026-03-05T10:00:00Z");
const MIN = 60_000;
const link = { lastOkMs: NOW - 20 * MIN, paused: false, waiting: 0, offlineDays: 7 };

test.each([
  ["not clocked in", null, false, ""],
  ["no link status", null, true, ""],
  ["clocked out whatever the link", { ...link, paused: true }, false, ""],
  ["14 min 59 s", { ...link, lastOkMs: NOW - 15 * MIN + 1000 }, true, ""],
  ["15 min", { ...link, lastOkMs: NOW - 15 * MIN }, true, "Offline · recording continues for up to 7 days"],
  ["waiting", { ...link, waiting: 123456 }, true, "Offline · recording continues for up to 7 days · 1,23,456 waiting to send"],
  [
    "paused over a recent answer",
    { ...link, lastOkMs: NOW, paused: true },
    true,
    "Recording paused: Vemlar has not reached Brastel for 7 days. It starts again as soon as this computer is online.",
  ],
  ["never answered", { ...link, lastOkMs: null }, true, "Not connected yet. Vemlar starts recording once it reaches Brastel."],
])("the link line, %s", (_, status, clockedIn, line) => {
  expect(linkLine(status, clockedIn, NOW)).toBe(line);
});

test.each([
  [0, "0"],
  [999, "999"],
  [1000, "1,000"],
  [123456, "1,23,456"],
  [12345678, "1,23,45,678"],
])("%i is written %s", (n, text) => {
  expect(indianGrouping(n)).toBe(text);
});

const CEILING = 43_200_000;
const CEILING_LINE =
  "Recording stopped: this shift has run over 12 hours. Your time is still counted. Clock out to finish the day.";

test.each([
  [NOW - CEILING, [CEILING_LINE]],
  [NOW - CEILING + 1, []],
])("clocked in since %i the attention lines are %j", (sinceMs, lines) => {
  expect(attentionLines({ clockedIn: true, sinceMs, ceilingMs: CEILING }, null, NOW)).toEqual(lines);
});

test("a lock is shown only when it was today in the shown zone", () => {
  setShownZone("Asia/Kolkata");
  const session = { clockedIn: false, sinceMs: null, ceilingMs: CEILING };
  // 18:00 UTC is 23:30 the day before in Kolkata; 19:00 UTC is already today there.
  const evening = Date.parse("2026-03-04T18:00:00Z");
  const now = Date.parse("2026-03-04T19:00:00Z");
  expect(attentionLines(session, { atMs: evening }, now)).toEqual([]);
  expect(attentionLines(session, { atMs: evening, by: "Priya" }, Date.parse("2026-03-04T18:20:00Z"))).toEqual([
    "Locked by Priya at 11:30 PM.",
  ]);
});

test.each([
  [{ by: "Priya", afterMins: 5 }, "Locked by Priya at 03:30 PM."],
  [{ by: "", afterMins: 5 }, "Locked at 03:30 PM after 5 minutes unused."],
  [{ afterMins: 0 }, "Locked at 03:30 PM."],
  [{}, "Locked at 03:30 PM."],
])("the lock notice %j", (notice, line) => {
  setShownZone("Asia/Kolkata");
  expect(lockNoticeLine({ atMs: NOW, ...notice })).toBe(line);
});

test.each([
  [null, true, []],
  [{ workedSeconds: 3600, idleSeconds: null }, false, [["Worked today", "1:00 Hrs"], ["Idle", "Not measured"]]],
  [
    { workedSeconds: 600, idleSeconds: 120, offlineApprovedSeconds: 0, offlinePendingSeconds: 1800 },
    true,
    [["Working", "0:10 Min"], ["Idle", "0:02 Min"], ["Offline, waiting", "0:30 Min"]],
  ],
  [{ workedSeconds: 0, idleSeconds: 0, offlineApprovedSeconds: 60 }, true, [["Working", "0:00 Min"], ["Idle", "0:00 Min"], ["Offline", "0:01 Min"]]],
])("the day %j, clocked in %s", (day, clockedIn, rows) => {
  expect(dayRows(day, clockedIn)).toEqual(rows);
});

const SCALES = [250, 40, 50, 60, 80, 100, 125, 150, 200];
test.each([
  [40, -1, 40],
  [40, 1, 50],
  [250, 1, 250],
  [250, -1, 200],
  [90, 1, 100],
  [90, -1, 80],
  [300, -1, 250],
])("from %i a step of %i gives %i", (current, direction, next) => {
  expect(stepScale(SCALES, current, direction as 1 | -1)).toBe(next);
});

test("the away rules", () => {
  setShownZone("Asia/Kolkata");
  const card = { startMs: NOW, endMs: NOW + 25 * MIN, minutes: 25, meetingFirst: false };
  expect([awayTitle(card), awaySpan(card)]).toEqual(["Away: 0:25 Min", "03:30 PM – 03:55 PM"]);
  expect(awayChoices(card).map((c) => [c.kind, c.suggested])).toEqual([
    ["call", true],
    ["meeting", false],
    ["other", false],
  ]);
  expect(awayChoices({ ...card, meetingFirst: true })[0]).toEqual({ kind: "meeting", label: "Meeting", suggested: true });
});

test.each([
  ["other", "  standup  ", "standup"],
  ["other", "   ", null],
  ["meeting", "standup", null],
  ["not_work", "", null],
] as const)("answering %s with the note %j sends %j", (kind, note, sent) => {
  expect(awayAnswerArgs(kind, note)).toEqual({ kind, note: sent });
});

test.each([
  [{ result: "sent", status: "approved" }, "Added to your day", "ok"],
  [{ result: "sent", status: "pending" }, "Sent for approval", "pending"],
  [{ result: "refused", reason: "That time is already on your day." }, "That time is already on your day.", "error"],
  [{ result: "unreachable" }, "Couldn't reach Brastel", "error"],
  [{ result: "closed" }, "", null],
] as const)("the result %j reads %j", (result, text, tone) => {
  expect([awayResultText(result), awayResultTone(result)]).toEqual([text, tone]);
});
