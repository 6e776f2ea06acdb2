import { expect, test } from "vitest";
import {
  autoClockNotice,
  AUTO_CLOCK_FALLBACK,
  blurSentence,
  browsersAnswered,
  clockMomentText,
  closingNote,
  type ConsentView,
  consentStepLabels,
  consentSummary,
  minutesText,
  noticeDue,
  scopeText,
  unattendedBrief,
  unattendedExplainer,
} from "./consent";
import { setShownZone } from "./time";

const KNOWN = [
  "idle_activity_level",
  "active_app_name",
  "window_title",
  "screenshots",
  "visited_url",
  "network_policy",
  "usb_devices",
  "screen_label",
];
const SCREEN = ["window_title", "screenshots", "screen_label"];

/** A view of the eight known scopes, with the named ones granted or pending. */
function viewOf(
  granted: string[],
  pending: string[] = [],
  extra: { scope: string; label: string | null }[] = [],
  more: Partial<ConsentView> = {},
): ConsentView {
  return {
    scopes: [
      ...KNOWN.map((scope) => ({
        scope,
        granted: granted.includes(scope),
        pending: pending.includes(scope),
        label: null,
        needsScreenRecording: SCREEN.includes(scope),
      })),
      ...extra.map(({ scope, label }) => ({ scope, label, granted: false, pending: true, needsScreenRecording: false })),
    ],
    appUsage: true,
    told: false,
    ...more,
  };
}

test("a view that asks for nothing, and no view at all", () => {
  expect(consentSummary(viewOf([]), "macos")).toMatchObject({
    rows: [],
    status: "none",
    headline: "Your organisation asks for nothing beyond your clock-in and clock-out.",
  });
  expect(consentSummary(null, "macos")).toMatchObject({
    status: "none",
    headline: "Checking what is allowed…",
    blocking: null,
    browser: null,
  });
});

test.each([
  {
    case: "employment, one recorded and blocking pending",
    view: viewOf(["screenshots"], ["network_policy"]),
    basis: "employment" as const,
    want: {
      headline:
        "Your employer's Vemlar package records 1 thing while you are clocked in. Blocking is separate, and yours to decide.",
      names: [{ scope: "screenshots", state: "recorded" }],
      grant: [],
      stoppable: [],
      status: "recorded",
      pending: ["network_policy"],
      blocking: { scope: "network_policy", state: "offered", canAllow: true, canWithdraw: false },
    },
  },
  {
    case: "employment taken from the view's told",
    view: viewOf(["screenshots", "usb_devices"], [], [], { told: true }),
    basis: undefined,
    want: { headline: "Your employer's Vemlar package records 2 things while you are clocked in.", status: "recorded" },
  },
  {
    case: "consent, two of three allowed",
    view: viewOf(["screenshots", "usb_devices"], ["window_title"]),
    basis: "consent" as const,
    want: {
      headline: "Your organisation is waiting for an answer on 1 thing. You have allowed 2 of 3.",
      grant: ["window_title"],
      stoppable: ["screenshots", "usb_devices"],
      status: "allow",
      offered: 1,
    },
  },
  {
    case: "consent, all answered",
    view: viewOf(["usb_devices"]),
    basis: "consent" as const,
    want: { headline: "You have allowed 1 of the 1 thing your organisation asks for.", status: "allowed" },
  },
  {
    case: "an unknown scope is newer and never granted by allowing everything",
    view: viewOf([], [], [{ scope: "keystrokes_v9", label: "Typing speed" }]),
    basis: "consent" as const,
    want: { names: [{ scope: "keystrokes_v9", state: "newer" }], grant: [], status: "allowed" },
  },
])("$case", ({ view, basis, want }) => {
  expect(consentSummary(view, "other", basis)).toMatchObject(want);
});

test.each([
  ["macos", "waiting", "waiting", "allow", true],
  ["macos", "done", "allowed", "allowed", true],
  ["other", "waiting", null, "allowed", false],
] as const)("on %s with the browsers %s, browser is %s", (platform, answer, browser, status, relevant) => {
  const summary = consentSummary(viewOf(["visited_url"]), platform, "consent", answer);
  expect([summary.browser, summary.status, summary.browserAccessRelevant]).toEqual([browser, status, relevant]);
});

test.each([
  [["screen_label"], [], true],
  [[], ["window_title"], false],
  [["usb_devices"], [], false],
])("granted %j and pending %j need screen recording: %s", (granted, pending, needs) => {
  expect(consentSummary(viewOf(granted, pending), "other").needsScreenRecording).toBe(needs);
});

test.each([
  ["screenshots", null, "Screenshots", /^A downscaled picture/],
  ["screenshots", "Their wording", "Screenshots", /^A downscaled picture/],
  ["keystrokes_v9", "Typing speed", "Typing speed", /^$/],
  ["keystrokes_v9", null, "keystrokes_v9", /^Your organisation asks for this; this version of Vemlar cannot describe it\.$/],
  ["toString", null, "toString", /cannot describe it/],
])("scope %s with label %j is titled %j", (scope, label, title, what) => {
  const text = scopeText(scope, label);
  expect(text.title).toBe(title);
  expect(text.what).toMatch(what);
});

const items = (words: string) =>
  `In screenshots, ${words} are blurred on this computer before the picture is sent, wherever they show on screen. The rest of the screen is not blurred. Nobody can un-blur them.`;

