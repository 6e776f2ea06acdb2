// @vitest-environment node
import { afterAll, beforeAll, expect, test } from "vitest";
import { callsOf, openSite, SCREENSHOTS, type Site, stubBridge } from "./harness";

const HOSTILE = `<img src=x onerror="window.hacked=1">`;
const OFFER = {
  ticket: "tk-1",
  name: HOSTILE,
  org: "Acme",
  notice: { version: "7", text: "We record.\nOnly at work.", basis: "consent" },
  scopes: [{ scope: "usb_devices", label: HOSTILE }],
  computers: [{ id: "pc-1", name: "Old Mac", platform: "macos" }, { id: "pc-2", name: "Desk" }],
  computerLimit: 2,
};

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

test.each(["light", "dark"] as const)("a person enrols in %s from the address to All set", async (scheme) => {
  const context = await site.browser.newContext({ colorScheme: scheme, viewport: { width: 560, height: 720 } });
  const page = await context.newPage();
  await stubBridge(page, {
    enrolment_status: "() => 'none'",
    update_status: "() => { throw 'offline'; }",
    app_info: "() => ({ version: '0.11.0', source: 'other' })",
    enrol_start: "() => null",
    enrol_verify: `(args) => args.orgId === null
      ? { organisations: [{ orgId: "o1", name: "First" }, { orgId: "o2", name: ${JSON.stringify(HOSTILE)} }], selection: "sel" }
      : ${JSON.stringify(OFFER)}`,
    enrol_confirm: "() => null",
    set_autostart: "() => null",
    recheck_screen_permission: "() => true",
  });
  const shot = (name: string) => page.screenshot({ path: `${SCREENSHOTS}/enrol-${name}-${scheme}.png` });
  await page.goto(site.url);

  await page.getByRole("heading", { name: "Sign in to Vemlar" }).waitFor();
  await shot("email");
  await page.getByLabel("Work email").fill("  ada@example.com  ");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Check your email" }).waitFor();
  await shot("code");
  await page.getByLabel("Code").pressSequentially("12 34-56x7");
  expect(await page.getByLabel("Code").inputValue()).toBe("123456");
  await page.getByRole("button", { name: "Continue" }).click();

  await page.getByRole("heading", { name: "Which employer?" }).waitFor();
  await shot("employer");
  await page.getByRole("button", { name: "First" }).click();
  await page.getByRole("heading", { name: "Sign out one computer" }).waitFor();
  await shot("computers");
  await page.getByRole("button", { name: "Sign out Desk" }).click();
  await page.getByRole("button", { name: "Agree and continue" }).waitFor();
  await shot("consent");
  expect(await page.locator("li").first().textContent()).toBe(HOSTILE);
  await page.getByRole("button", { name: "I don’t agree to any of this — track my hours only" }).click();
  await page.getByRole("heading", { name: "All set ✓" }).waitFor();
  await shot("done");

  expect(await callsOf(page, "enrol_start")).toEqual([{ email: "ada@example.com" }]);
  expect(await callsOf(page, "enrol_verify")).toEqual([
    { email: "ada@example.com", code: "123456", orgId: null, selection: null },
    { email: "ada@example.com", code: "123456", orgId: "o1", selection: "sel" },
  ]);
  expect(await callsOf(page, "enrol_confirm")).toEqual([{ ticket: "tk-1", accepted: [], replace: "pc-2" }]);
  expect(await page.evaluate(() => [typeof (window as { hacked?: unknown }).hacked, document.images.length])).toEqual([
    "undefined",
    0,
  ]);
  await context.close();
});
