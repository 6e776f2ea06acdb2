// What the windows say about consent scopes, as pure functions of the agent's replies.

import { timeOfDay, timeParts } from "./time";

export interface ScopeRow {
  scope: string;
  granted: boolean;
  pending: boolean;
  label: string | null;
  needsScreenRecording: boolean;
}

/** The reply of `consent_view`, `change_consent` and `acknowledge_notice`. */
export interface ConsentView {
  scopes: ScopeRow[];
  appUsage: boolean;
  told: boolean;
  blurred?: string[];
  noticeUnread?: string | null;
}

export interface ScopeText {
  title: string;
  what: string;
  not: string;
  stop?: string;
}

export const SCOPE_TEXTS: Readonly<Record<string, ScopeText>> = {
  idle_activity_level: {
    title: "Activity level",
    what: "Whether the keyboard or mouse was in use, as a percentage of each five-minute block, only while you are clocked in.",
    not: "Never what you typed or clicked — only that you did.",
  },
  active_app_name: {
    title: "Application names and time",
    what: "Which application was in front and for how long, in five-minute blocks, only while you are clocked in.",
    not: "Not what you did in it.",
  },
  window_title: {
    title: "Window titles",
    what: "The title of the window in front, stored sealed. Your employer opens a day at a time, and every look is recorded where you can see it.",
    not: "Nothing while you are clocked out.",
  },
  screenshots: {
    title: "Screenshots",
    what: "A downscaled picture of your screen every few minutes, stored sealed. Every picture opened is recorded against whoever opened it.",
    not: "Nothing while you are clocked out.",
  },
  network_policy: {
    title: "Blocking",
    what: "Your employer's rules about sites, apps and channels are applied while you are clocked in, so a page one of them names does not open. You can see every rule, and every block, on your own page.",
    not: "Nothing is blocked while you are clocked out, and nothing is recorded by this on its own. It needs a certificate you install yourself, and you can remove it — your employer is told if you do, and nothing is reinstalled behind you.",
    stop: "Stop applying these rules",
  },
  usb_devices: {
    title: "USB devices",
    what: "When a USB device is plugged in or removed: its name and maker as the device reports them, and whether it is storage, a phone or something else.",
    not: "Never a file, a file name, what was copied, or the device's serial number. Keyboards, mice and hubs are not recorded, nothing is ever blocked, and nothing while you are clocked out.",
  },
  visited_url: {
    title: "Web addresses",
    what: "The address of the page in front in Chrome, Edge, Brave, Vivaldi, Opera or Safari (Firefox on a Mac is not read). The site is kept in plain text; the page is stored sealed and opened a day at a time, every look recorded where you can see it. A private window is recorded like any other.",
    not: "Never anything after the ? in an address, never what you type — the address bar is never read — and only while you are clocked in.",
  },
  screen_label: {
    title: "Screen labels",
    what: "This computer reads the text on each screenshot, after any blur, only to label what kind of work it shows, such as a spreadsheet or email. Only the label is sent, sealed like the screenshot.",
    not: "The words themselves never leave this computer, and no one reads them. A part of the screen your employer blurs is not read.",
    stop: "Stop labelling my screenshots",
  },
};

export function scopeText(scope: string, label: string | null): ScopeText {
  if (Object.hasOwn(SCOPE_TEXTS, scope)) return SCOPE_TEXTS[scope]!;
  return {
    title: label ?? scope,
    what: label !== null ? "" : "Your organisation asks for this; this version of Vemlar cannot describe it.",
    not: "",
  };
}

export type Basis = "employment" | "consent";

/** The footer of the enrolment's consent step. */
export function consentStepLabels(count: number, saving: boolean, basis: Basis = "consent") {
  const told = basis === "employment";
  let primaryLabel = "Agree and continue";
  if (saving) primaryLabel = "Saving…";
  else if (count === 0) primaryLabel = "Continue with Vemlar attendance";
  else if (told) primaryLabel = "I have read this — continue";
  return {
    primaryLabel,
    primaryEnabled: !saving,
    showRefusal: !told && count > 0 && !saving,
    showConcern: told && !saving,
    told,
  };
}

/** The reply of `auto_clock_view`. */
export interface AutoClockView {
  on: boolean;
  awayMins: number;
  afterShiftMins: number | null;
  notice: boolean;
  last: { clockedIn: boolean; atMs: number } | null;
}

export const AUTO_CLOCK_FALLBACK: AutoClockView = Object.freeze({
  on: false,
  awayMins: 60,
  afterShiftMins: null,
  notice: false,
  last: null,
});

export const minutesText = (n: number) => (n === 1 ? `${n} minute` : `${n} minutes`);

