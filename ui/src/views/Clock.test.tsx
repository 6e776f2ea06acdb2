import { afterEach, expect, test, vi } from "vitest";
import type { ConsentView, ScopeRow } from "../consent";
import type { SessionView } from "../session";
import { button, FakeShell, find, pass, pressButton, show, textsOf } from "../testing/page";
import { setShownZone } from "../time";
import { ClockView, nextChangeIn, resetClockPage } from "./Clock";

afterEach(resetClockPage);

const START = Date.parse("2026-03-05T07:37:00Z");
const OUT: SessionView = { clockedIn: false, paused: false, pausedSinceMs: null, sinceMs: null, ceilingMs: 43_200_000 };
const inSince = (sinceMs: number): SessionView => ({ ...OUT, clockedIn: true, sinceMs });

const row = (scope: string, granted: boolean, pending: boolean, label: string | null = null): ScopeRow => ({
  scope,
  granted,
  pending,
  label,
  needsScreenRecording: false,
});

function consent(pending: string[], noticeUnread: string | null = null): ConsentView {
  return { scopes: pending.map((scope) => row(scope, false, true)), appUsage: true, told: false, noticeUnread };
}

/** An agent that keeps a session and answers the clock view's questions. */
function agent() {
  let session = OUT;
  const shell = new FakeShell();
  const state = {
    shell,
    consent: consent([]),
    blocked: false,
    autoClock: { on: false, awayMins: 60, afterShiftMins: null, notice: false, last: null },
  };
  Object.assign(shell.commands, {
    session_state: () => session,
    clock_in: () => (session = inSince(Date.now())),
    clock_out: () => (session = OUT),
    auto_clock_view: () => state.autoClock,
    auto_clock_ack: () => null,
    capture_blocked: () => state.blocked,
    consent_view: () => state.consent,
    change_consent: () => state.consent,
    open_dialog: () => null,
    set_tray_greeting: () => null,
    clock_alert: () => null,
    request_screen_recording: () => null,
    recheck_screen_permission: () => false,
    open_screen_recording_settings: () => null,
    restart_agent: () => null,
  });
  return state;
}

const digits = () => [...document.querySelectorAll(".card")].map((card) => card.getAttribute("data-digit")).join("");
const switchState = () => find("[role=switch]").getAttribute("aria-checked");

test.each([
  ["2026-03-05T07:37:00Z", "0107", "PM", "01:07 PM IST"],
  ["2026-03-04T18:35:00Z", "1205", "AM", "12:05 AM IST"],
])("at %s the cards read %s %s", async (moment, cards, half, label) => {
  vi.setSystemTime(moment);
  setShownZone("Asia/Kolkata");
  agent();
  await show(<ClockView />);
  expect([digits(), find(".meridiem").textContent, find(".zone").textContent]).toEqual([cards, half, "IST"]);
  expect(find(".cards").getAttribute("aria-label")).toBe(label);
});

test("the switch clocks in and out, once per press, and follows the agent's events", async () => {
  vi.setSystemTime(START);
  const { shell } = agent();
  let answer: () => void = () => {};
  const clockIn = shell.commands.clock_in!;
  shell.commands.clock_in = () => new Promise((resolve) => (answer = () => resolve(clockIn(undefined as never))));
  await show(<ClockView />);
  expect(switchState()).toBe("false");
  find("[role=switch]").click();
  find("[role=switch]").click();
  await pass(0);
  find("[role=switch]").click();
  await pass(0);
  answer();
  await pass(0);
  expect(shell.callsOf("clock_in")).toHaveLength(1);
  expect([switchState(), find(".state").textContent]).toEqual(["true", "Clocked in"]);

  await shell.emit("vemlar://session", { session: OUT, cause: "manual" });
  expect(switchState()).toBe("false");
  await shell.emit("vemlar://session", { session: "nonsense" });
  expect(switchState()).toBe("false");
  shell.commands.clock_in = clockIn;
  find("[role=switch]").click();
  await pass(0);
  find("[role=switch]").click();
  await pass(0);
  expect([shell.callsOf("clock_out").length, shell.callsOf("capture_blocked").length]).toEqual([1, 3]);
});

