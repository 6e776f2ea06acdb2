// @vitest-environment node
import { afterAll, beforeAll, expect, test } from "vitest";
import { callsOf, inBothSchemes, openSite, SCREENSHOTS, type Site, stubBridge } from "./harness";

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

const ENROLLED = {
  enrolment_status: "() => 'enrolled'",
  update_status: "() => ({ required: false, current: '0.11.0' })",
  app_info: "() => ({ version: '0.11.0', source: 'other' })",
  clock_zone: "() => 'Asia/Kolkata'",
  set_clock_offset: "() => null",
  session_state: "() => ({ clockedIn: false, sinceMs: null, ceilingMs: 43200000 })",
  auto_clock_view: "() => { throw 'not yet'; }",
  capture_blocked: "() => false",
  consent_view: "() => { throw 'not yet'; }",
  set_tray_greeting: "() => null",
  clock_in: "() => ({ clockedIn: true, sinceMs: Date.now(), ceilingMs: 43200000 })",
};

test.each(["light", "dark"] as const)("the clock face in %s reads the organisation's time and clocks in once", async (scheme) => {
  const context = await site.browser.newContext({ colorScheme: scheme, viewport: { width: 225, height: 100 } });
  const page = await context.newPage();
  await page.clock.install({ time: new Date("2026-03-05T07:37:10Z") });
  await stubBridge(page, ENROLLED);
  await page.goto(`${site.url}`);
  const cards = page.locator(".card");
  await page.getByRole("switch").waitFor();
  await page.clock.runFor(1000);
  expect(await cards.evaluateAll((all) => all.map((card) => card.getAttribute("data-digit")).join(""))).toBe("0107");
  expect(await page.getByRole("img", { name: /PM/ }).getAttribute("aria-label")).toBe("01:07 PM IST");
  await page.screenshot({ path: `${SCREENSHOTS}/clock-out-${scheme}.png` });

  await page.getByRole("switch").dblclick();
  await page.clock.runFor(1000);
  expect(await callsOf(page, "clock_in")).toHaveLength(1);
  expect(await page.getByRole("switch").getAttribute("aria-checked")).toBe("true");
  await page.screenshot({ path: `${SCREENSHOTS}/clock-in-${scheme}.png` });
  await context.close();
});

test.each(["light", "dark"] as const)("the tray panel in %s fits its window and answers Escape", async (scheme) => {
  const context = await site.browser.newContext({ colorScheme: scheme, viewport: { width: 264, height: 600 } });
  const page = await context.newPage();
  await stubBridge(page, {
    my_day: "() => ({ workedSeconds: 7260, idleSeconds: 300, offlinePendingSeconds: 600 })",
    tray_view: "() => ({ hello: 'Hello, Ada', current: '0.11.0', available: '0.12.0', clockVisible: true, scale: 100, scales: [40, 100, 250] })",
    enrolment_status: "() => 'enrolled'",
    away_view: "() => ({ startMs: Date.now() - 1800000, endMs: Date.now() - 300000, minutes: 25, meetingFirst: true })",
    capture_blocked: "() => false",
    session_state: "() => ({ clockedIn: true, sinceMs: Date.now() - 7260000, ceilingMs: 43200000 })",
    link_status: "() => ({ lastOkMs: Date.now() - 3600000, paused: false, waiting: 123456, offlineDays: 7 })",
    last_lock: "() => null",
    tray_fit: "() => null",
    close_tray_panel: "() => null",
  });
  await page.goto(`${site.url}?view=tray`);
  await page.getByText("Offline · recording continues for up to 7 days · 1,23,456 waiting to send").waitFor();
  await page.screenshot({ path: `${SCREENSHOTS}/tray-${scheme}.png` });
  const height = await page.locator("nav").evaluate((nav) => Math.ceil(nav.getBoundingClientRect().height));
  await expect.poll(async () => (await callsOf(page, "tray_fit")).at(-1)).toEqual({ height });
  await page.keyboard.press("Escape");
  expect(await callsOf(page, "close_tray_panel")).toHaveLength(1);
  await context.close();
});