test.each([
  [["chat", "custom"], ["screenshots"], items("chat apps and anything else your organisation has listed")],
  [["custom"], ["screenshots"], items("the apps and sites your organisation has listed")],
  [["chat", "work_chat", "social"], ["screenshots"], items("chat apps, work chat and social media")],
  [[], ["screenshots"], "Your organisation does not blur screenshots of any app or site."],
  [["everything"], ["screenshots"], expect.stringMatching(/^Every screenshot is blurred whole/)],
  [["chat"], ["window_title"], ""],
  [undefined, ["screenshots"], ""],
])("blurring %j with %j granted", (blurred, granted, sentence) => {
  expect(blurSentence(viewOf(granted, [], [], { blurred }))).toEqual(sentence);
});

test.each([
  [0, false, "consent", { primaryLabel: "Continue with Vemlar attendance", showRefusal: false, showConcern: false }],
  [3, false, "employment", { primaryLabel: "I have read this — continue", showRefusal: false, showConcern: true }],
  [0, false, "employment", { primaryLabel: "Continue with Vemlar attendance", showConcern: true }],
  [2, false, "consent", { primaryLabel: "Agree and continue", showRefusal: true, showConcern: false, told: false }],
  [2, true, "consent", { primaryLabel: "Saving…", primaryEnabled: false, showRefusal: false }],
  [2, true, "employment", { primaryLabel: "Saving…", showConcern: false, told: true }],
] as const)("the consent step with %i scopes, saving %s, under %s", (count, saving, basis, labels) => {
  expect(consentStepLabels(count, saving, basis)).toMatchObject(labels);
});

test("minutes and the automatic clock-in notice", () => {
  expect([minutesText(1), minutesText(0), minutesText(45)]).toEqual(["1 minute", "0 minutes", "45 minutes"]);
  expect(autoClockNotice({ ...AUTO_CLOCK_FALLBACK, awayMins: 1 }).body[0]).toBe(
    "Your employer has switched this on. Vemlar clocks you in when you start using this computer and clocks you out when it has not been used for 1 minute.",
  );
});

test.each([
  ["2026-03-05T18:20:00Z", "2026-03-05T18:40:00Z", "11:50 PM yesterday"],
  ["2026-03-03T03:35:00Z", "2026-03-05T06:00:00Z", "09:05 AM on 3 Mar"],
  ["2026-03-05T10:00:00Z", "2026-03-05T06:00:00Z", "03:30 PM"],
  ["2026-03-07T10:00:00Z", "2026-03-05T06:00:00Z", "03:30 PM on 7 Mar"],
  ["2025-12-31T18:00:00Z", "2026-01-01T06:00:00Z", "11:30 PM yesterday"],
])("%s seen at %s in Kolkata reads %j", (at, now, text) => {
  setShownZone("Asia/Kolkata");
  expect(clockMomentText(Date.parse(at), Date.parse(now))).toBe(text);
});

test.each([
  [null, [], true, false],
  ["3", [], false, true],
  ["3", ["3"], false, false],
  ["3", ["3"], true, true],
  ["4", ["3"], false, true],
])("notice %j after opening %j, forced %s, is due: %s", (version, opened, force, due) => {
  expect(noticeDue(version, new Set(opened), force)).toBe(due);
});

test.each([
  [null, null],
  [{ allowed: false, offer: null }, null],
  [{ allowed: false, offer: { organisation: "Acme", unattended: false, recording: true } }, null],
  [{ allowed: false, offer: { organisation: "Acme", unattended: true, recording: false } }, "Allow control without asking…"],
  [{ allowed: true, offer: { organisation: "Acme", unattended: false, recording: false } }, "Always ask me first"],
  [{ allowed: true, offer: null }, "Always ask me first"],
])("unattended control %j offers the button %j", (view, button) => {
  expect(unattendedBrief(view)?.button ?? null).toBe(button);
});

test.each([
  [{ organisation: "  Acme  ", unattended: true, recording: true }, "an owner of Acme,", true],
  [{ organisation: "   ", unattended: true, recording: false }, "an owner of your employer,", false],
  [null, "an owner of your employer,", false],
])("the explainer for %j names %j and says it records: %s", (offer, owner, recorded) => {
  const { title, paragraphs } = unattendedExplainer(offer, "dpo@example.test");
  expect(title).toBe("Allow unattended control of this computer?");
  expect(paragraphs).toHaveLength(4);
  expect(paragraphs[0]).toContain(owner);
  expect(paragraphs[1]!.includes("The session is recorded and kept for 90 days. A banner")).toBe(recorded);
  expect(paragraphs[3]).toContain("then to dpo@example.test. You may");
});

test.each([
  [[], false],
  [[{ name: "Chrome", state: "granted" }, { name: "Safari", state: "denied" }], true],
  [[{ name: "Chrome", state: "granted" }, { name: "Edge", state: "unanswered" }], false],
])("browsers %j have all answered: %s", (list, answered) => {
  expect(browsersAnswered(list)).toBe(answered);
});

test("the closing note speaks of a hand-installed update, of automatic clocking, or of neither", () => {
  expect(closingNote({ ...AUTO_CLOCK_FALLBACK, on: true }, true)).toBe(
    "If you are clocked in, quitting clocks you out. Check that you are clocked in again after the update.",
  );
  expect(closingNote({ ...AUTO_CLOCK_FALLBACK, on: true, awayMins: 1 })).toContain("closed for less than 1 minute. Longer");
  expect(closingNote(null)).toBe(
    "If you are clocked in, you stay clocked in. Vemlar carries on when it opens again, and records nothing while it is closed.",
  );
});

test("browser access can be asked for on a platform that is not macOS", () => {
  const view = viewOf(["visited_url"]);
  expect(consentSummary(view, "other", undefined, "waiting").browser).toBeNull();
  expect(consentSummary(view, "other", undefined, "waiting", true)).toMatchObject({ browser: "waiting", status: "allow" });
});