export function autoClockNotice(view: AutoClockView) {
  return {
    title: "Automatic clock-in is on",
    body: [
      `Your employer has switched this on. Vemlar clocks you in when you start using this computer and clocks you out when it has not been used for ${minutesText(view.awayMins)}.`,
      "You can clock out at any time. Vemlar clocks you in again the next time you start or come back to this computer.",
    ],
  };
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY_MS = 86_400_000;

export function clockMomentText(at: number, now: number): string {
  const then = timeParts(at);
  const today = timeParts(now);
  const days = Math.round(
    (Date.UTC(today.year, today.month, today.day) - Date.UTC(then.year, then.month, then.day)) /
      DAY_MS,
  );
  const time = timeOfDay(at);
  if (days === 0) return time;
  if (days === 1) return `${time} yesterday`;
  return `${time} on ${then.day} ${MONTHS[then.month]}`;
}

export function lastAutoClockLine(view: AutoClockView, clockedIn: boolean, now: number): string {
  if (!view.on || !view.last || view.last.clockedIn !== clockedIn) return "";
  const moment = clockMomentText(view.last.atMs, now);
  return clockedIn
    ? `Clocked in automatically at ${moment}`
    : `Clocked out automatically at ${moment}`;
}

export function noticeDue(
  version: string | null | undefined,
  shown: ReadonlySet<string>,
  force = false,
): boolean {
  if (!version) return false;
  return force || !shown.has(version);
}

export type RowState = "allowed" | "offered" | "recorded";
export type NameState = "allowed" | "recorded" | "waiting" | "newer";

export interface SummaryRow {
  scope: string;
  state: RowState;
  canAllow: boolean;
  canWithdraw: boolean;
}

export interface ConsentSummary {
  rows: SummaryRow[];
  names: { scope: string; state: NameState }[];
  grant: string[];
  stoppable: string[];
  blocking: SummaryRow | null;
  browser: "waiting" | "allowed" | null;
  status: "none" | "allow" | "recorded" | "allowed";
  headline: string;
  offered: number;
  pending: string[];
  browserAccessRelevant: boolean;
  needsScreenRecording: boolean;
}

const BLOCKING = "network_policy";
const plural = (n: number) => (n === 1 ? "" : "s");

export function consentSummary(
  view: ConsentView | null | undefined,
  platform: string,
  basis?: Basis,
  browserAnswer: "done" | "waiting" = "done",
  // Page addresses are asked for on macOS and on Linux, which has no Mac in its platform word.
  browserAccess = platform === "macos",
): ConsentSummary {
  if (!view) {
    return {
      rows: [],
      names: [],
      grant: [],
      stoppable: [],
      blocking: null,
      browser: null,
      status: "none",
      headline: "Checking what is allowed…",
      offered: 0,
      pending: [],
      browserAccessRelevant: false,
      needsScreenRecording: false,
    };
  }
  const employment = (basis ?? (view.told ? "employment" : "consent")) === "employment";
  const rows: SummaryRow[] = view.scopes
    .filter((row) => row.granted || row.pending)
    .map((row) => {
      const decided = !employment || row.scope === BLOCKING;
      const state: RowState = !decided ? "recorded" : row.granted ? "allowed" : "offered";
      return { scope: row.scope, state, canAllow: decided && !row.granted, canWithdraw: decided && row.granted };
    });
  const count = (state: RowState) => rows.filter((row) => row.state === state).length;
  const [recorded, allowed, offered, total] = [count("recorded"), count("allowed"), count("offered"), rows.length];

  let headline: string;
  if (total === 0) headline = "Your organisation asks for nothing beyond your clock-in and clock-out.";
  else if (employment)
    headline =
      `Your employer's Vemlar package records ${recorded} thing${plural(recorded)} while you are clocked in.` +
      (allowed + offered > 0 ? " Blocking is separate, and yours to decide." : "");
  else if (offered === 0)
    headline = `You have allowed ${allowed} of the ${total} thing${plural(total)} your organisation asks for.`;
  else
    headline = `Your organisation is waiting for an answer on ${offered} thing${plural(offered)}. You have allowed ${allowed} of ${total}.`;

  const names = rows
    .filter((row) => row.scope !== BLOCKING)
    .map((row) => ({
      scope: row.scope,
      state: (row.state !== "offered"
        ? row.state
        : Object.hasOwn(SCOPE_TEXTS, row.scope)
          ? "waiting"
          : "newer") as NameState,
    }));
  const grant = names.filter((name) => name.state === "waiting").map((name) => name.scope);
  const stoppable = rows.filter((row) => row.scope !== BLOCKING && row.canWithdraw).map((row) => row.scope);
  const browserAccessRelevant = browserAccess && rows.some((row) => row.scope === "visited_url");
  const browser = browserAccessRelevant ? (browserAnswer === "waiting" ? "waiting" : "allowed") : null;
  let status: ConsentSummary["status"] = "allowed";
  if (names.length === 0) status = "none";
  else if (grant.length > 0 || browser === "waiting") status = "allow";
  else if (employment) status = "recorded";

  return {
    rows,
    names,
    grant,
    stoppable,
    blocking: rows.find((row) => row.scope === BLOCKING) ?? null,
    browser,
    status,
    headline,
    offered,
    pending: rows.filter((row) => row.state === "offered").map((row) => row.scope),
    browserAccessRelevant,
    needsScreenRecording: view.scopes.some((row) => row.granted && row.needsScreenRecording),
  };
}

const BLUR_GROUP_WORDS: Readonly<Record<string, string>> = {
  chat: "chat apps",
  work_chat: "work chat",
  social: "social media",
};

export function blurSentence(view: ConsentView | null | undefined): string {
  const groups = view?.blurred;
  if (!groups || !view.scopes.some((row) => row.scope === "screenshots" && row.granted)) return "";
  if (groups.length === 0) return "Your organisation does not blur screenshots of any app or site.";
  if (groups.includes("everything"))
    return "Every screenshot is blurred whole on this computer before it is sent, because this copy of Vemlar could not read your organisation's list. Updating Vemlar puts that right.";
  const items = groups.filter((group) => Object.hasOwn(BLUR_GROUP_WORDS, group)).map((group) => BLUR_GROUP_WORDS[group]!);
  if (items.length < groups.length)
    items.push(items.length > 0 ? "anything else your organisation has listed" : "the apps and sites your organisation has listed");
  const joined = items.length === 1 ? items[0] : `${items.slice(0, -1).join(", ")} and ${items.at(-1)}`;
  return `In screenshots, ${joined} are blurred on this computer before the picture is sent, wherever they show on screen. The rest of the screen is not blurred. Nobody can un-blur them.`;
}

/** The remote-control offer of the organisation, inside the reply of `unattended_view`. */
export interface ControlOffer {
  organisation?: string | null;
  unattended: boolean;
  recording: boolean;
}

/** The reply of `unattended_view`. */
export interface UnattendedView {
  allowed: boolean;
  offer: ControlOffer | null;
}

export function unattendedBrief(view: UnattendedView | null | undefined) {
  if (!view || !(view.allowed || view.offer?.unattended)) return null;
  return view.allowed
    ? {
        text: "Control without asking is allowed on this computer. Whoever controls it needs a code from their email each time, the bar at the top of the screen shows it the whole time and you can stop it there, and you are told afterwards. Turning it off also ends a session running now.",
        button: "Always ask me first",
      }
    : {
        text: "Nobody controls this computer unless you press Allow each time. You can allow your employer to control it when you are not here: read what that means first.",
        button: "Allow control without asking…",
      };
}

export function unattendedExplainer(offer: ControlOffer | null | undefined, privacyContact: string) {
  const organisation = offer?.organisation?.trim() || "your employer";
  return {
    title: "Allow unattended control of this computer?",
    paragraphs: [
      `If you turn this on, an owner of ${organisation}, or an administrator they have allowed, can control this computer when you are not here to press Allow. They first prove it is them with a code sent to their email.`,
      "During such a session they see this computer's screen (chat windows blurred), move the pointer and type, copy text to and from it, and send or fetch files you or they pick. " +
        (offer?.recording ? "The session is recorded and kept for 90 days. " : "") +
        "A banner shows who is controlling it, you can stop it from the banner, and you are told afterwards who did it and when. Every session is on your own record.",
      "The purpose is supporting and administering this computer for your work. This is your choice: your employer may not make it a condition of your job, and if you leave it off they can still ask you to allow each session when you are here.",
      `You can turn it off at any time in Privacy and permissions, which also ends any session running at that moment. Questions or complaints go to your administrator, then to ${privacyContact}. You may also complain to the data protection authority where you work (in India, the Data Protection Board of India).`,
    ],
  };
}

/** One browser in the reply of `request_browser_access`. */
export interface BrowserAnswer {
  name: string;
  state: "granted" | "denied" | "unanswered" | string;
}

export const browsersAnswered = (list: readonly BrowserAnswer[]) =>
  list.length > 0 && list.every((each) => each.state === "granted" || each.state === "denied");

/** What closing the agent does to the clock; `forUpdate` for an update installed by hand. */
export function closingNote(view: AutoClockView | null | undefined, forUpdate = false): string {
  if (forUpdate)
    return "If you are clocked in, quitting clocks you out. Check that you are clocked in again after the update.";
  if (view?.on)
    return `If you are clocked in, you stay clocked in while Vemlar is closed for less than ${minutesText(view.awayMins)}. Longer than that and it clocks you out from when it closed, and in again when you are back. It records nothing while it is closed.`;
  return "If you are clocked in, you stay clocked in. Vemlar carries on when it opens again, and records nothing while it is closed.";
}
