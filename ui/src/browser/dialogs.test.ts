// @vitest-environment node
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callsOf, closeView, followFit, heldReply, inBothSchemes, openSite, openView, pauseClock, release, SCREENSHOTS, type Site } from "./harness";

let site: Site;
beforeAll(async () => {
  site = await openSite();
}, 120_000);
afterAll(() => site?.close());

const SCHEMES = ["light", "dark"] as const;
const KNOWN = ["idle_activity_level", "active_app_name", "window_title", "screenshots", "visited_url", "network_policy", "usb_devices", "screen_label"];
const SCREEN = ["window_title", "screenshots", "screen_label"];

function consentView(granted: string[], pending: string[], more: object = {}) {
  return JSON.stringify({
    scopes: KNOWN.map((scope) => ({
      scope,
      granted: granted.includes(scope),
      pending: pending.includes(scope),
      label: null,
      needsScreenRecording: SCREEN.includes(scope),
    })),
    appUsage: true,
    told: false,
    ...more,
  });
}

const PERMISSIONS = {
  consent_view: `() => (${consentView(["screenshots"], [])})`,
  blocking_status: "() => { throw 'no blocking here'; }",
  auto_clock_view: "() => ({ on: true, awayMins: 30, afterShiftMins: 45, notice: false, last: null })",
  unattended_view: "() => ({ allowed: false, offer: { organisation: 'Acme', unattended: true, recording: true } })",
  change_consent: "() => { throw 'not asked for'; }",
  request_browser_access: "() => []",
};

const permissions = (replies: Record<string, string>, scheme: "light" | "dark" = "light") =>
  openView(site, "?view=permissions", { ...PERMISSIONS, ...replies }, { scheme, width: 480, height: 520 });

async function shoot(page: Page, name: string) {
  // Fitting waits for a frame, and the page's clock may be paused.
  await page.clock.runFor(100);
  await followFit(page);
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
}

/** The labels of the buttons that can be pressed now. */
const enabledButtons = (page: Page) =>
  page.locator("button:enabled").evaluateAll((all) => all.map((each) => each.textContent));