test("the greeting follows the time worked", async () => {
  vi.setSystemTime(START);
  const { shell } = agent();
  shell.commands.session_state = () => inSince(START - 59 * 60_000 - 500);
  await show(<ClockView />);
  expect(find(".elapsed").textContent).toBe("0:59 Min");
  expect(shell.callsOf("set_tray_greeting")).toEqual([{ state: "clocked out" }, { state: "clocked in · 0:59 Min" }]);
  await pass(59_250);
  expect(shell.callsOf("set_tray_greeting").at(-1)).toEqual({ state: "clocked in · 0:59 Min" });
  await pass(500);
  expect(shell.callsOf("set_tray_greeting").at(-1)).toEqual({ state: "clocked in · 1:00 Hrs" });
  expect(find(".elapsed").textContent).toBe("1:00 Hrs");
  expect(shell.callsOf("clock_alert")).toEqual([]);
});

test.each([
  ["clocked out, 20.5 s into the minute", { clockedIn: false, sinceMs: null, ceilingMs: Infinity }, 20_500, 39_500],
  ["clocked out on the minute", { clockedIn: false, sinceMs: null, ceilingMs: Infinity }, 0, 60_000],
  ["the time worked turns before the clock", { clockedIn: true, sinceMs: -15_000, ceilingMs: 43_200_000 }, 20_000, 25_000],
  ["the clock turns before the time worked", { clockedIn: true, sinceMs: 5_000, ceilingMs: 43_200_000 }, 50_000, 10_000],
  ["the ceiling comes first", { clockedIn: true, sinceMs: 0, ceilingMs: 30_000 }, 10_000, 20_000],
  ["the ceiling already passed", { clockedIn: true, sinceMs: 0, ceilingMs: 30_000 }, 40_000, 20_000],
])("the face draws again when %s changes", (_, session, now, wait) => {
  expect(nextChangeIn(session, now)).toBe(wait);
});

test("the face draws nothing between minutes but the colon's blink, which stops out of view", async () => {
  vi.setSystemTime(START + 58_000);
  agent();
  await show(<ClockView />);
  const shown = digits();
  const colon = find(".colon");
  const dimmed: boolean[] = [];
  const cards = new MutationObserver(() => dimmed.push(true));
  cards.observe(find(".cards"), { subtree: true, childList: true, characterData: true });
  const blinks: boolean[] = [];
  for (let i = 0; i < 4; i++) {
    await pass(250);
    blinks.push(colon.classList.contains("dim"));
  }
  expect(blinks).toEqual([false, true, true, false]);
  expect(dimmed).toEqual([]);
  expect(digits()).toBe(shown);
  await pass(1000);
  expect(digits()).not.toBe(shown);

  let visibility = "hidden";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility as DocumentVisibilityState);
  document.dispatchEvent(new Event("visibilitychange"));
  await pass(750);
  expect(colon.classList.contains("dim")).toBe(false);
  visibility = "visible";
  document.dispatchEvent(new Event("visibilitychange"));
  expect(colon.classList.contains("dim")).toBe(true);
  cards.disconnect();
});

test("passing the ceiling is alerted once, and once more by a new page", async () => {
  vi.setSystemTime(START);
  const { shell } = agent();
  shell.commands.session_state = () => inSince(START - 43_200_000 + 1000);
  await show(<ClockView />);
  await pass(750);
  expect(shell.callsOf("clock_alert")).toEqual([]);
  await pass(250);
  await pass(3 * 60_000);
  expect(shell.callsOf("clock_alert")).toEqual([{ kind: "ceiling" }]);

  await show(null);
  resetClockPage();
  await show(<ClockView />);
  expect(shell.callsOf("clock_alert")).toEqual([{ kind: "ceiling" }, { kind: "ceiling" }]);
});

test("an unread notice opens once per page by itself, and again at each clock-in", async () => {
  const state = agent();
  state.consent = consent([], "4");
  await show(<ClockView />);
  await pass(120_000);
  expect(state.shell.callsOf("open_dialog")).toEqual([{ kind: "notice" }]);
  await pressButton(find("[role=switch]").textContent!);
  await pressButton(find("[role=switch]").textContent!);
  await pressButton(find("[role=switch]").textContent!);
  expect(state.shell.callsOf("open_dialog")).toHaveLength(3);
});

