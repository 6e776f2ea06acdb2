// @vitest-environment node
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callsOf, closeView, followFit, heldReply, openSite, openView, pauseClock, release, SCREENSHOTS, type Site } from "./harness";

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

const SCHEMES = ["light", "dark"] as const;
const NOW = "2026-03-05T09:05:00Z";
const OUT = "{ clockedIn: false, paused: false, pausedSinceMs: null, sinceMs: null, ceilingMs: 43200000 }";

const AGENT = {
  enrolment_status: "() => 'enrolled'",
  update_status: "() => ({ required: false, current: '0.11.0' })",
  app_info: "() => ({ version: '0.11.0', source: 'other' })",
  session_state: `() => (${OUT})`,
  auto_clock_view: "() => { throw 'not yet'; }",
  capture_blocked: "() => false",
  consent_view: "() => { throw 'not yet'; }",
  set_tray_greeting: "() => null",
};

const main = (replies: Record<string, string>, scheme: "light" | "dark" = "light") =>
  openView(site, "", { ...AGENT, ...replies }, { scheme, width: 560, height: 640, at: NOW });

async function shoot(page: Page, name: string) {
  await page.clock.runFor(100);
  await followFit(page);
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
}

const title = (page: Page) => page.locator("h1").textContent();

describe("main window states", () => {
  test("nothing shows before the first status, and a locked keyring is waited for without a press", async () => {
    const page = await main({
      enrolment_status: `() => {
        window.__asked = (window.__asked ?? 0) + 1;
        return window.__asked === 1 ? (${heldReply("first", "'locked'")})() : window.__asked <= 3 ? "locked" : "enrolled";
      }`,
    });
    await page.locator("#root").waitFor({ state: "attached" });
    await expect.poll(() => callsOf(page, "enrolment_status")).toHaveLength(1);
    expect(await page.locator("main").count()).toBe(1);
    expect(await page.locator("main").textContent()).toBe("");
    await pauseClock(page);
    await release(page, "first");
    await page.getByRole("heading", { name: "Waiting for your keychain" }).waitFor();
    for (const scheme of SCHEMES) {
      await page.emulateMedia({ colorScheme: scheme });
      await shoot(page, `main-keyring-${scheme}`);
    }
    await page.clock.runFor(10_000);
    expect(await page.locator(".face").count()).toBe(0);
    await page.clock.runFor(5000);
    await page.locator(".face").waitFor();
    expect(await callsOf(page, "enrolment_status")).toHaveLength(4);
    await closeView(page);
  });

  test.each([
    ["corrupt", "'corrupt'", null, "Your saved sign-in could not be read, so it needs setting up once more."],
    ["self", "'none'", "self", "You signed out. Sign in again with your work email when you are ready."],
    ["revoked", "'none'", "revoked", "This computer was signed out of Vemlar, by your organisation or because you signed in on two other computers. Nothing is recorded until you sign in again."],
  ])("the %s hint over the sign-in", async (name, status, signedOut, hint) => {
    for (const scheme of SCHEMES) {
      const page = await main({ enrolment_status: `() => ${status}` }, scheme);
      await page.getByRole("heading", { name: "Sign in to Vemlar" }).waitFor();
      if (signedOut)
        await page.evaluate((payload) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit("vemlar://signed-out", payload), signedOut);
      await page.getByText(hint).waitFor();
      await shoot(page, `main-hint-${name}-${scheme}`);
      await closeView(page);
    }
  });

  test.each(SCHEMES)("a required update on Linux offers the server's download (%s)", async (scheme) => {
    const page = await main(
      {
        update_status:
          "() => ({ required: true, current: '0.11.0', minimum: '0.12.0', available: false, latest: null, downloadUrl: 'https://example.test/vemlar.deb', checkedAtMs: 1, target: '0.12.0' })",
        open_update: "() => { throw 'There is no download link yet. Ask your IT team.'; }",
      },
      scheme,
    );
    await page.getByRole("button", { name: "Download the update" }).waitFor();
    expect(await page.getByText("Ask your IT team for the current version of Vemlar.").count()).toBe(0);
    await shoot(page, `main-update-download-${scheme}`);
    // The agent's refusal is shown as it words it.
    await page.getByRole("button", { name: "Download the update" }).click();
    await page.getByText("There is no download link yet. Ask your IT team.").waitFor();
    expect(await callsOf(page, "open_update")).toHaveLength(1);
    await closeView(page);
  });

  test.each([
    ["minimum", "minimum: '0.12.0'", "This copy is version 0.11.0 and your organisation now needs 0.12.0."],
    ["newer", "", "This copy is version 0.11.0 and your organisation now needs a newer version."],
  ])("a required update names %s, and its Clock out goes with the news of a clock-out elsewhere", async (name, minimum, words) => {
    for (const scheme of SCHEMES) {
      const page = await main(
        {
          update_status: `() => ({ required: true, current: '0.11.0', ${minimum} })`,
          session_state: `() => window.__out ? (${OUT}) : { ...${OUT}, clockedIn: true, sinceMs: Date.now() - 60000 }`,
        },
        scheme,
      );
      await page.getByRole("heading", { name: "Update Vemlar to continue" }).waitFor();
      expect(await page.getByText(words).count()).toBe(1);
      expect(await page.getByRole("button", { name: "Download the update" }).count()).toBe(0);
      expect(await page.getByText("Ask your IT team for the current version of Vemlar.").count()).toBe(1);
      await page.getByRole("button", { name: "Clock out" }).waitFor();
      await shoot(page, `main-update-${name}-${scheme}`);
      await pauseClock(page);
      await page.evaluate(() => {
        const w = window as unknown as { __out: boolean; __emit: (e: string, p: unknown) => void };
        w.__out = true;
        const session = { clockedIn: false, paused: false, pausedSinceMs: null, sinceMs: null, ceilingMs: 43200000 };
        w.__emit("vemlar://session", { session, cause: "auto" });
      });
      await page.clock.runFor(100);
      expect(await page.getByRole("button", { name: "Clock out" }).count()).toBe(0);
      expect(await title(page)).toBe("Update Vemlar to continue");
      await closeView(page);
    }
  });
});