describe("privacy and permissions", () => {
  test.each(SCHEMES)("under the employment basis only Blocking offers a button (%s)", async (scheme) => {
    const page = await permissions(
      { consent_view: `() => (${consentView(["screenshots", "visited_url", "usb_devices"], ["network_policy"], { told: true, blurred: ["chat", "custom"] })})` },
      scheme,
    );
    await page.getByText("Browser access on this computer").waitFor();
    expect(await page.locator(".facts-list li .item-head > :first-child").allTextContents()).toEqual([
      "Screenshots",
      "Web addresses",
      "USB devices",
      "Automatic clock-in",
      "Clock-out after the shift",
      "Browser access on this computer",
    ]);
    expect(await page.getByText("45 minutes after your shift ends").isVisible()).toBe(true);
    await shoot(page, `permissions-employment-${scheme}`);
    // Linux asks the browsers too, so the one button under the list is theirs.
    expect(await enabledButtons(page)).toEqual([
      "Allow",
      "Blocking on this computer",
      "Allow control without asking…",
      "Done",
    ]);
    await page.evaluate(() => localStorage.setItem("vemlar.browsers.asked", "1"));
    await page.reload();
    await page.getByText("Recorded while you are clocked in").waitFor();
    await page.getByRole("button", { name: "Blocking on this computer" }).click();
    expect(await enabledButtons(page)).toEqual(["Allow blocking", "Allow control without asking…", "Done"]);
    await shoot(page, `permissions-blocking-offered-${scheme}`);
    await closeView(page);
  });

  test("a blocking row alone gives the headline and the Blocking link", async () => {
    const page = await permissions({
      consent_view: `() => (${consentView([], ["network_policy"])})`,
      auto_clock_view: "() => { throw 'off'; }",
      unattended_view: "() => ({ allowed: false, offer: null })",
    });
    await page.getByText("Your organisation is waiting for an answer on 1 thing. You have allowed 0 of 1.").waitFor();
    expect(await page.locator(".facts-list").count()).toBe(0);
    expect(await enabledButtons(page)).toEqual(["Blocking on this computer", "Done"]);
    await inBothSchemes(page, "permissions-blocking-alone", (name) => shoot(page, name));
    await closeView(page);
  });

  test.each(SCHEMES)("a certificate to renew shows its date, and a save shows where it went (%s)", async (scheme) => {
    const page = await permissions(
      {
        consent_view: `() => (${consentView(["network_policy"], [])})`,
        blocking_status: `() => ({ available: true, granted: true, pacUrl: "http://127.0.0.1:47123/proxy.pac", pacMoved: true,
          certificatePath: "/home/ada/old.cer", certificateExpires: "2027-01-31", certificateRenew: true, certificateMade: true })`,
        export_certificate: "() => '/home/ada/Downloads/Vemlar certificate.cer'",
      },
      scheme,
    );
    await page.getByRole("button", { name: "Blocking on this computer" }).click();
    await page.getByText("Your certificate expires on 2027-01-31.").waitFor();
    expect(await page.getByText("Saved to /home/ada/old.cer. Open it from there.").isVisible()).toBe(true);
    expect(await page.getByText("This address is new.").isVisible()).toBe(true);
    await page.getByRole("button", { name: "Save the new certificate" }).click();
    await page.getByText("Saved to /home/ada/Downloads/Vemlar certificate.cer. Open it from there.").waitFor();
    expect(await page.getByRole("button", { name: "Stop applying these rules" }).isEnabled()).toBe(true);
    await shoot(page, `permissions-certificate-${scheme}`);
    await closeView(page);
  });

  test.each(SCHEMES)("the explainer stays open when the agent refuses unattended control (%s)", async (scheme) => {
    const refusal = "Somebody is controlling this computer. Try again when they have finished.";
    const page = await permissions({ set_unattended: `() => { throw ${JSON.stringify(refusal)}; }` }, scheme);
    await page.getByRole("button", { name: "Allow control without asking…" }).click();
    await page.getByRole("heading", { name: "Allow unattended control of this computer?" }).waitFor();
    expect(await page.getByText("an owner of Acme,").isVisible()).toBe(true);
    expect(await page.getByText("The session is recorded and kept for 90 days.").isVisible()).toBe(true);
    await shoot(page, `permissions-explainer-${scheme}`);
    await page.getByRole("button", { name: "Allow unattended control" }).click();
    await page.getByRole("alert").filter({ hasText: refusal }).waitFor();
    expect(await page.getByRole("heading", { name: "Allow unattended control of this computer?" }).isVisible()).toBe(true);
    expect(await callsOf(page, "set_unattended")).toEqual([{ on: true }]);
    await page.getByRole("button", { name: "Not now" }).click();
    await page.getByRole("heading", { name: "Remote control" }).waitFor();
    await closeView(page);
  });

  test("one action runs at a time, and the dialog closes when the agent signs out", async () => {
    const page = await permissions({
      consent_view: `() => (${consentView(["screenshots"], ["usb_devices"])})`,
      change_consent: heldReply("change", consentView(["screenshots", "usb_devices"], [])),
      unattended_view: "() => ({ allowed: true, offer: null })",
    });
    await page.getByRole("button", { name: "Stop recording something" }).click();
    await page.getByRole("button", { name: "Allow", exact: true }).click();
    await page.getByRole("button", { name: "Saving" }).waitFor();
    expect(await enabledButtons(page)).toEqual(["Done"]);
    await release(page, "change");
    await page.locator("p.hint", { hasText: /^Allowed$/ }).waitFor();
    expect(await callsOf(page, "change_consent")).toEqual([{ grant: ["usb_devices"], withdraw: [] }]);
    expect(await enabledButtons(page)).toEqual(["Stop recording this", "Stop recording this", "Always ask me first", "Done"]);

    await page.evaluate(() => (window as unknown as { __emit: (event: string) => void }).__emit("vemlar://signed-out"));
    await expect.poll(() => callsOf(page, "window:close")).toHaveLength(1);
    await closeView(page);
  });
});

