import { expect, test } from "vitest";
import { button, FakeShell, find, pass, pressButton, show } from "../testing/page";
import { Permissions } from "./Permissions";

const row = (scope: string, granted: boolean, needsScreenRecording = false) => ({
  scope,
  granted,
  pending: false,
  label: null,
  needsScreenRecording,
});

function agent(answers: { name: string; state: string }[][]) {
  const shell = new FakeShell();
  Object.assign(shell.commands, {
    consent_view: () => ({ scopes: [row("visited_url", true), row("screenshots", true, true)], appUsage: true, told: false }),
    request_browser_access: () => answers.shift(),
    screen_recording_status: () => false,
  });
  return shell;
}

const browserItem = () =>
  [...document.querySelectorAll(".facts-list li")].find((li) => li.textContent?.startsWith("Browser access"))!;

test("Allow asks only the browsers, and they stop waiting once every one has answered", async () => {
  const shell = agent([
    [{ name: "Chrome", state: "unanswered" }],
    [],
    [{ name: "Chrome", state: "granted" }, { name: "Safari", state: "denied" }],
  ]);
  await show(<Permissions platform="macos" browserAccess />);
  expect(browserItem().textContent).toContain("Waiting");

  await pressButton("Allow");
  expect(browserItem().textContent).toContain("Waiting");
  expect(localStorage.getItem("vemlar.browsers.asked")).toBeNull();
  await pressButton("Allow");
  expect(browserItem().textContent).toContain("No browser is open. Open one, then press Allow again.");
  await pressButton("Allow");
  expect(browserItem().textContent).toBe("Browser access on this computerA browser was refused. Open System Settings, Automation");
  expect(localStorage.getItem("vemlar.browsers.asked")).toBe("1");
  expect(button("Allow")).toBeUndefined();
  expect(shell.callsOf("change_consent")).toEqual([]);
});

test("without a Mac there is no screen permission to watch and no Automation setting", async () => {
  const shell = agent([[{ name: "Chromium", state: "denied" }]]);
  await show(<Permissions platform="other" browserAccess />);
  await pressButton("Allow");
  expect(browserItem().textContent).toBe("Browser access on this computerA browser was refused.");
  await pass(10_000);
  expect(shell.callsOf("screen_recording_status")).toEqual([]);
  expect(document.querySelector(".warning")).toBeNull();
});

test("on a Mac the screen permission is checked every 3 s while the dialog is open", async () => {
  const shell = agent([]);
  await show(<Permissions platform="macos" browserAccess />);
  expect(find(".warning").textContent).toContain("Screen Recording is off");
  shell.commands.screen_recording_status = () => {
    throw "no answer";
  };
  await pass(2999);
  expect(shell.callsOf("screen_recording_status")).toHaveLength(1);
  await pass(1);
  expect(shell.callsOf("screen_recording_status")).toHaveLength(2);
  // An unknown answer is not a missing permission.
  expect(document.querySelector(".warning")).toBeNull();
  await show(null);
  await pass(10_000);
  expect(shell.callsOf("screen_recording_status")).toHaveLength(2);
});

test.each([
  [{ on: false, awayMins: 60, afterShiftMins: null }, "Your organisation asks for nothing beyond your clock-in and clock-out.", 0],
  [{ on: true, awayMins: 60, afterShiftMins: null }, null, 1],
])("an unreadable consent view with automatic clocking %j", async (autoClock, headline, items) => {
  const shell = new FakeShell();
  shell.commands.auto_clock_view = () => ({ ...autoClock, notice: false, last: null });
  await show(<Permissions platform="other" browserAccess />);
  expect(document.querySelector(".enroll > p.hint")?.textContent ?? null).toBe(headline);
  expect(document.querySelectorAll(".facts-list li")).toHaveLength(items);
});
