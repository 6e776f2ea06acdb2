// @vitest-environment node
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callsOf, closeView, heldReply, inBothSchemes, openSite, openView, release, SCREENSHOTS, type Site } from "./harness";

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

const SCHEMES = ["light", "dark"] as const;
const AT = Date.parse("2026-03-05T08:30:00Z");
const shoot = (page: Page, name: string) => page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });

// Headless chromium does not reliably take pictures of a viewport as low as the banner's 40
// pixels, so the banner's page is given its height inside a taller one.
const BANNER_HEIGHT = 40;
const banner = (query: string, replies: Record<string, string>, scheme: "light" | "dark", width: number) =>
  openView(site, query, replies, { scheme, width, height: 160 }).then(async (page) => {
    await page.addStyleTag({ content: `html { height: ${BANNER_HEIGHT}px; }` });
    return page;
  });
const shootBanner = (page: Page, name: string) =>
  page.screenshot({ path: `${SCREENSHOTS}/${name}.png`, clip: { x: 0, y: 0, width: page.viewportSize()!.width, height: BANNER_HEIGHT } });

/** These windows may use nothing but their one or two commands. */
async function commandsUsed(page: Page) {
  const calls = await page.evaluate(() => (window as unknown as { __calls: [string][] }).__calls.map(([command]) => command));
  return [...new Set(calls)].filter((command) => command !== "clock_zone" && command !== "set_clock_offset");
}

describe("live banner", () => {
  test.each([
    [`?view=live&by=%20Ravi%20&at=${AT}`, 480, "Viewed by Ravi since 03:30 AM", false, "view"],
    [`?view=live&by=Ravi&at=${AT}&kind=control`, 600, "Controlled by Ravi since 03:30 AM", true, "control"],
    [`?view=live&by=Ravi&at=${AT}&kind=control&rec=1`, 800, "Controlled by Ravi since 03:30 AM · Recorded", true, "recorded"],
    ["?view=live&by=Ravi&at=0&kind=control", 600, "Your screen is being viewed", true, "fallback"],
  ])("%s reads as its window shows it", async (query, width, text, stop, name) => {
    for (const scheme of SCHEMES) {
      const page = await banner(query, {}, scheme, width);
      await page.getByRole("status").filter({ hasText: text }).waitFor();
      expect(await page.getByRole("button", { name: "Stop" }).count()).toBe(Number(stop));
      await shootBanner(page, `live-${name}-${scheme}`);
      await closeView(page);
    }
  });

  test("Stop turns to Stopping…, and a failure gives it back", async () => {
    const page = await banner(`?view=live&by=Ravi&at=${AT}&kind=control`, { control_stop: heldReply("stop", "Promise.reject('not now')") }, "light", 600);
    await page.getByRole("button", { name: "Stop" }).click();
    expect(await page.getByRole("button", { name: "Stopping…" }).isDisabled()).toBe(true);
    await inBothSchemes(page, "live-stopping", (name) => shootBanner(page, name));
    await release(page, "stop");
    await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
    expect(await page.getByRole("button", { name: "Stop", exact: true }).isEnabled()).toBe(true);
    expect(await commandsUsed(page)).toEqual(["control_stop"]);
    await closeView(page);
  });
});

describe("remote-control request", () => {
  test.each(SCHEMES)("Deny has the focus, so Enter denies; a failure gives both buttons back (%s)", async (scheme) => {
    const page = await openView(
      site,
      "?view=control-ask&by=%20Ravi%20&recorded=1",
      { control_answer: heldReply("answer", "Promise.reject('gone')") },
      { scheme, width: 440, height: 330 },
    );
    const dialog = page.getByRole("alertdialog", { name: "Ravi wants to control this computer" });
    await dialog.waitFor();
    expect(await dialog.getAttribute("aria-describedby")).toBe("ask-body");
    expect(await page.getByText("This session will be recorded").isVisible()).toBe(true);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Deny");
    await shoot(page, `control-ask-${scheme}`);
    await page.keyboard.press("Enter");
    expect(await callsOf(page, "control_answer")).toEqual([{ allow: false }]);
    expect(await page.getByRole("button", { name: "Allow" }).isDisabled()).toBe(true);
    await release(page, "answer");
    await expect.poll(() => page.getByRole("button", { name: "Allow" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Deny" }).isEnabled()).toBe(true);
    expect(await commandsUsed(page)).toEqual(["control_answer"]);
    await closeView(page);
  });
});

describe("lock screen", () => {
  const lock = (replies: Record<string, string>, query = `?view=app-lock&by=Ravi&at=${AT}`) =>
    // A light system theme: the lock screen stays dark.
    openView(site, query, replies, { scheme: "light", width: 800, height: 600 });
  const field = (page: Page) => page.getByRole("textbox", { name: "Code" });
  const UNREACHABLE = "Brastel could not be reached. Check the connection and try again.";

  test.each([
    ["wrong", "() => 'wrong'", "That code is not right", ""],
    ["unreachable", "() => 'unreachable'", UNREACHABLE, ""],
    ["a failed call", "() => { throw 'bridge gone'; }", UNREACHABLE, "123456"],
  ])("%s shows its sentence and leaves the field as it should", async (name, reply, message, left) => {
    const page = await lock({ lock_unlock_code: reply });
    await expect.poll(() => field(page).evaluate((input) => input === document.activeElement)).toBe(true);
    await page.keyboard.type("12 34-5");
    expect(await page.getByRole("button", { name: "Unlock" }).isDisabled()).toBe(true);
    await page.keyboard.press("Enter");
    expect(await callsOf(page, "lock_unlock_code")).toEqual([]);
    await page.keyboard.type("67");
    expect(await field(page).inputValue()).toBe("123456");
    await page.keyboard.press("Enter");
    await page.getByRole("alert").filter({ hasText: message }).waitFor();
    expect(await callsOf(page, "lock_unlock_code")).toEqual([{ code: "123456" }]);
    expect(await field(page).inputValue()).toBe(left);
    if (name === "wrong") await shoot(page, "app-lock-wrong-dark");
    expect(await commandsUsed(page)).toEqual(["lock_unlock_code"]);
    await closeView(page);
  });

  test("a refused clock-out shows the agent's sentence, in the dark palette on a light system", async () => {
    const refusal = "Somebody is controlling this computer. Clock out when they have finished.";
    const page = await lock({ lock_clock_out: `() => { throw ${JSON.stringify(refusal)}; }` }, "?view=app-lock&mins=15");
    await page.getByText("Locked after 15 minutes unused").waitFor();
    expect(await page.getByText("Ask an admin to unlock it, or enter their code.").isVisible()).toBe(true);
    await shoot(page, "app-lock-dark");
    await page.getByRole("button", { name: "Clock out" }).click();
    await page.getByRole("alert").filter({ hasText: refusal }).waitFor();
    const colours = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return [style("main").backgroundColor, style("h1").color, style(".lock-message").color, style(".primary").backgroundColor];
    });
    expect(colours).toEqual(["rgb(20, 18, 19)", "rgb(246, 239, 237)", "rgb(255, 133, 119)", "rgb(58, 51, 50)"]);
    await closeView(page);
  });
});
