import { expect, test } from "vitest";
import { button, FakeShell, find, FRAME_MS, pass, pressButton, resizeObservers, show } from "../testing/page";
import { AfterShiftCardView, AwayCardView } from "./Cards";

const CARD = { startMs: Date.parse("2026-03-05T09:00:00Z"), endMs: Date.parse("2026-03-05T09:25:00Z"), minutes: 25, meetingFirst: true };

function agent(answer: () => unknown) {
  const shell = new FakeShell();
  Object.assign(shell.commands, {
    away_view: () => CARD,
    away_answer: answer,
    away_fit: () => null,
    away_close: () => null,
  });
  return shell;
}

test("the away card asks to fit once per frame, however often its size changes", async () => {
  const shell = agent(() => null);
  await show(<AwayCardView demo={false} />);
  await pass(FRAME_MS);
  expect(shell.callsOf("away_fit")).toEqual([{ height: 32 }]);
  for (const observer of resizeObservers) observer.changed();
  for (const observer of resizeObservers) observer.changed();
  await pass(FRAME_MS);
  expect(shell.callsOf("away_fit")).toHaveLength(2);
});

test("Dismiss leaves while an answer is under way, and nothing more can be answered", async () => {
  const shell = agent(() => new Promise(() => {}));
  await show(<AwayCardView demo={false} />);
  await pressButton("Meeting");
  await pressButton("Call");
  await pressButton("Dismiss");
  await pass(399);
  expect(shell.callsOf("away_close")).toEqual([]);
  await pass(1);
  expect(shell.callsOf("away_close")).toHaveLength(1);
  expect(shell.callsOf("away_answer")).toEqual([{ kind: "meeting", note: null }]);
});

test.each([
  ["a refusal shows its reason, and Try again goes to a card that has gone", { result: "refused", reason: "That time is already on your day." }],
  ["an unreachable server offers Try again", { result: "unreachable" }],
])("%s", async (_, first) => {
  const replies: unknown[] = [first, { result: "closed" }];
  const shell = agent(() => replies.shift());
  await show(<AwayCardView demo={false} />);
  await pressButton("Other work");
  await pressButton("Add");
  const title = find(".result-title").textContent;
  expect(title).toBe(first.result === "refused" ? "That time is already on your day." : "Couldn't reach Brastel");
  await pressButton("Try again");
  expect(shell.callsOf("away_answer")).toEqual([{ kind: "other", note: null }, { kind: "other", note: null }]);
  // "closed" leaves at once, without a result.
  expect(find(".card-frame").classList.contains("leaving")).toBe(true);
  await pass(400);
  expect(shell.callsOf("away_close")).toHaveLength(1);
});

test("Not work leaves at once, and a sent answer stays 1.4 s", async () => {
  const shell = agent(() => ({ result: "closed" }));
  await show(<AwayCardView demo={false} />);
  await pressButton("Not work");
  expect(document.querySelector(".result")).toBeNull();
  await pass(400);
  expect(shell.callsOf("away_close")).toHaveLength(1);

  const sent = agent(() => ({ result: "sent", status: "approved" }));
  await show(null);
  await show(<AwayCardView demo={false} />);
  await pressButton("Call");
  expect(find(".result-title").textContent).toBe("Added to your day");
  await pass(1399);
  expect(find(".card-frame").classList.contains("leaving")).toBe(false);
  await pass(401);
  expect(sent.callsOf("away_close")).toHaveLength(1);
});

test("without a card, or when it cannot be read, nothing is drawn or fitted", async () => {
  const shell = new FakeShell();
  await show(<AwayCardView demo={false} />);
  await show(<AfterShiftCardView />);
  await pass(FRAME_MS);
  expect(find("main").textContent).toBe("");
  expect(shell.callsOf("away_fit")).toEqual([]);
});

test("the after-shift card fits at once and sends one answer at a time", async () => {
  const shell = new FakeShell();
  let settle: (value: unknown) => void = () => {};
  Object.assign(shell.commands, {
    after_shift_view: () => ({ kind: "ask", atMs: CARD.endMs }),
    after_shift_answer: () => new Promise((done) => (settle = done)),
    away_fit: () => null,
  });
  await show(<AfterShiftCardView />);
  expect(shell.callsOf("away_fit")).toEqual([{ height: 32 }]);
  await pressButton("Clock out");
  await pressButton("Yes, still working");
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  await pass(0);
  expect(shell.callsOf("after_shift_answer")).toEqual([{ answer: "out" }]);
  settle(null);
  await pass(0);
  // The agent closes the window; until then the card stays busy.
  expect(button("Clock out")!.disabled).toBe(true);
});