test("newly requested scopes are asked once per set before a clock-in", async () => {
  const state = agent();
  state.consent = consent(["screenshots", "keystrokes_v9"]);
  await show(<ClockView />);
  find("[role=switch]").click();
  await pass(0);
  expect(find("h1").textContent).toBe("Your employer has asked for 2 more things");
  expect(textsOf(".scopes strong")).toEqual(["Screenshots", "keystrokes_v9"]);
  expect(find(".scopes").textContent).toContain("this version of Vemlar cannot describe it");
  expect(state.shell.callsOf("clock_in")).toEqual([]);
  await pressButton("Not now — clock me in");
  expect([state.shell.callsOf("clock_in").length, switchState()]).toEqual([1, "true"]);
  expect(state.shell.callsOf("change_consent")).toEqual([]);

  await pressButton(find("[role=switch]").textContent!);
  find("[role=switch]").click();
  await pass(0);
  expect(state.shell.callsOf("clock_in")).toHaveLength(2);

  state.consent = consent(["screenshots", "keystrokes_v9", "usb_devices"]);
  await pressButton(find("[role=switch]").textContent!);
  find("[role=switch]").click();
  await pass(0);
  expect(find("h1").textContent).toBe("Your employer has asked for 3 more things");
  await pressButton("Allow and clock in");
  expect(state.shell.callsOf("change_consent")).toEqual([
    { grant: ["screenshots", "keystrokes_v9", "usb_devices"], withdraw: [] },
  ]);
  expect(state.shell.callsOf("clock_in")).toHaveLength(3);
});

test("a refused Allow clocks in, says why, and asks again next time", async () => {
  const state = agent();
  state.consent = consent(["usb_devices"]);
  state.shell.commands.change_consent = () => {
    throw "The server did not take the change. Try again.";
  };
  await show(<ClockView />);
  find("[role=switch]").click();
  await pass(0);
  expect(find("h1").textContent).toBe("Your employer has asked for one more thing");
  await pressButton("Allow and clock in");
  expect(switchState()).toBe("true");
  expect(find(".error").textContent).toBe("The server did not take the change. Try again.");
  await pressButton(find("[role=switch]").textContent!);
  find("[role=switch]").click();
  await pass(0);
  expect(find("h1").textContent).toBe("Your employer has asked for one more thing");
});

test("an automatic clock-in reopens the notice and asks for new scopes with Allow and Not now", async () => {
  const state = agent();
  state.consent = consent([], "4");
  await show(<ClockView />);
  expect(state.shell.callsOf("open_dialog")).toHaveLength(1);
  state.consent = consent(["usb_devices"], "4");
  await state.shell.emit("vemlar://session", { session: inSince(Date.now()), cause: "auto" });
  await pass(0);
  expect(state.shell.callsOf("open_dialog")).toHaveLength(2);
  expect([button("Allow"), button("Not now")].every(Boolean)).toBe(true);
  await pressButton("Not now");
  expect(find(".face")).not.toBeNull();
});

test("the automatic clock-in notice shows instead of the clock until Got it", async () => {
  const state = agent();
  state.autoClock = { ...state.autoClock, on: true, notice: true, awayMins: 1 };
  await show(<ClockView />);
  expect(find("h1").textContent).toBe("Automatic clock-in is on");
  expect(document.body.textContent).toContain("has not been used for 1 minute.");
  await pass(60_000);
  expect(find(".face")).toBeNull();
  state.autoClock = { ...state.autoClock, notice: false };
  await pressButton("Got it");
  expect(state.shell.callsOf("auto_clock_ack")).toHaveLength(1);
  expect(find(".face")).not.toBeNull();
});

test("a blocked capture stops the clock-in until the permission is granted", async () => {
  const state = agent();
  await show(<ClockView />);
  state.blocked = true;
  find("[role=switch]").click();
  await pass(0);
  expect(find("h1").textContent).toBe("Permission needed first");
  expect(state.shell.callsOf("clock_in")).toEqual([]);
  expect(state.shell.callsOf("request_screen_recording")).toHaveLength(1);
  await pressButton("Back");
  expect(state.shell.callsOf("clock_alert")).toEqual([{ kind: "screen" }]);

  find("[role=switch]").click();
  await pass(0);
  state.shell.commands.recheck_screen_permission = () => true;
  await pass(1000);
  expect(find("h1").textContent).toBe("Permission granted ✓");
  expect(state.shell.callsOf("restart_agent")).toHaveLength(1);
  await pressButton("Back");
  find("[role=switch]").click();
  await pass(1000);
  expect(state.shell.callsOf("restart_agent")).toHaveLength(1);
});