test("a tray panel offers signing out, the permissions and the size only to an enrolled computer", async () => {
  const context = await site.browser.newContext({ viewport: { width: 264, height: 600 } });
  const page = await context.newPage();
  await stubBridge(page, {
    enrolment_status: "() => window.__status ?? 'none'",
    my_day: "() => { throw 'Not signed in.'; }",
    // The sign-in window is 560 wide, which reads as the largest size.
    tray_view: "() => ({ hello: null, current: '0.11.0', available: null, clockVisible: true, scale: 250, scales: [40, 50, 60, 80, 100, 125, 150, 200, 250] })",
    away_view: "() => null",
    capture_blocked: "() => false",
    session_state: "() => ({ clockedIn: false, paused: false, pausedSinceMs: null, sinceMs: null, ceilingMs: 43200000 })",
    auto_clock_view: "() => ({ on: false, awayMins: 60, afterShiftMins: null, notice: false, last: null })",
    link_status: "() => ({ lastOkMs: null, paused: false, waiting: 0, offlineDays: 7 })",
    last_lock: "() => null",
    tray_fit: "() => null",
  });
  await page.goto(`${site.url}?view=tray`);
  await page.getByText("Version 0.11.0").waitFor();
  const rows = () => page.locator("nav button.row, nav .row").allTextContents();
  await expect.poll(() => callsOf(page, "enrolment_status")).toHaveLength(1);
  expect(await rows()).toEqual(["Quit Vemlar"]);
  expect(await page.getByText("Size").count()).toBe(0);
  await inBothSchemes(page, "tray-not-enrolled", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));

  await page.evaluate(() => {
    (window as unknown as { __status: string }).__status = "enrolled";
    (window as unknown as { __emit: (event: string) => void }).__emit("vemlar://tray-open");
  });
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  expect(await rows()).toEqual(["Privacy and permissions", "Sign out", "Size−250%+", "Quit Vemlar"]);
  await context.close();
});

test("the tray's quick answers and size steps, each state pictured", async () => {
  const context = await site.browser.newContext({ viewport: { width: 264, height: 600 } });
  const page = await context.newPage();
  await stubBridge(page, {
    my_day: "() => ({ workedSeconds: 7260, idleSeconds: 300 })",
    tray_view: "() => ({ hello: 'Hello, Ada', current: '0.11.0', clockVisible: false, scale: 100, scales: [40, 100, 250] })",
    enrolment_status: "() => 'enrolled'",
    away_view: "() => ({ startMs: Date.now() - 1800000, endMs: Date.now() - 300000, minutes: 25, meetingFirst: false })",
    capture_blocked: "() => false",
    session_state: "() => ({ clockedIn: true, sinceMs: Date.now() - 7260000, ceilingMs: 43200000 })",
    link_status: "() => ({ lastOkMs: Date.now(), paused: false, waiting: 0, offlineDays: 7 })",
    last_lock: "() => null",
    tray_fit: "() => null",
    set_clock_scale: "() => null",
    away_answer: "(args) => args.kind === 'call' ? Promise.reject('offline') : { result: 'closed' }",
  });
  await page.goto(`${site.url}?view=tray`);
  const answers = page.locator(".answers button");
  await answers.first().waitFor();
  expect(await answers.allTextContents()).toEqual(["Call", "Meeting", "Not work"]);
  const shoot = (name: string) => inBothSchemes(page, name, (each) => page.screenshot({ path: `${SCREENSHOTS}/${each}.png` }));
  await shoot("tray-away");

  await page.getByRole("button", { name: "Call" }).click();
  await page.getByText("Couldn't reach Brastel").waitFor();
  expect(await answers.count()).toBe(3);
  await shoot("tray-away-unreachable");
  await page.getByRole("button", { name: "Not work" }).click();
  await page.getByText("Left as away").waitFor();
  expect(await answers.count()).toBe(0);
  await shoot("tray-away-left");

  await page.getByRole("button", { name: "Larger" }).click();
  await page.getByText("250%").waitFor();
  expect(await page.getByRole("button", { name: "Larger" }).isDisabled()).toBe(true);
  expect(await page.getByRole("button", { name: "Hide Vemlar" }).count()).toBe(1);
  expect(await callsOf(page, "set_clock_scale")).toEqual([{ percent: 250 }]);
  await context.close();
});
