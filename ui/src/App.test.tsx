import { expect, test, vi } from "vitest";
import { installSourceWords, versionLabel } from "./about";
import { App, platformWord, readsBrowserPages, VIEW_NAMES, viewOf } from "./App";
import { MainWindow } from "./frames";
import { setShownZone } from "./time";
import { FakeShell, find, pass, show } from "./testing/page";

const DIALOGS = ["permissions", "update", "sign-out", "quit", "notice"];
/** With no card from the agent these draw nothing. */
const CARDS = ["away", "after-shift"];

function press(selector: string, button = 0) {
  find(selector).dispatchEvent(new MouseEvent("mousedown", { button, bubbles: true }));
}

test.each([
  ["", "main"],
  ["?view=Tray", "main"],
  ["?view=constructor", "main"],
  ["?view=tray", "tray"],
  ["?by=A%26B&view=control-ask", "control-ask"],
])("the query %j shows %s", (query, view) => {
  expect(viewOf(query)).toBe(view);
});

test.each(["main", ...VIEW_NAMES] as const)("%s behaves as its kind of window", async (view) => {
  const shell = new FakeShell();
  await show(<App view={view} />);
  expect(find("main").textContent !== "").toBe(!CARDS.includes(view));

  press("main");
  window.dispatchEvent(new Event("blur"));
  await shell.emit("vemlar://signed-out", "self");
  expect({
    drags: shell.callsOf("window:start_dragging").length === 1,
    fades: find("main").matches(".away"),
    closes: shell.callsOf("window:close").length === 1,
  }).toEqual({ drags: view === "main", fades: view === "main", closes: DIALOGS.includes(view) });

  window.dispatchEvent(new Event("focus"));
  await pass(0);
  expect(find(".away")).toBeNull();
  await show(null);
  expect(shell.listeners.size).toBe(0);
});

test.each([
  [".enroll", 0, true],
  ["main > p", 0, true],
  [".enroll", 2, false],
  [".enroll p", 0, false],
  ["button span", 0, false],
  ["a", 0, false],
])("a press on %s with button %i drags the window: %s", async (target, button, drags) => {
  const shell = new FakeShell();
  await show(
    <MainWindow>
      <div class="enroll">
        <p />
        <a />
        <button>
          <span />
        </button>
      </div>
      <p />
    </MainWindow>,
  );
  press(target, button);
  expect(shell.callsOf("window:start_dragging")).toHaveLength(Number(drags));
});

test("a listener registered only after its view went away is removed unheard", async () => {
  const shell = new FakeShell();
  const stop = vi.fn();
  shell.listen = async (_, handler) => {
    await new Promise((later) => setTimeout(later, 50));
    handler("self");
    return stop;
  };
  await show(<App view="update" />);
  await show(null);
  await pass(50);
  expect(stop).toHaveBeenCalledOnce();
  expect(shell.callsOf("window:close")).toEqual([]);
});

test("the tray panel reads again each time it opens", async () => {
  const shell = new FakeShell();
  await show(<App view="tray" />);
  expect(find(".version").textContent).toBe("Version");
  shell.commands.tray_view = () => ({ current: "0.11.0", clockVisible: true, scale: 100, scales: [100] });
  await shell.emit("vemlar://tray-open");
  expect(find(".version").textContent).toBe("Version 0.11.0");
});

test("the clock keeps the organisation's time", async () => {
  const shell = new FakeShell();
  shell.commands.enrolment_status = () => "enrolled";
  vi.setSystemTime("2026-01-15T06:29:59.900Z");
  setShownZone("Asia/Kolkata");
  await show(<App view="main" />);
  await pass(250);
  const digits = [...document.querySelectorAll(".card")].map((card) => card.getAttribute("data-digit"));
  expect(digits.join("")).toBe("1200");
  expect(find(".cards").getAttribute("aria-label")).toBe("12:00 PM IST");
});

test.each([
  [{ version: "0.11.0", source: "macos" }, "Vemlar 0.11.0", "Brastel download"],
  [{ version: "", source: "toString" }, "Vemlar", ""],
  [null, "Vemlar", ""],
])("%j is described as %j and %j", (about, label, words) => {
  expect([versionLabel(about), installSourceWords(about)]).toEqual([label, words]);
});

test.each([
  ["Mozilla/5.0 (MACintosh)", "macos", true],
  ["Mozilla/5.0 (X11; Linux x86_64)", "other", true],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "other", false],
])("the user agent %j is %s, and reads browser pages: %s", (userAgent, word, pages) => {
  expect([platformWord(userAgent), readsBrowserPages(userAgent)]).toEqual([word, pages]);
});
