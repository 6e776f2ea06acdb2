import { describe, expect, test } from "vitest";
import { syncClockZone } from "./clockZone";
import { FakeShell, pass } from "./testing/page";
import {
  durationText,
  setShownZone,
  timeOfDay,
  timeParts,
  zoneOffsetMinutes,
  zoneTag,
} from "./time";

// The computer's own zone is America/New_York.
test.each([
  ["Asia/Kolkata", "2026-01-15T19:00:59.999Z", "12:30 AM", 330, "IST"],
  ["Asia/Baku", "2026-01-15T08:00Z", "12:00 PM", 240, "GMT+4"],
  ["Europe/London", "2026-07-01T12:07Z", "01:07 PM", 60, "BST"],
  ["Europe/Paris", "2026-03-29T00:59Z", "01:59 AM", 60, "CET"],
  ["Europe/Paris", "2026-03-29T01:00Z", "03:00 AM", 120, "CEST"],
  ["Pacific/Kiritimati", "2026-12-31T10:00Z", "12:00 AM", 840, "GMT+14"],
  ["America/Toronto", "2026-01-15T14:05Z", "09:05 AM", -300, null],
  [null, "2026-07-01T03:59Z", "11:59 PM", -240, null],
  ["Mars/Olympus", "2026-01-15T14:05Z", "09:05 AM", -300, null],
  ["", "2026-01-15T14:05Z", "09:05 AM", -300, null],
  [["Asia/Kolkata"], "2026-01-15T14:05Z", "09:05 AM", -300, null],
])("in zone %j, %s reads %s", (zone, iso, text, offset, tag) => {
  setShownZone("Asia/Tokyo");
  setShownZone(zone);
  const moment = Date.parse(iso);
  expect([timeOfDay(moment), zoneOffsetMinutes(moment), zoneTag(moment)]).toEqual([
    text,
    offset,
    tag,
  ]);
});

test("the calendar fields are the zone's, with months from 0", () => {
  setShownZone("Pacific/Kiritimati");
  const parts = timeParts(Date.parse("2026-12-31T10:05Z"));
  expect(parts).toEqual({ year: 2027, month: 0, day: 1, hour: 0, minute: 5 });
});

test.each([
  [0, "0:00 Min"],
  [2_700, "0:45 Min"],
  [3_569, "0:59 Min"],
  [3_570, "1:00 Hrs"],
  [86_369, "23:59 Hrs"],
  [86_370, "1d"],
  [88_200, "1d 1h"],
  [93_600, "1d 2h"],
  [171_000, "2d"],
])("%i seconds read %s", (seconds, text) => {
  expect(durationText(seconds)).toBe(text);
});

describe("syncClockZone", () => {
  function start(clockZone: () => unknown) {
    const shell = new FakeShell();
    shell.commands.clock_zone = clockZone;
    shell.commands.set_clock_offset = () => new Promise(() => {});
    const page = { shell, rendered: false };
    void syncClockZone().then(() => (page.rendered = true));
    return page;
  }

  test("reports the offset at once and every minute; a failure keeps the zone", async () => {
    const replies = [() => "Asia/Kolkata", () => Promise.reject("no"), () => null];
    const page = start(() => replies.shift()!());
    await pass(0);
    expect(page.rendered).toBe(true);
    await pass(119_999);
    expect(zoneTag(Date.now())).toBe("IST");
    await pass(1);
    expect(zoneTag(Date.now())).toBeNull();
    const own = -new Date().getTimezoneOffset();
    expect(page.shell.callsOf("set_clock_offset")).toEqual(
      [330, 330, own].map((mins) => ({ mins })),
    );
  });

  test("an agent that does not answer holds the page back for 300 ms only", async () => {
    const page = start(() => new Promise(() => {}));
    await pass(299);
    expect(page.rendered).toBe(false);
    await pass(1);
    expect(page.rendered).toBe(true);
    await pass(60_000);
    expect(page.shell.callsOf("clock_zone")).toHaveLength(2);
  });
});