describe("monitoring notice", () => {
  const NOTICE = `{ version: "7", edition: "3", effective: "2025-04-07", whatsNew: ["Screen labels are new."], text: "We record.\\nOnly at work." }`;

  test.each(SCHEMES)("a double press sends one acknowledgement, and Later waits for it (%s)", async (scheme) => {
    const page = await openView(
      site,
      "?view=notice",
      { notice_view: `() => (${NOTICE})`, acknowledge_notice: heldReply("ack") },
      { scheme, width: 500, height: 540 },
    );
    await page.getByText("HalvoIT standard notice, edition 3 · from 7 Apr 2025").waitFor();
    await page.getByRole("button", { name: "Read the whole notice" }).click();
    expect(await page.locator(".notice-text").textContent()).toBe("We record.\nOnly at work.");
    await shoot(page, `notice-${scheme}`);
    await page.getByRole("button", { name: "I have read this" }).dblclick();
    await page.getByRole("button", { name: "Recording that" }).waitFor();
    expect(await page.getByRole("button", { name: "Later" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    expect(await callsOf(page, "window:close")).toEqual([]);
    expect(await callsOf(page, "acknowledge_notice")).toEqual([{ version: "7" }]);
    await release(page, "ack");
    await expect.poll(() => callsOf(page, "window:close")).toHaveLength(1);
    await closeView(page);
  });

  test("a notice that cannot be loaded says so and cannot be acknowledged", async () => {
    const page = await openView(
      site,
      "?view=notice",
      { notice_view: "() => { throw 'The server did not send the notice. Try again in a moment.'; }" },
      { width: 500, height: 540 },
    );
    await page.getByRole("alert").filter({ hasText: "The server did not send the notice. Try again in a moment." }).waitFor();
    expect(await page.getByRole("button", { name: "I have read this" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Read the whole notice" }).count()).toBe(0);
    await page.getByRole("button", { name: "Later" }).click();
    expect(await callsOf(page, "window:close")).toHaveLength(1);
    await inBothSchemes(page, "notice-failed", (name) => shoot(page, name));
    await closeView(page);
  });
});

describe("update", () => {
  const update = (requirement: string, more: Record<string, string> = {}, scheme: "light" | "dark" = "light") =>
    openView(
      site,
      "?view=update",
      {
        app_info: "() => ({ version: '0.11.0', source: 'other' })",
        auto_clock_view: "() => ({ on: true, awayMins: 1, afterShiftMins: null, notice: false, last: null })",
        update_status: `() => (${requirement})`,
        ...more,
      },
      { scheme, width: 440, height: 360 },
    );

  test.each(SCHEMES)("a pending update without a way to download it says whom to ask (%s)", async (scheme) => {
    const page = await update("{ required: true, current: '0.11.0', minimum: '0.12.0', available: false, checkedAtMs: 1 }", {}, scheme);
    await page.getByText("Ask your IT team for the current version of Vemlar.").waitFor();
    expect(await page.locator(".facts").innerText()).toBe("You have\n0.11.0\nYour organisation needs\n0.12.0");
    expect(await page.getByText("you stay clocked in while Vemlar is closed for less than 1 minute.").isVisible()).toBe(true);
    expect(await page.locator("button").allTextContents()).toEqual(["Not now"]);
    await shoot(page, `update-pending-${scheme}`);
    await closeView(page);
  });

  test.each(SCHEMES)("up to date offers Done and Check now, and shows a failed check's sentence (%s)", async (scheme) => {
    const page = await update(
      `{ required: false, available: false, current: '0.11.0', checkedAtMs: Date.now() - 61 * 60000 }`,
      { check_update_now: "() => { throw 'Could not reach the server. Check your connection and try again.'; }" },
      scheme,
    );
    await page.getByText("Up to date. Checked 1 hour ago.").waitFor();
    expect(await page.locator("button").allTextContents()).toEqual(["Done", "Check now"]);
    await page.getByRole("button", { name: "Check now" }).click();
    await page.getByRole("alert").filter({ hasText: "Could not reach the server. Check your connection and try again." }).waitFor();
    await shoot(page, `update-current-${scheme}`);
    await closeView(page);
  });

  test.each(SCHEMES)("a download build lists the steps and offers to quit and download (%s)", async (scheme) => {
    const page = await update(
      "{ required: false, available: true, current: '0.11.0', latest: '0.12.0', downloadUrl: 'https://example.test/v', checkedAtMs: 1 }",
      {
        app_info: "() => ({ version: '0.11.0', source: 'macos' })",
        open_update: "() => { throw 'There is no download link yet. Ask your IT team.'; }",
        quit_request: "() => null",
      },
      scheme,
    );
    await page.getByText("Drag Vemlar to Applications and choose Replace.").waitFor();
    expect(await page.locator("ol li").count()).toBe(5);
    expect(await page.locator(".facts").innerText()).toBe("You have\n0.11.0\nAvailable\n0.12.0\nInstalled from\nBrastel download");
    expect(await page.getByText("If you are clocked in, quitting clocks you out.").count()).toBe(1);
    expect(await page.locator("button").allTextContents()).toEqual(["Not now", "Quit Vemlar", "Download update"]);
    await page.getByRole("button", { name: "Download update" }).click();
    await page.getByRole("alert").filter({ hasText: "There is no download link yet. Ask your IT team." }).waitFor();
    await page.getByRole("button", { name: "Quit Vemlar" }).click();
    expect(await callsOf(page, "quit_request")).toHaveLength(1);
    await shoot(page, `update-download-${scheme}`);
    await closeView(page);
  });

  test.each(SCHEMES)("on Linux a download opens the server's address, without the macOS steps (%s)", async (scheme) => {
    // As the agent answers: every field it has no value for is null.
    const page = await update(
      "{ required: true, current: '0.11.0', minimum: '0.12.0', available: false, latest: null, downloadUrl: 'https://example.test/vemlar.deb', checkedAtMs: null, target: '0.12.0' }",
      { open_update: "() => null", quit_request: "() => null" },
      scheme,
    );
    await page.getByRole("button", { name: "Download update" }).waitFor();
    expect(await page.locator("ol li").count()).toBe(0);
    expect(await page.getByText("Ask your IT team").count()).toBe(0);
    expect(await page.getByText("If you are clocked in, quitting clocks you out.").count()).toBe(1);
    expect(await page.locator("button").allTextContents()).toEqual(["Not now", "Quit Vemlar", "Download update"]);
    await page.getByRole("button", { name: "Download update" }).click();
    await expect.poll(() => callsOf(page, "open_update")).toHaveLength(1);
    expect(await page.getByRole("alert").count()).toBe(0);
    await shoot(page, `update-download-linux-${scheme}`);
    await closeView(page);
  });

  test("the requirement is read again every minute", async () => {
    const page = await update("{ required: false, available: false, current: '0.11.0', checkedAtMs: 0 }");
    await page.getByRole("button", { name: "Check now" }).waitFor();
    await pauseClock(page);
    const before = (await callsOf(page, "update_status")).length;
    await page.clock.runFor(60_000);
    expect(await callsOf(page, "update_status")).toHaveLength(before + 1);
    await closeView(page);
  });
});

describe("Escape", () => {
  const dialogs: [string, Record<string, string>, string][] = [
    ["permissions", PERMISSIONS, "Done"],
    ["update", { app_info: "() => null", update_status: "() => ({ required: false, available: false, current: '0.11.0', checkedAtMs: 0 })" }, "Done"],
    ["notice", { notice_view: "() => ({ version: '3', edition: null, effective: null, whatsNew: [], text: 'T' })" }, "Later"],
    ["sign-out", { blocking_status: "() => null" }, "Cancel"],
    ["quit", {}, "Keep running"],
  ];
  test.each(dialogs)("closes the %s dialog without a command", async (view, replies, shown) => {
    const page = await openView(site, `?view=${view}`, replies, { width: 440, height: 400 });
    await page.getByRole("button", { name: shown }).waitFor();
    const before = (await page.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls.length));
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "window:close")).toHaveLength(1);
    const after = await page.evaluate(() => (window as unknown as { __calls: [string][] }).__calls.map(([c]) => c));
    expect(after.slice(before).filter((command) => !command.startsWith("window:"))).toEqual([]);
    await closeView(page);
  });
});

describe("sign-out and quit", () => {
  test.each(SCHEMES)("records left unsent are warned about, and sending holds every button (%s)", async (scheme) => {
    const page = await openView(
      site,
      "?view=sign-out",
      {
        blocking_status: "() => ({ available: true, granted: true, certificateMade: true })",
        sign_out: heldReply("sign-out", "{ signedOut: false, unsent: 3 }"),
      },
      { scheme, width: 420, height: 260 },
    );
    await page.getByText("If you installed Vemlar's certificate").waitFor();
    // Said to a person who may well be clocked in: what signing out will do.
    expect(await page.locator(".hint").innerText()).toBe(
      "You will be clocked out, anything not yet sent goes first, and nothing more is recorded.",
    );
    await shoot(page, `sign-out-${scheme}`);
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sending, then signing out" }).waitFor();
    expect(await enabledButtons(page)).toEqual([]);
    await page.keyboard.press("Escape");
    expect(await callsOf(page, "window:close")).toEqual([]);
    await release(page, "sign-out");
    await page.getByText("3 items (screenshots or activity) could not be sent yet.").waitFor();
    expect(await enabledButtons(page)).toEqual(["Cancel", "Sign out anyway", "Try again"]);
    await shoot(page, `sign-out-unsent-${scheme}`);
    await page.evaluate(() => (window as unknown as { __held: Record<string, unknown> }).__held = {});
    await page.getByRole("button", { name: "Sign out anyway" }).click();
    expect(await callsOf(page, "sign_out")).toEqual([{ discard: false }, { discard: true }]);
    await closeView(page);
  });

  test("a sign-out that the agent answers as done closes the dialog, with or without its event", async () => {
    const page = await openView(
      site,
      "?view=sign-out",
      { blocking_status: "() => null", sign_out: "() => ({ signedOut: true, unsent: 0 })" },
      { width: 420, height: 260 },
    );
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => callsOf(page, "window:close")).toHaveLength(1);
    expect(await callsOf(page, "sign_out")).toEqual([{ discard: false }]);
    await closeView(page);
  });

  test.each(SCHEMES)("Escape does nothing while clocking out, and Keep running hides the clock (%s)", async (scheme) => {
    const page = await openView(
      site,
      "?view=quit",
      { clock_out_and_quit: heldReply("quit", "Promise.reject('Somebody is controlling this computer.')"), set_clock_visible: "() => null" },
      { scheme, width: 400, height: 300 },
    );
    await page.getByRole("heading", { name: "You’re still clocked in" }).waitFor();
    await shoot(page, `quit-${scheme}`);
    await page.getByRole("button", { name: "Clock out & quit" }).click();
    await page.getByRole("button", { name: "Clocking out…" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await callsOf(page, "window:close")).toEqual([]);
    expect(await page.getByRole("button", { name: "Close" }).isDisabled()).toBe(true);
    await release(page, "quit");
    await page.getByRole("alert").filter({ hasText: "Somebody is controlling this computer." }).waitFor();
    await page.getByRole("button", { name: "Keep running" }).click();
    await expect.poll(() => callsOf(page, "window:close")).toHaveLength(1);
    expect(await callsOf(page, "set_clock_visible")).toEqual([{ visible: false }]);
    await closeView(page);
  });
});
