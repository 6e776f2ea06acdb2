import { expect, test } from "vitest";
import { afterShiftTexts } from "./afterShift";
import { bannerHasStop, bannerText, controlAskText, liveQuery } from "./live";
import { codeAnswerText, codeDigits, lockHelpLine, lockQuery, lockWhoLine } from "./lock";
import { setShownZone } from "./time";

// 14:35 in Kolkata.
const AT = Date.parse("2026-03-05T09:05:00Z");

test.each([
  [`?by=%20Ada%20L%20&at=${AT}`, { by: "Ada L", atMs: AT, control: false, recorded: false }, "Viewed by Ada L since 02:35 PM"],
  [`?by=Ada&at=${AT}&kind=control&rec=1`, { control: true, recorded: true }, "Controlled by Ada since 02:35 PM · Recorded"],
  [`?at=${AT}&kind=control`, { by: "", control: true }, "Controlled by somebody since 02:35 PM"],
  [`?by=Ada&at=${AT}&rec=1`, { control: false, recorded: false }, "Viewed by Ada since 02:35 PM"],
  [`?by=Ada&at=${AT}&kind=control&rec=true`, { recorded: false }, "Controlled by Ada since 02:35 PM"],
  ["?by=Ada&at=0&kind=control", null, "Your screen is being viewed"],
  ["?by=Ada&at=-5", null, "Your screen is being viewed"],
  ["?by=Ada&at=soon", null, "Your screen is being viewed"],
  ["?by=Ada&at=", null, "Your screen is being viewed"],
  ["?by=Ada", null, "Your screen is being viewed"],
])("the banner for %s", (query, read, text) => {
  setShownZone("Asia/Kolkata");
  const live = liveQuery(query);
  if (read === null) expect(live).toBeNull();
  else expect(live).toMatchObject(read);
  expect(bannerText(live)).toBe(text);
});

test.each([
  ["?kind=control&at=nope", true],
  ["?kind=control&rec=1", true],
  [`?rec=1&at=${AT}`, false],
  ["?kind=Control", false],
])("the banner %s has Stop: %s", (query, stop) => {
  expect(bannerHasStop(query)).toBe(stop);
});

const RECORDED = " This session will be recorded, and the recording is kept for 90 days; you can watch it on your own record.";
test.each([
  ["?by=%20Ada%20", "Ada wants to control this computer", false],
  ["?by=%20%20", "Somebody wants to control this computer", false],
  ["", "Somebody wants to control this computer", false],
  ["?by=Ada&recorded=1", "Ada wants to control this computer", true],
  ["?by=Ada&recorded=yes", "Ada wants to control this computer", false],
  ["?by=Ada&recorded=1%20", "Ada wants to control this computer", false],
])("the request %s", (query, title, recorded) => {
  const text = controlAskText(query);
  expect(text.title).toBe(title);
  expect(text.body.startsWith("They will see your screen and use its pointer and keyboard")).toBe(true);
  expect(text.body.endsWith(RECORDED)).toBe(recorded);
});

test.each([
  [`?by=%20Ravi%20&at=${AT}&mins=15`, "Locked by Ravi at 02:35 PM", "Ask Ravi or an admin to unlock it, or enter their code."],
  ["?by=Ravi&mins=15", "Locked by Ravi", "Ask Ravi or an admin to unlock it, or enter their code."],
  [`?by=&at=${AT}&mins=15`, "Locked after 15 minutes unused", "Ask an admin to unlock it, or enter their code."],
  [`?at=${AT}&mins=0`, "Locked at 02:35 PM", "Ask an admin to unlock it, or enter their code."],
  ["?at=0&mins=-5", "Locked", "Ask an admin to unlock it, or enter their code."],
  ["?mins=1.5", "Locked", "Ask an admin to unlock it, or enter their code."],
  ["?mins=", "Locked", "Ask an admin to unlock it, or enter their code."],
  ["?by=%20&at=x&mins=ten", "Locked", "Ask an admin to unlock it, or enter their code."],
])("the lock screen for %s", (query, who, help) => {
  setShownZone("Asia/Kolkata");
  const lock = lockQuery(query);
  expect([lockWhoLine(lock), lockHelpLine(lock)]).toEqual([who, help]);
});

test("the lock query reads nothing it cannot use", () => {
  expect(lockQuery("?by=%20&at=-1&mins=2.5")).toEqual({ by: null, atMs: null, afterMins: null });
  expect(lockQuery(`?by=Ravi&at=${AT}&mins=15`)).toEqual({ by: "Ravi", atMs: AT, afterMins: 15 });
});

test.each([
  ["12 34-56", "123456"],
  ["1234567", "123456"],
  ["١٢٣4x5", "45"],
  ["", ""],
])("the code typed as %j is %j", (typed, code) => {
  expect(codeDigits(typed)).toBe(code);
});

test.each([
  ["unlocked", null],
  ["wrong", "That code is not right"],
  ["unreachable", "Brastel could not be reached. Check the connection and try again."],
])("the answer %s reads %j", (answer, text) => {
  expect(codeAnswerText(answer)).toBe(text);
});

test.each([
  ["2026-03-04T17:00:00Z", "Last used at 10:30 PM yesterday, so that is the time written."],
  ["2026-03-03T03:35:00Z", "Last used at 09:05 AM on 3 Mar, so that is the time written."],
])("a told card for %s", (at, line) => {
  setShownZone("Asia/Kolkata");
  const texts = afterShiftTexts({ kind: "told", atMs: Date.parse(at) }, Date.parse("2026-03-05T06:00:00Z"));
  expect(texts.line).toBe(line);
  expect(texts.buttons.map((each) => each.answer)).toEqual(["correct"]);
});

test("an ask card names the shift's end and offers to go on or clock out", () => {
  setShownZone("Asia/Kolkata");
  const texts = afterShiftTexts({ kind: "ask", atMs: AT }, AT);
  expect([texts.title, texts.line]).toEqual(["Are you still working?", "Your shift ended at 02:35 PM."]);
  expect(texts.buttons.map((each) => [each.label, each.answer])).toEqual([["Yes, still working", "still"], ["Clock out", "out"]]);
});
