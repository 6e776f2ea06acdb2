import { expect, test } from "vitest";
import type { SessionView } from "../session";
import { button, FakeShell, find, pass, pressButton, show } from "../testing/page";
import { MainView } from "./Main";

const OUT: SessionView = { clockedIn: false, paused: false, pausedSinceMs: null, sinceMs: null, ceilingMs: 43_200_000 };
const IN: SessionView = { ...OUT, clockedIn: true, sinceMs: Date.parse("2026-01-01T08:00:00Z") };

const title = () => find("h1")?.textContent;

function agent(status: () => unknown, update: unknown = { required: false, current: "0.11.0" }) {
  const shell = new FakeShell();
  Object.assign(shell.commands, {
    enrolment_status: status,
    update_status: () => update,
    app_info: () => ({ version: "0.11.0", source: "other" }),
    session_state: () => OUT,
  });
  return shell;
}

test("a locked keyring is waited for, and the clock follows without a press", async () => {
  const answers = ["locked", "locked", "locked", "enrolled"];
  const shell = agent(() => answers.shift());
  await show(<MainView />);
  expect(title()).toBe("Waiting for your keychain");
  await pass(5000);
  await pass(5000);
  expect(title()).toBe("Waiting for your keychain");
  await pass(5000);
  expect(find(".face")).not.toBeNull();
  expect(shell.callsOf("enrolment_status")).toHaveLength(4);
  await pass(20_000);
  expect(shell.callsOf("enrolment_status")).toHaveLength(4);
});

test("a failing status read counts as locked, and Try again reads once more", async () => {
  const shell = agent(() => {
    throw "keyring";
  });
  await show(<MainView />);
  expect(title()).toBe("Waiting for your keychain");
  shell.commands.enrolment_status = () => "none";
  await pressButton("Try again");
  expect(title()).toBe("Sign in to Vemlar");
  expect(find(".version").textContent).toBe("Vemlar 0.11.0");
});

test("nothing shows before the first status", async () => {
  let answer: (status: string) => void = () => {};
  agent(() => new Promise((resolve) => (answer = resolve)));
  await show(<MainView />);
  expect(document.body.innerHTML).toBe("");
  answer("corrupt");
  await pass(0);
  expect(find(".hint").textContent).toBe("Your saved sign-in could not be read, so it needs setting up once more.");
});

test.each([
  ["self", "You signed out. Sign in again with your work email when you are ready."],
  ["revoked", /^This computer was signed out of Vemlar/],
  [{ odd: true }, /^This computer was signed out of Vemlar/],
])("signed out with %j gives the enrolment flow with its hint", async (payload, hint) => {
  let status = "enrolled";
  const shell = agent(() => status);
  await show(<MainView />);
  expect(find(".face")).not.toBeNull();
  status = "none";
  await shell.emit("vemlar://signed-out", payload);
  expect(find(".hint").textContent).toMatch(hint);
});

test.each([
  [{ required: true, current: "0.11.0", minimum: "0.12.0" }, "your organisation now needs 0.12.0."],
  [{ required: true, current: "0.11.0" }, "This copy is version 0.11.0 and your organisation now needs a newer version."],
])("a required update stops the clock: %j", async (update, words) => {
  agent(() => "enrolled", update);
  await show(<MainView />);
  expect(title()).toBe("Update Vemlar to continue");
  expect(find(".hint").textContent).toContain(words);
  // The server sent no download address.
  expect(button("Download the update")).toBeUndefined();
  expect(document.body.textContent).toContain("Ask your IT team for the current version of Vemlar.");
});

test("a required update does not stop enrolment, and a lifted one gives the clock back", async () => {
  let status = "none";
  let update = { required: true, current: "0.11.0" };
  const shell = agent(() => status, update);
  shell.commands.update_status = () => update;
  await show(<MainView />);
  expect(title()).toBe("Sign in to Vemlar");
  status = "enrolled";
  await shell.emit("vemlar://signed-out", "self");
  expect(title()).toBe("Update Vemlar to continue");
  update = { required: false, current: "0.11.0" };
  await pass(60_000);
  expect(find(".face")).not.toBeNull();
});

test("Clock out shows while clocked in and goes with the news of a clock-out elsewhere", async () => {
  let session = IN;
  const shell = agent(() => "enrolled", { required: true, current: "0.11.0" });
  shell.commands.session_state = () => session;
  shell.commands.clock_out = () => (session = OUT);
  await show(<MainView />);
  expect(button("Clock out")).toBeDefined();
  session = OUT;
  await shell.emit("vemlar://session", { session: OUT, cause: "auto" });
  expect(button("Clock out")).toBeUndefined();

  session = IN;
  await shell.emit("vemlar://session", { session: IN, cause: "manual" });
  await pressButton("Clock out");
  expect(shell.callsOf("clock_out")).toHaveLength(1);
  expect(button("Clock out")).toBeUndefined();
  // Nothing is asked again meanwhile: the agent tells of every punch.
  await pass(60_000);
  expect(shell.callsOf("session_state")).toHaveLength(1);
});

test("with a download address the update opens, and its refusal is shown", async () => {
  const shell = agent(() => "enrolled", { required: true, current: "0.11.0", downloadUrl: "https://example.test/v" });
  shell.commands.open_update = () => {
    throw "The download address is not one of ours.";
  };
  await show(<MainView />);
  await pressButton("Download the update");
  expect(find(".error").textContent).toBe("The download address is not one of ours.");
  shell.commands.open_update = () => null;
  await pressButton("Download the update");
  expect(find(".error")).toBeNull();
});
