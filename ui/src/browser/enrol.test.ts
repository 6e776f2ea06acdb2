// @vitest-environment node
import { afterAll, beforeAll, expect, test } from "vitest";
import { callsOf, followFit, inBothSchemes, openSite, SCREENSHOTS, type Site, stubBridge } from "./harness";

const HOSTILE = `<img src=x onerror="window.hacked=1">`;

// The agent's own forms of its enrol_verify answers: every field it did not receive is null.
const NOTICE = {
  version: "7",
  text: "We record.\nOnly at work.",
  retentionDays: null,
  platformDays: null,
  basis: "consent",
  read: null,
  edition: null,
  effective: null,
  whatsNew: [],
};
const computer = (id: string, name: string | null, platform: string | null = null) => ({
  id,
  name,
  platform,
  lastUsedAt: null,
});
const OFFER = {
  ticket: "tk-1",
  name: HOSTILE,
  org: "Acme",
  notice: NOTICE,
  scopes: [{ scope: "usb_devices", label: HOSTILE }],
  computers: [computer("pc-1", "Old Mac", "macos"), computer("pc-2", "Desk")],
  computerLimit: 2,
};
const CHOICE = {
  person: { name: "Ada" },
  organisations: [
    { orgId: 11, name: "First" },
    { orgId: 12, name: HOSTILE },
  ],
  selection: "sel",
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
    enrol_verify: `(args) => args.orgId === null ? ${JSON.stringify(CHOICE)} : ${JSON.stringify(OFFER)}`,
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
    { email: "ada@example.com", code: "123456", orgId: 11, selection: "sel" },
  ]);
  expect(await callsOf(page, "enrol_confirm")).toEqual([{ ticket: "tk-1", accepted: [], replace: "pc-2" }]);
  expect(await page.evaluate(() => [typeof (window as { hacked?: unknown }).hacked, document.images.length])).toEqual([
    "undefined",
    0,
  ]);
  await context.close();
});

test("the keyboard alone takes a person from the address to Restart now", async () => {
  const context = await site.browser.newContext({ viewport: { width: 560, height: 720 } });
  const page = await context.newPage();
  await stubBridge(page, {
    enrolment_status: "() => 'none'",
    update_status: "() => { throw 'offline'; }",
    app_info: "() => null",
    enrol_start: "() => null",
    enrol_verify: `(args) => args.orgId === null ? ${JSON.stringify(CHOICE)} : ${JSON.stringify(OFFER)}`,
    enrol_confirm: "() => null",
    set_autostart: "() => null",
    recheck_screen_permission: "() => true",
    restart_agent: "() => null",
  });
  await page.goto(site.url);
  const focused = () => page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return element instanceof HTMLInputElement ? `field ${element.labels?.[0]?.textContent}` : `button ${element?.textContent}`;
  });
  const steps: [string, string, (() => Promise<void>) | null][] = [
    ["Sign in to Vemlar", "field Work email", () => page.keyboard.type("ada@example.com")],
    ["Check your email", "field Code", () => page.keyboard.type("123456")],
    ["Which employer?", "button First", null],
    ["Sign out one computer", "button Sign out", null],
    [`Hello, ${HOSTILE}`, "button Agree and continue", null],
    ["All set ✓", "button Restart now", null],
  ];
  for (const [heading, wanted, typing] of steps) {
    await page.getByRole("heading", { name: heading }).waitFor();
    await expect.poll(focused).toBe(wanted);
    await typing?.();
    await page.keyboard.press("Enter");
  }
  await expect.poll(() => callsOf(page, "restart_agent")).toHaveLength(1);
  expect(await callsOf(page, "enrol_confirm")).toEqual([{ ticket: "tk-1", accepted: ["usb_devices"], replace: "pc-1" }]);
  await context.close();
});

const START = {
  enrolment_status: "() => 'none'",
  update_status: "() => { throw 'offline'; }",
  app_info: "() => ({ version: '0.11.0', source: 'other' })",
  enrol_start: "() => null",
  enrol_confirm: "() => null",
};

async function toOffer(offer: object, scheme: "light" | "dark" = "light") {
  const context = await site.browser.newContext({ colorScheme: scheme, viewport: { width: 560, height: 720 } });
  const page = await context.newPage();
  await stubBridge(page, { ...START, enrol_verify: `() => (${JSON.stringify(offer)})` });
  await page.goto(site.url);
  await page.getByLabel("Work email").fill("ada@example.com");
  await page.keyboard.press("Enter");
  await page.getByLabel("Code").fill("123456");
  await page.getByRole("button", { name: "Continue" }).click();
  return page;
}

const footerButtons = (page: import("playwright-core").Page) => page.locator(".footer button").allTextContents();

test.each([
  ["consent", 1, ["Agree and continue", "I don’t agree to any of this — track my hours only"]],
  ["consent", 0, ["Continue with Vemlar attendance"]],
  ["employment", 1, ["I have read this — continue", "I have a concern about this"]],
  ["employment", 0, ["Continue with Vemlar attendance", "I have a concern about this"]],
])("the %s basis with %i scopes offers %j", async (basis, count, buttons) => {
  for (const scheme of ["light", "dark"] as const) {
    const page = await toOffer(
      { ...OFFER, name: "Ada", notice: { ...OFFER.notice, basis }, scopes: OFFER.scopes.slice(0, count), computers: [], computerLimit: 3 },
      scheme,
    );
    await page.locator(".footer").waitFor();
    expect(await footerButtons(page)).toEqual(buttons);
    if (basis === "employment") {
      await page.getByRole("button", { name: "I have a concern about this" }).click();
      await page.getByText("dpo@halvoit.com").waitFor();
      expect(await page.getByText("grievance@halvoit.com").count()).toBe(1);
      expect(await footerButtons(page)).toContain("Hide this");
    }
    await page.screenshot({ path: `${SCREENSHOTS}/enrol-basis-${basis}-${count}-${scheme}.png` });
    await page.context().close();
  }
});

