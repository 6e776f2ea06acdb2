// @vitest-environment node
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callsOf, closeView, followFit, openSite, openView, SCREENSHOTS, type Site } from "./harness";

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

const SCHEMES = ["light", "dark"] as const;
const NOW = "2026-03-04T18:35:10Z";
const KNOWN = ["idle_activity_level", "active_app_name", "window_title", "screenshots", "visited_url", "network_policy", "usb_devices", "screen_label"];

/** The agent keeps its session in the page, so that punches and reads agree. */
const AGENT = {
  enrolment_status: "() => 'enrolled'",
  update_status: "() => ({ required: false, current: '0.11.0' })",
  app_info: "() => ({ version: '0.11.0', source: 'other' })",
  clock_zone: "() => 'Asia/Kolkata'",
  set_clock_offset: "() => null",
  session_state: "() => window.__session ?? { clockedIn: false, sinceMs: null, ceilingMs: 43200000 }",
  clock_in: "() => (window.__session = { clockedIn: true, sinceMs: Date.now(), ceilingMs: 43200000 })",
  clock_out: "() => (window.__session = { clockedIn: false, sinceMs: null, ceilingMs: 43200000 })",
  auto_clock_view: "() => ({ on: false, awayMins: 60, afterShiftMins: null, notice: false, last: null })",
  capture_blocked: "() => false",
  consent_view: `() => ({
    scopes: ${JSON.stringify(KNOWN)}.map((scope) => ({ scope, granted: false, pending: (window.__pending ?? []).includes(scope), label: null, needsScreenRecording: false })),
    appUsage: true, told: false, noticeUnread: window.__unread ?? null })`,
  set_tray_greeting: "() => null",
  open_dialog: "() => null",
  clock_alert: "() => null",
  change_consent: "() => null",
  auto_clock_ack: "() => null",
};

const clock = (replies: Record<string, string> = {}, scheme: "light" | "dark" = "light", at = NOW) =>
  openView(site, "", { ...AGENT, ...replies }, { scheme, width: 225, height: 100, at });

const set = (page: Page, name: string, value: unknown) =>
  page.evaluate(([key, to]) => ((window as unknown as Record<string, unknown>)[key as string] = to), [name, value] as const);

/** A press, and the time for the page to answer it. */
async function toggle(page: Page) {
  await page.getByRole("switch").click();
  await page.clock.runFor(500);
}

