import { expect, test } from "vitest";
import { App } from "./App";
import { ClockSwitch, type SessionView } from "./session";
import { FakeShell, find, pass, show } from "./testing/page";

const OUT: SessionView = {
  clockedIn: false,
  paused: false,
  pausedSinceMs: null,
  sinceMs: null,
  ceilingMs: 43_200_000,
};
const IN: SessionView = { ...OUT, clockedIn: true, sinceMs: 1_000 };

/** A shell whose agent keeps a session and clocks it in and out. */
function agentWith(session: SessionView) {
  const shell = new FakeShell();
  Object.assign(shell.commands, {
    session_state: () => session,
    clock_in: () => (session = IN),
    clock_out: () => (session = OUT),
  });
  return shell;
}

const switchText = () => find("[role=switch]")?.textContent;

test("the switch clocks in and out and follows each punch", async () => {
  const shell = agentWith(OUT);
  await show(<ClockSwitch readAgainOn="vemlar://tray-open" />);
  expect(switchText()).toBe("Clock in");

  find("[role=switch]").click();
  await pass(0);
  expect(shell.callsOf("clock_in")).toHaveLength(1);
  expect(switchText()).toBe("Clock out");

  await shell.emit("vemlar://session", { session: OUT, cause: "auto" });
  expect(switchText()).toBe("Clock in");
  await shell.emit("vemlar://session", { session: "nonsense" });
  expect(switchText()).toBe("Clock in");
});

test("the switch reads the session again when the tray opens", async () => {
  const shell = agentWith(OUT);
  await show(<ClockSwitch readAgainOn="vemlar://tray-open" />);
  shell.commands.session_state = () => IN;
  await shell.emit("vemlar://tray-open");
  expect(switchText()).toBe("Clock out");
});

test("a refused punch shows the agent's sentence", async () => {
  const shell = agentWith(OUT);
  shell.commands.clock_in = () => {
    throw "Somebody is controlling this computer.";
  };
  await show(<ClockSwitch readAgainOn="vemlar://tray-open" />);
  find("[role=switch]").click();
  await pass(0);
  expect(find(".error").textContent).toBe("Somebody is controlling this computer.");
  expect(switchText()).toBe("Clock in");
});

function button(text: string) {
  return [...document.querySelectorAll("button")].find((each) => each.textContent === text)!;
}

test("the quit dialog clocks out and quits, or keeps running", async () => {
  const shell = new FakeShell();
  shell.commands.clock_out_and_quit = () => {
    throw "Could not clock out. Try again.";
  };
  await show(<App view="quit" />);
  button("Clock out & quit").click();
  await pass(0);
  expect(shell.callsOf("clock_out_and_quit")).toHaveLength(1);
  expect(find(".error").textContent).toBe("Could not clock out. Try again.");

  button("Keep running").click();
  await pass(0);
  expect(find(".error").textContent).toBe("Could not hide the clock. Try again.");
  expect(shell.callsOf("window:close")).toEqual([]);

  shell.commands.set_clock_visible = () => null;
  button("Keep running").click();
  await pass(0);
  expect(shell.callsOf("set_clock_visible")).toEqual([{ visible: false }, { visible: false }]);
  expect(shell.callsOf("window:close")).toHaveLength(1);
});
