import { expect, test } from "vitest";
import { button, FakeShell, find, FRAME_MS, pass, pressButton, resizeObservers, show, textsOf } from "../testing/page";
import { TrayPanel } from "./Tray";

const TRAY = { hello: "Hello, Asha", current: "0.11.0", clockVisible: false, scale: 40, scales: [40, 50, 250] };
const CARD = { startMs: Date.parse("2026-03-05T09:00:00Z"), endMs: Date.parse("2026-03-05T09:25:00Z"), minutes: 25, meetingFirst: true };

function agent() {
  const shell = new FakeShell();
  Object.assign(shell.commands, {
    my_day: () => ({ workedSeconds: 3600, idleSeconds: null, page: "https://example.test/me" }),
    tray_view: () => TRAY,
    enrolment_status: () => "enrolled",
    away_view: () => null,
    capture_blocked: () => false,
    session_state: () => ({ clockedIn: false, sinceMs: null, ceilingMs: 43_200_000 }),
    link_status: () => ({ lastOkMs: null, paused: false, waiting: 0, offlineDays: 7 }),
    last_lock: () => null,
    open_dialog: () => null,
    set_clock_scale: () => null,
    tray_fit: () => null,
    close_tray_panel: () => null,
  });
  return shell;
}

test("the panel reads the agent only when it opens, and shows what it read", async () => {
  const shell = agent();
  await show(<TrayPanel />);
  expect(shell.callsOf("my_day")).toHaveLength(1);
  await pass(600_000);
  await shell.emit("vemlar://session", { session: { clockedIn: true, sinceMs: 0, ceilingMs: 1 } });
  expect(shell.callsOf("my_day")).toHaveLength(1);
  await shell.emit("vemlar://tray-open");
  expect(shell.callsOf("my_day")).toHaveLength(2);

  expect(find(".hello").textContent).toBe("Hello, Asha");
  expect(find(".version").textContent).toBe("Version 0.11.0");
  expect(find(".version").title).toBe("Check for an update");
  expect(textsOf(".day dt")).toEqual(["Worked today", "Idle"]);
  // The link line is only for a clocked-in person, and the automatic-clocking view fell back.
  expect(document.querySelector(".status-line")).toBeNull();
  expect(find("nav").getAttribute("aria-label")).toBe("Vemlar");
});

test("Escape closes, the stepper stops at the ends, and the window follows the panel's height", async () => {
  const shell = agent();
  await show(<TrayPanel />);
  await pass(FRAME_MS);
  expect(shell.callsOf("tray_fit")).toEqual([{ height: 0 }]);
  // Changes within one frame ask once.
  for (const observer of resizeObservers) observer.changed();
  for (const observer of resizeObservers) observer.changed();
  await pass(FRAME_MS);
  expect(shell.callsOf("tray_fit")).toHaveLength(2);

  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  await pass(0);
  expect(shell.callsOf("close_tray_panel")).toHaveLength(1);

  const [smaller, larger] = [find("[aria-label=Smaller]"), find("[aria-label=Larger]")] as HTMLButtonElement[];
  expect([smaller!.disabled, larger!.disabled]).toEqual([true, false]);
  larger!.click();
  await pass(0);
  expect(shell.callsOf("set_clock_scale")).toEqual([{ percent: 50 }]);
  expect(find("[aria-live]").textContent).toBe("50%");
  expect(find(".eye").getAttribute("aria-label")).toBe("Hide Vemlar");

  shell.commands.set_clock_scale = () => {
    throw "no";
  };
  larger!.click();
  await pass(0);
  // The refusal brings back the agent's own scale.
  expect(find("[aria-live]").textContent).toBe("40%");
});

test.each([
  [{ result: "closed" }, "Left as away", false],
  [{ result: "sent", status: "approved" }, "Added to your day", false],
])("a quick away answer of %j reads %j", async (reply, status, buttons) => {
  const shell = agent();
  shell.commands.away_view = () => CARD;
  shell.commands.away_answer = () => reply;
  await show(<TrayPanel />);
  expect(find("[role=group]").getAttribute("aria-label")).toBe("Away: 0:25 Min");
  expect(textsOf(".answers button")).toEqual(["Meeting", "Call", "Not work"]);
  await pressButton("Not work");
  expect(shell.callsOf("away_answer")).toEqual([{ kind: "not_work", note: null }]);
  expect(find(".tray-away .status").textContent).toBe(status);
  expect(!!document.querySelector(".answers")).toBe(buttons);
});

test("an unreachable server keeps the answers for another try", async () => {
  const shell = agent();
  shell.commands.away_view = () => CARD;
  let settle: (reply: unknown) => void = () => {};
  shell.commands.away_answer = () => new Promise((_, reject) => (settle = reject));
  await show(<TrayPanel />);
  await pressButton("Meeting");
  expect(find(".tray-away .status").textContent).toBe("Sending…");
  expect(button("Call")!.disabled).toBe(true);
  settle("offline");
  await pass(0);
  expect(find(".tray-away .status").textContent).toBe("Couldn't reach Brastel");
  expect(button("Call")!.disabled).toBe(false);

  // The agent keeps the card, so the next opening shows it again, unanswered.
  await shell.emit("vemlar://tray-open");
  expect(document.querySelector(".tray-away .status")).toBeNull();
  expect(textsOf(".answers button")).toEqual(["Meeting", "Call", "Not work"]);
});

test("a blocked capture, a passed ceiling and the link show as attention and status lines", async () => {
  const shell = agent();
  const now = Date.now();
  shell.commands.capture_blocked = () => true;
  shell.commands.session_state = () => ({ clockedIn: true, sinceMs: now - 43_200_000, ceilingMs: 43_200_000 });
  await show(<TrayPanel />);
  expect(textsOf(".attention")).toEqual([
    "Recording stopped: this shift has run over 12 hours. Your time is still counted. Clock out to finish the day.",
    "Screen permission is off. Your hours are still counted.",
  ]);
  expect(button("Fix screen permission")).toBeDefined();
  expect(textsOf(".status-line")).toEqual(["Not connected yet. Vemlar starts recording once it reaches Brastel."]);
  expect(textsOf(".day dt")[0]).toBe("Working");
});