test.each([
  [2, "Agree and continue"],
  [3, "Sign out one computer"],
])("with %i computers signed in against a limit of 3 the next step is %j", async (signedIn, next) => {
  const computers = [1, 2, 3].slice(0, signedIn).map((n) => computer(`pc-${n}`, `Desk ${n}`));
  const page = await toOffer({ ...OFFER, name: "Ada", computers, computerLimit: 3 });
  await page.getByRole(next === "Agree and continue" ? "button" : "heading", { name: next }).waitFor();
  if (signedIn === 3) {
    expect(
      await page.getByText("You are signed in to Vemlar on 3 computers, and one person can use it on 3 at a time.").count(),
    ).toBe(1);
    await inBothSchemes(page, "enrol-limit-3", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));
  }
  await page.context().close();
});

test.each([
  [null, null, null],
  [30, null, "Your employer can see this for 30 days. HalvoIT then keeps a sealed copy for a limited period before destroying it."],
  [30, 90, "Your employer can see this for 30 days. HalvoIT then keeps a sealed copy, shown on no screen, until 90 days after capture — then it is destroyed."],
])("a notice kept for %j days, and %j by the platform, shows %j", async (retentionDays, platformDays, paragraph) => {
  const page = await toOffer({ ...OFFER, name: "Ada", notice: { ...NOTICE, retentionDays, platformDays }, computers: [] });
  await page.getByRole("button", { name: "Agree and continue" }).waitFor();
  const fine = await page.locator("p.fine").allTextContents();
  expect(fine.filter((text) => text.includes("days"))).toEqual(paragraph === null ? [] : [paragraph]);
  expect(await page.getByText("null").count()).toBe(0);
  if (retentionDays === null) {
    await inBothSchemes(page, "enrol-consent-no-retention", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));
  }
  await page.context().close();
});

test("the window grows with a step's error line and with a new hint, not only with the step", async () => {
  const context = await site.browser.newContext({ viewport: { width: 400, height: 300 } });
  const page = await context.newPage();
  await stubBridge(page, {
    ...START,
    enrolment_status: "() => window.__status ?? 'none'",
    enrol_verify: "() => { throw 'That code is not right. Check it and try again, or ask for a new one.'; }",
  });
  await page.goto(site.url);
  // What the window shell does with each size asked for, and what the page then shows.
  const settled = async () => {
    let asked = 0;
    await expect
      .poll(async () => {
        const now = (await callsOf(page, "window:set_size")).length;
        const same = now === asked;
        asked = now;
        await followFit(page);
        return same && now > 0;
      }, { interval: 200, timeout: 20_000 })
      .toBe(true);
    return page.evaluate(() => {
      const root = document.querySelector(".enroll")!.parentElement!;
      return { height: innerHeight, scrolls: root.scrollHeight > root.clientHeight };
    });
  };
  await page.getByLabel("Work email").fill("ada@example.com");
  await page.keyboard.press("Enter");
  await page.getByLabel("Code").fill("123456");
  const before = await settled();
  await page.keyboard.press("Enter");
  await page.getByRole("alert").waitFor();
  const after = await settled();
  expect(after.height).toBeGreaterThan(before.height);
  expect(after.scrolls).toBe(false);
  await inBothSchemes(page, "enrol-code-wrong", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));

  await page.getByRole("button", { name: "Change email" }).click();
  await page.getByRole("heading", { name: "Sign in to Vemlar" }).waitFor();
  const email = await settled();
  await page.evaluate(() => {
    (window as unknown as { __status: string }).__status = "none";
    (window as unknown as { __emit: (event: string, payload: string) => void }).__emit("vemlar://signed-out", "revoked");
  });
  await page.getByText("This computer was signed out of Vemlar").waitFor();
  const revoked = await settled();
  expect(revoked.scrolls).toBe(false);
  expect(revoked.height).toBeGreaterThanOrEqual(email.height);
  await inBothSchemes(page, "enrol-revoked", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));
  await context.close();
});

test("the agent's error sentences are shown as they are", async () => {
  const context = await site.browser.newContext({ viewport: { width: 560, height: 720 } });
  const page = await context.newPage();
  await stubBridge(page, {
    ...START,
    enrol_start: "() => { if (!window.__sent) { window.__sent = true; throw 'No organisation uses Vemlar with that address.'; } }",
    enrol_verify: "() => { throw 'That code has expired. Ask for a new one.'; }",
  });
  await page.goto(site.url);
  await page.getByLabel("Work email").fill("ada@example.com");
  await page.keyboard.press("Enter");
  await page.getByRole("alert").filter({ hasText: "No organisation uses Vemlar with that address." }).waitFor();
  await inBothSchemes(page, "enrol-email-error", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));
  await page.keyboard.press("Enter");
  await page.getByLabel("Code").fill("123456");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("alert").filter({ hasText: "That code has expired. Ask for a new one." }).waitFor();
  await inBothSchemes(page, "enrol-code-error", (name) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` }));
  await context.close();
});
