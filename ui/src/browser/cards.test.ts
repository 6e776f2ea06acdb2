// @vitest-environment node
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callsOf, closeView, heldReply, inBothSchemes, openSite, openView, pauseClock, release, SCREENSHOTS, type Site } from "./harness";

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

const SCHEMES = ["light", "dark"] as const;
const NOW = "2026-03-05T09:05:00Z";
const card = (meetingFirst: boolean) =>
  `() => ({ startMs: Date.parse("2026-03-05T08:15:00Z"), endMs: Date.parse("2026-03-05T08:40:00Z"), minutes: 25, meetingFirst: ${meetingFirst} })`;

const REPLIES = {
  away_view: card(true),
  away_fit: "() => null",
  away_close: "() => null",
  away_answer: "() => ({ result: 'sent', status: 'approved' })",
  after_shift_view: "() => null",
  after_shift_answer: "() => new Promise(() => {})",
};

const away = (replies: Record<string, string>, scheme: "light" | "dark" = "light", query = "?view=away") =>
  openView(site, query, { ...REPLIES, ...replies }, { scheme, width: 380, height: 300, at: NOW });

async function shoot(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png`, animations: "disabled" });
}

const choices = (page: Page) => page.getByRole("group", { name: "What was it?" }).getByRole("button");


describe("away card", () => {
  test.each([
    ["  reviewed the plan  ", "Enter", "reviewed the plan"],
    ["   ", "Add", null],
  ])("the first Other work opens the note; %j sent with %s goes as %j", async (typed, how, note) => {
    const page = await away({ away_answer: "() => ({ result: 'sent', status: 'pending' })" });
    await page.getByRole("button", { name: "Other work" }).click();
    const field = page.getByRole("textbox", { name: "What was it?" });
    await field.waitFor();
    expect(await callsOf(page, "away_answer")).toEqual([]);
    expect(await field.evaluate((input) => input === document.activeElement)).toBe(true);
    expect(await page.getByRole("button", { name: "Other work" }).getAttribute("aria-pressed")).toBe("true");
    await field.fill(typed);
    await inBothSchemes(page, "away-note", (name) => shoot(page, name));
    if (how === "Enter") await field.press("Enter");
    else await page.getByRole("button", { name: "Add" }).click();
    await page.getByText("Sent for approval").waitFor();
    expect(await callsOf(page, "away_answer")).toEqual([{ kind: "other", note }]);
    expect(await page.getByText("Other work, 03:15 AM – 03:40 AM").isVisible()).toBe(true);
    await closeView(page);
  });

  test.each(SCHEMES)("Call comes first when a meeting is not likelier, and the card asks to fit (%s)", async (scheme) => {
    const page = await away({ away_view: card(false) }, scheme);
    await choices(page).first().waitFor();
    expect(await choices(page).allTextContents()).toEqual(["Call", "Meeting", "Other work"]);
    expect(await choices(page).first().getAttribute("class")).toContain("suggested");
    const height = await page.getByRole("region", { name: "Vemlar" }).evaluate((frame) => Math.ceil(frame.getBoundingClientRect().height));
    await expect.poll(async () => (await callsOf(page, "away_fit")).at(-1)).toEqual({ height: height + 32 });
    await shoot(page, `away-question-${scheme}`);
    await closeView(page);
  });

  test("Escape leaves, and the agent is told once the card has slid out", async () => {
    const page = await away({});
    await choices(page).first().waitFor();
    await pauseClock(page);
    await page.keyboard.press("Escape");
    await page.clock.runFor(399);
    expect(await callsOf(page, "away_close")).toEqual([]);
    await page.clock.runFor(1);
    expect(await callsOf(page, "away_close")).toHaveLength(1);
    await closeView(page);
  });

  test.each(SCHEMES)("answers held back while one is sent, and a failure offers Try again (%s)", async (scheme) => {
    const page = await away({ away_answer: heldReply("answer", "Promise.reject('offline')") }, scheme);
    await page.getByRole("button", { name: "Meeting" }).click();
    await page.getByRole("button", { name: "Call" }).click({ force: true });
    expect(await page.getByRole("button", { name: "Meeting" }).getAttribute("aria-busy")).toBe("true");
    await shoot(page, `away-sending-${scheme}`);
    await release(page, "answer");
    await page.getByText("Couldn't reach Brastel").waitFor();
    expect(await callsOf(page, "away_answer")).toEqual([{ kind: "meeting", note: null }]);
    await shoot(page, `away-unreachable-${scheme}`);
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => callsOf(page, "away_answer")).toHaveLength(2);
    await closeView(page);
  });

  test.each(SCHEMES)("in demo mode Meeting is added, the card leaves and comes back (%s)", async (scheme) => {
    const page = await away({}, scheme, "?view=away&demo");
    await choices(page).first().waitFor();
    expect(await page.getByText("10:15 AM – 10:40 AM").isVisible()).toBe(true);
    await pauseClock(page);
    await page.getByRole("button", { name: "Meeting" }).click();
    await page.clock.runFor(449);
    expect(await page.getByText("Added to your day").count()).toBe(0);
    await page.clock.runFor(1);
    await page.getByText("Added to your day").waitFor();
    expect(await page.getByText("Meeting, 10:15 AM – 10:40 AM").isVisible()).toBe(true);
    await shoot(page, `away-added-${scheme}`);
    const frame = page.getByRole("region", { name: "Vemlar" });
    await page.clock.runFor(1399);
    expect(await frame.getAttribute("class")).toBe("card-frame");
    await page.clock.runFor(1);
    expect(await frame.getAttribute("class")).toBe("card-frame leaving");
    await page.clock.runFor(1299);
    expect(await page.getByText("Added to your day").count()).toBe(1);
    await page.clock.runFor(1);
    await choices(page).first().waitFor();
    expect(await frame.getAttribute("class")).toBe("card-frame");
    // The demo sends nothing to the agent.
    expect([...(await callsOf(page, "away_view")), ...(await callsOf(page, "away_answer")), ...(await callsOf(page, "away_fit"))]).toEqual([]);
    await closeView(page);
  });
});

describe("after-shift card", () => {
  const at = (iso: string) => `Date.parse("${iso}")`;
  const afterShift = (kind: string, atMs: string, answer: string, scheme: "light" | "dark" = "light") =>
    openView(
      site,
      "?view=after-shift",
      { ...REPLIES, after_shift_view: `() => ({ kind: "${kind}", atMs: ${atMs} })`, after_shift_answer: answer },
      { scheme, width: 380, height: 200, at: NOW },
    );

  test.each(SCHEMES)("Escape and the cross send still on a told card, and the next answer clears a failure (%s)", async (scheme) => {
    const page = await afterShift(
      "told",
      at("2026-03-04T17:10:00Z"),
      `() => { window.__tries = (window.__tries ?? 0) + 1; if (window.__tries === 1) throw "no"; return new Promise(() => {}); }`,
      scheme,
    );
    await page.getByText("You were clocked out").waitFor();
    await shoot(page, `after-shift-told-${scheme}`);
    await page.keyboard.press("Escape");
    await page.getByRole("alert").filter({ hasText: "That did not work. Try again." }).waitFor();
    await shoot(page, `after-shift-failed-${scheme}`);
    await page.getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
    expect(await callsOf(page, "after_shift_answer")).toEqual([{ answer: "still" }, { answer: "still" }]);
    expect(await page.getByRole("button", { name: "Correct the time" }).isDisabled()).toBe(true);
    const height = await page.getByRole("region", { name: "Vemlar" }).evaluate((frame) => Math.ceil(frame.getBoundingClientRect().height));
    expect((await callsOf(page, "away_fit")).at(-1)).toEqual({ height: height + 32 });
    await closeView(page);
  });

  test.each(SCHEMES)("an ask card offers to go on or clock out (%s)", async (scheme) => {
    const page = await afterShift("ask", at("2026-03-05T08:30:00Z"), "() => new Promise(() => {})", scheme);
    await page.getByText("Are you still working?").waitFor();
    await shoot(page, `after-shift-ask-${scheme}`);
    await page.getByRole("button", { name: "Clock out" }).click();
    await page.getByRole("button", { name: "Yes, still working" }).click({ force: true });
    expect(await callsOf(page, "after_shift_answer")).toEqual([{ answer: "out" }]);
    await closeView(page);
  });
});