async function shoot(page: Page, name: string) {
  await page.clock.runFor(100);
  await followFit(page);
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png`, animations: "disabled" });
}

describe("clock view", () => {
  test.each(SCHEMES)("five past midnight in the organisation's zone reads 12:05 AM (%s)", async (scheme) => {
    const page = await clock({}, scheme);
    await page.getByRole("switch").waitFor();
    await page.clock.runFor(1000);
    expect(await page.locator(".card").evaluateAll((all) => all.map((card) => card.getAttribute("data-digit")).join(""))).toBe("1205");
    expect(await page.getByRole("img", { name: /AM/ }).getAttribute("aria-label")).toBe("12:05 AM IST");
    await shoot(page, `clock-midnight-${scheme}`);
    await closeView(page);
  });

  test("an unread notice opens once by the minute's check, and again at each clock-in", async () => {
    const page = await clock({ session_state: "() => { window.__unread = '7'; return window.__session ?? { clockedIn: false, sinceMs: null, ceilingMs: 43200000 }; }" });
    await page.getByRole("switch").waitFor();
    await page.clock.runFor(1000);
    await expect.poll(() => callsOf(page, "open_dialog")).toEqual([{ kind: "notice" }]);
    await page.clock.runFor(120_000);
    expect(await callsOf(page, "open_dialog")).toHaveLength(1);
    await toggle(page);
    expect(await callsOf(page, "open_dialog")).toHaveLength(2);
    await toggle(page);
    expect(await callsOf(page, "open_dialog")).toHaveLength(2);
    await toggle(page);
    expect(await callsOf(page, "open_dialog")).toHaveLength(3);
    expect(await callsOf(page, "clock_in")).toHaveLength(2);
    await closeView(page);
  });

  test.each(SCHEMES)("newly asked scopes are asked once per set, before the clock-in (%s)", async (scheme) => {
    const page = await clock({}, scheme);
    await page.getByRole("switch").waitFor();
    await set(page, "__pending", ["screenshots", "usb_devices"]);
    await toggle(page);
    await page.getByRole("heading", { name: "Your employer has asked for 2 more things" }).waitFor();
    await shoot(page, `clock-more-things-${scheme}`);
    await page.getByRole("button", { name: "Not now — clock me in" }).click();
    await page.clock.runFor(500);
    expect(await page.getByRole("switch").getAttribute("aria-checked")).toBe("true");
    expect(await callsOf(page, "change_consent")).toEqual([]);

    await toggle(page);
    await toggle(page);
    expect(await page.getByRole("switch").getAttribute("aria-checked")).toBe("true");
    await toggle(page);
    await set(page, "__pending", ["screenshots", "usb_devices", "window_title"]);
    await toggle(page);
    await page.getByRole("heading", { name: "Your employer has asked for 3 more things" }).waitFor();
    await page.getByRole("button", { name: "Allow and clock in" }).click();
    await page.clock.runFor(500);
    expect(await callsOf(page, "change_consent")).toEqual([{ grant: ["window_title", "screenshots", "usb_devices"], withdraw: [] }]);
    expect(await callsOf(page, "clock_in")).toHaveLength(3);
    await closeView(page);
  });

  test.each(SCHEMES)("the automatic clock-in notice stays until Got it (%s)", async (scheme) => {
    const page = await clock(
      { auto_clock_view: "() => ({ on: true, awayMins: 1, afterShiftMins: null, notice: !window.__acked, last: null })", auto_clock_ack: "() => { window.__acked = true; }" },
      scheme,
    );
    await page.getByRole("heading", { name: "Automatic clock-in is on" }).waitFor();
    expect(await page.getByText("clocks you out when it has not been used for 1 minute.").count()).toBe(1);
    await shoot(page, `clock-auto-notice-${scheme}`);
    await page.clock.runFor(120_000);
    expect(await page.getByRole("heading", { name: "Automatic clock-in is on" }).count()).toBe(1);
    await page.getByRole("button", { name: "Got it" }).click();
    await page.getByRole("switch").waitFor();
    expect(await callsOf(page, "auto_clock_ack")).toHaveLength(1);
    await page.clock.runFor(60_000);
    expect(await page.getByRole("heading", { name: "Automatic clock-in is on" }).count()).toBe(0);
    await closeView(page);
  });

  test("the ceiling is alerted once, and the greeting follows the time worked", async () => {
    // Clocked in 59 minutes ago, against a ceiling one hour and two seconds long.
    const page = await clock({
      session_state: "() => ({ clockedIn: true, sinceMs: Date.parse('2026-03-04T17:36:00Z'), ceilingMs: 3602000 })",
    });
    await page.getByRole("switch").waitFor();
    await page.clock.pauseAt(new Date("2026-03-04T18:35:30Z"));
    await page.clock.runFor(250);
    expect((await callsOf(page, "set_tray_greeting")).at(-1)).toEqual({ state: "clocked in · 0:59 Min" });
    expect(await callsOf(page, "clock_alert")).toEqual([]);
    await page.clock.runFor(30_000);
    expect((await callsOf(page, "set_tray_greeting")).at(-1)).toEqual({ state: "clocked in · 1:00 Hrs" });
    await page.clock.runFor(2000);
    expect(await callsOf(page, "clock_alert")).toEqual([{ kind: "ceiling" }]);
    await page.clock.runFor(120_000);
    expect(await callsOf(page, "clock_alert")).toHaveLength(1);
    await closeView(page);
  });

  // The tray's Size 50 % asks for 112.5 x 50 and the window shell rounds that to whole pixels; 40 %
  // is 90 x 40. The switch's words keep their least sizes, so the face grows under them rather than
  // cut them.
  test.each([
    [40, 90, "light"],
    [50, 113, "light"],
    [50, 113, "dark"],
  ] as const)("at Size %i %% the switch's two lines show whole under the cards (%i wide, %s)", async (percent, width, scheme) => {
    const page = await clock({ session_state: "() => ({ clockedIn: true, sinceMs: Date.parse('2026-03-04T18:31:00Z'), ceilingMs: 43200000 })" }, scheme);
    await page.getByRole("switch").waitFor();
    await page.evaluate((saved) => localStorage.setItem("vemlar.clockWidth", saved), String(width));
    await page.setViewportSize({ width, height: percent });
    await expect
      .poll(async () => {
        await page.clock.runFor(200);
        await followFit(page);
        return page.evaluate(() => {
          const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
          const [cards, words, face] = [box(".cards"), box(".words"), box(".face")];
          return { width: innerWidth, below: words.top >= cards.bottom, inside: words.bottom <= face.bottom && face.bottom <= innerHeight };
        });
      })
      .toEqual({ width, below: true, inside: true });
    expect(await page.getByText("0:04 Min").isVisible()).toBe(true);
    await page.screenshot({ path: `${SCREENSHOTS}/clock-size-${percent}-${scheme}.png` });
    await closeView(page);
  });
});
