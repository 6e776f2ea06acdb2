// The enrolled main window: the split-flap clock and the switch that clocks in and out.

import { useEffect, useRef, useState } from "preact/hooks";
import { clockFaceFit } from "../clockFit";
import {
  AUTO_CLOCK_FALLBACK,
  type AutoClockView,
  autoClockNotice,
  type ConsentView,
  noticeDue,
  scopeText,
} from "../consent";
import { ENROL_WIDTH, fitToContent } from "../fit";
import { Logo } from "../frames";
import { ignore, invoke, useEvent } from "../ipc";
import type { SessionView } from "../session";
import { readStored, store } from "../storage";
import { ceilingReached } from "../tray";
import { durationText, timeOfDay, twelveHourParts, zoneTag } from "../time";

const MINUTE_MS = 60_000;
const BLINK_MS = 500;
const REFRESH_MS = 60_000;
const PERMISSION_CHECK_MS = 1000;
const FLIP_MS = 620;

interface Session {
  clockedIn: boolean;
  sinceMs: number | null;
  ceilingMs: number;
}

const CLOCKED_OUT: Session = { clockedIn: false, sinceMs: null, ceilingMs: Infinity };

function asSession(value: unknown): Session | null {
  const reply = value as SessionView | null;
  if (typeof reply?.clockedIn !== "boolean") return null;
  return {
    clockedIn: reply.clockedIn,
    sinceMs: typeof reply.sinceMs === "number" ? reply.sinceMs : null,
    ceilingMs: typeof reply.ceilingMs === "number" ? reply.ceilingMs : Infinity,
  };
}

/** The time worked so far, or nothing while clocked out. */
export function elapsedText(session: Session, now: number): string {
  if (!session.clockedIn || session.sinceMs === null) return "";
  const minutes = Math.floor(Math.max(0, now - session.sinceMs) / 60_000);
  return durationText(minutes * 60);
}

const askedKey = (scopes: string[]) => `vemlar.asked.${[...scopes].sort().join(",")}` as const;
const answered = (scopes: string[]) => readStored(askedKey(scopes)) === "1";
const markAnswered = (scopes: string[]) => store(askedKey(scopes), "1");

/** The newly requested scopes that still need an answer on this computer. */
export function unansweredScopes(view: ConsentView | null | undefined): string[] | null {
  const ids = (view?.scopes ?? []).filter((row) => row.pending && !row.granted).map((row) => row.scope);
  return ids.length > 0 && !answered(ids) ? ids : null;
}

/**
 * How long until what the face shows can next change: the minute of the clock, the minute of the
 * time worked (counted from clock-in, not from the hour) or the shift's ceiling. Drawing only then
 * keeps an idle page from costing the computer anything between minutes.
 */
export function nextChangeIn(session: Session, now: number): number {
  let wait = MINUTE_MS - (now % MINUTE_MS);
  if (session.clockedIn && session.sinceMs !== null) {
    const worked = Math.max(0, now - session.sinceMs);
    wait = Math.min(wait, MINUTE_MS - (worked % MINUTE_MS));
    if (worked < session.ceilingMs) wait = Math.min(wait, session.ceilingMs - worked);
  }
  return Math.max(1, wait);
}

const reducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

function FlipDigit({ value }: { value: string }) {
  const [shown, setShown] = useState({ current: value, previous: value, flipping: false });
  useEffect(() => {
    if (value === shown.current) return;
    const flipping = !reducedMotion();
    setShown({ current: value, previous: shown.current, flipping });
    if (!flipping) return;
    const done = setTimeout(() => setShown((old) => ({ ...old, flipping: false })), FLIP_MS);
    return () => clearTimeout(done);
  }, [value]);
  const { current, previous, flipping } = shown;
  return (
    <span class={flipping ? "card flipping" : "card"} data-digit={current}>
      <span class="half upper">{current}</span>
      <span class="half lower">{flipping ? previous : current}</span>
      {flipping && <span class="flap upper">{previous}</span>}
      {flipping && <span class="flap lower">{current}</span>}
    </span>
  );
}

/**
 * The blinking colon: dimmed for the second half of each second. A class changed from here, and
 * only while the page is in view, costs a redraw twice a second; an endless CSS animation would
 * keep the page drawing every frame.
 */
function Colon() {
  const colon = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (reducedMotion()) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const into = Date.now() % 1000;
      colon.current?.classList.toggle("dim", into >= BLINK_MS);
      timer = setTimeout(step, BLINK_MS - (into % BLINK_MS));
    };
    const follow = () => {
      clearTimeout(timer);
      timer = undefined;
      if (document.visibilityState === "visible") step();
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", follow);
    };
  }, []);
  return (
    <span class="colon" ref={colon}>
      <span class="dot" />
      <span class="dot" />
    </span>
  );
}

function Panel({ title, change, children }: { title: string; change: string; children: preact.ComponentChildren }) {
  return (
    <div class="enroll" ref={fitToContent(change, true, ENROL_WIDTH)}>
      <Logo />
      <h1>{title}</h1>
      {children}
    </div>
  );
}

// Notice versions this page has opened the notice for, and whether it asked for a restart.
const openedNotices = new Set<string>();
let restartAsked = false;

/** Forgets what this page has done, as a new page would. */
export function resetClockPage(): void {
  openedNotices.clear();
  restartAsked = false;
}

export function ClockView() {
  const [now, setNow] = useState(Date.now);
  const [session, setSessionState] = useState<Session>(CLOCKED_OUT);
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [captureBlocked, setCaptureBlocked] = useState(false);
  const [permissionPanel, setPermissionPanel] = useState(false);
  const [permissionSeen, setPermissionSeen] = useState(false);
  const wentToSettings = useRef(false);
  const [autoClock, setAutoClock] = useState<AutoClockView>(AUTO_CLOCK_FALLBACK);
  const [askedForMore, setAskedForMore] = useState<string[] | null>(null);
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState("");

  const setSession = (value: unknown) => {
    const next = asSession(value);
    if (next) setSessionState(next);
  };
  const readAutoClock = () =>
    void invoke<AutoClockView>("auto_clock_view").then(setAutoClock, ignore);
  const readBlocked = () =>
    void invoke<boolean>("capture_blocked").then((blocked) => setCaptureBlocked(blocked === true), ignore);

  async function noticeCheck(force: boolean) {
    const view = await invoke<ConsentView>("consent_view").catch(ignore);
    const version = view?.noticeUnread;
    if (!noticeDue(version, openedNotices, force)) return;
    openedNotices.add(version!);
    invoke("open_dialog", { kind: "notice" }).catch(ignore);
  }

  function refresh() {
    invoke("session_state").then(setSession, ignore);
    readAutoClock();
    readBlocked();
    void noticeCheck(false);
  }

  useEffect(() => {
    refresh();
    const poll = setInterval(refresh, REFRESH_MS);
    return () => clearInterval(poll);
  }, []);

  // One timer, set again after every drawing: to the next change, and at once when the page comes
  // back into view, since timers may have slept while the computer did.
  useEffect(() => {
    const tick = setTimeout(() => setNow(Date.now()), nextChangeIn(session, Date.now()));
    return () => clearTimeout(tick);
  }, [now, session]);
  useEffect(() => {
    const again = () => document.visibilityState === "visible" && setNow(Date.now());
    document.addEventListener("visibilitychange", again);
    return () => document.removeEventListener("visibilitychange", again);
  }, []);

  async function afterAutoClockIn() {
    await noticeCheck(true);
    const view = await invoke<ConsentView>("consent_view").catch(ignore);
    const scopes = unansweredScopes(view);
    if (scopes) setAskedForMore(scopes);
  }

  useEvent("vemlar://session", (payload) => {
    const event = payload as { session?: unknown; cause?: string } | null;
    setSession(event?.session);
    readAutoClock();
    if (event?.cause === "auto" && asSession(event?.session)?.clockedIn) void afterAutoClockIn();
  });
  useEvent("vemlar://auto-clock", readAutoClock);

  async function punch(command: "clock_in" | "clock_out") {
    busyNow.current = true;
    setBusy(true);
    await invoke(command).then(setSession, ignore);
    busyNow.current = false;
    setBusy(false);
  }

  async function press() {
    if (busyNow.current) return;
    if (session.clockedIn) return punch("clock_out");
    // Held for the checks too, so that a second press cannot start a second clock-in.
    busyNow.current = true;
    try {
      void noticeCheck(true);
      if ((await invoke<boolean>("capture_blocked").catch(() => false)) === true) {
        setCaptureBlocked(true);
        setPermissionPanel(true);
        return;
      }
      const view = await invoke<ConsentView>("consent_view").catch(ignore);
      const scopes = view ? unansweredScopes(view) : null;
      if (scopes) {
        setAskedForMore(scopes);
        return;
      }
    } finally {
      busyNow.current = false;
    }
    await punch("clock_in");
  }

  async function answer(allow: boolean) {
    const scopes = askedForMore!;
    setProblem("");
    if (allow) {
      setSaving(true);
      const failed = await invoke("change_consent", { grant: scopes, withdraw: [] }).then(
        () => null,
        (sentence) => (typeof sentence === "string" ? sentence : "Something went wrong. Try again."),
      );
      setSaving(false);
      // Nothing was granted: the set stays unanswered so that it is asked again.
      if (failed) setProblem(failed);
      else markAnswered(scopes);
    } else {
      markAnswered(scopes);
    }
    setAskedForMore(null);
    await punch("clock_in");
  }

  // The permission panel: ask once when it opens, then watch for the answer.
  useEffect(() => {
    if (!permissionPanel) return;
    setPermissionSeen(false);
    invoke("request_screen_recording").catch(ignore);
    const check = setInterval(() => {
      invoke<boolean>("recheck_screen_permission")
        .then((granted) => granted === true && setPermissionSeen(true))
        .catch(ignore);
    }, PERMISSION_CHECK_MS);
    const focused = () => wentToSettings.current && askRestart();
    window.addEventListener("focus", focused);
    return () => {
      clearInterval(check);
      window.removeEventListener("focus", focused);
    };
  }, [permissionPanel]);

  function askRestart() {
    if (restartAsked) return;
    restartAsked = true;
    invoke("restart_agent").catch(ignore);
  }
  useEffect(() => {
    if (permissionSeen) askRestart();
  }, [permissionSeen]);

  const elapsed = elapsedText(session, now);
  useEffect(() => {
    const state = session.clockedIn ? ["clocked in", elapsed].filter(Boolean).join(" · ") : "clocked out";
    invoke("set_tray_greeting", { state }).catch(ignore);
  }, [session.clockedIn, elapsed]);

  const passed = ceilingReached(session, now);
  useEffect(() => {
    if (passed) invoke("clock_alert", { kind: "ceiling" }).catch(ignore);
  }, [passed]);

  const screenAlert = captureBlocked && !permissionPanel;
  useEffect(() => {
    if (screenAlert) invoke("clock_alert", { kind: "screen" }).catch(ignore);
  }, [screenAlert]);

  if (askedForMore) {
    const n = askedForMore.length;
    return (
      <Panel
        change="more"
        title={n === 1 ? "Your employer has asked for one more thing" : `Your employer has asked for ${n} more things`}
      >
        <ul class="scopes">
          {askedForMore.map((scope) => {
            const text = scopeText(scope, null);
            return (
              <li>
                <strong>{text.title}</strong> <span class="fine">{text.what}</span>
              </li>
            );
          })}
        </ul>
        <button class="primary" disabled={saving} onClick={() => void answer(true)}>
          {saving ? "Saving…" : session.clockedIn ? "Allow" : "Allow and clock in"}
        </button>
        <button class="quiet" disabled={saving} onClick={() => void answer(false)}>
          {session.clockedIn ? "Not now" : "Not now — clock me in"}
        </button>
        <p class="fine">
          You can change this later from the Vemlar tray icon, under Privacy and permissions.
          Nothing is recorded while you are clocked out.
        </p>
      </Panel>
    );
  }

  if (autoClock.notice && !permissionPanel) {
    const notice = autoClockNotice(autoClock);
    return (
      <Panel change="auto" title={notice.title}>
        {notice.body.map((paragraph) => (
          <p class="hint">{paragraph}</p>
        ))}
        <button
          class="primary"
          onClick={() => {
            setAutoClock({ ...autoClock, notice: false });
            invoke("auto_clock_ack").then(readAutoClock, readAutoClock);
          }}
        >
          Got it
        </button>
      </Panel>
    );
  }

  if (permissionPanel) {
    return (
      <Panel change="permission" title={permissionSeen ? "Permission granted ✓" : "Permission needed first"}>
        {permissionSeen ? (
          <p class="hint">Applying it now — Vemlar is restarting.</p>
        ) : (
          <>
            <p class="hint">
              macOS only applies this when Vemlar starts, so tick it and come straight back — Vemlar
              restarts itself.
            </p>
            <button
              class="primary"
              onClick={() => {
                wentToSettings.current = true;
                invoke("open_screen_recording_settings").catch(ignore);
              }}
            >
              Open System Settings
            </button>
            <p class="fine">
              Tick <strong>Vemlar</strong> under Screen Recording, then switch back to this window.
              It restarts on its own and picks the permission up.
            </p>
            <button class="link" onClick={askRestart}>
              Already ticked it elsewhere? Restart now
            </button>
          </>
        )}
        <button class="link" onClick={() => setPermissionPanel(false)}>
          Back
        </button>
      </Panel>
    );
  }

  return <Face now={now} session={session} busy={busy} elapsed={elapsed} problem={problem} press={press} />;
}

function Face({
  now,
  session,
  busy,
  elapsed,
  problem,
  press,
}: {
  now: number;
  session: Session;
  busy: boolean;
  elapsed: string;
  problem: string;
  press: () => void;
}) {
  const { hour, minute, half } = twelveHourParts(now);
  const tag = zoneTag(now);
  return (
    <div class="face" ref={clockFaceFit()}>
      <div class="cards" role="img" aria-label={[timeOfDay(now), tag].filter(Boolean).join(" ")}>
        <span class="pair">
          <FlipDigit value={hour[0]!} />
          <FlipDigit value={hour[1]!} />
          <span class="meridiem">{half}</span>
          {tag && <span class="zone">{tag}</span>}
        </span>
        <Colon />
        <span class="pair">
          <FlipDigit value={minute[0]!} />
          <FlipDigit value={minute[1]!} />
        </span>
      </div>
      <button
        class={session.clockedIn ? "switch on" : "switch"}
        role="switch"
        aria-checked={session.clockedIn}
        disabled={busy}
        onClick={press}
      >
        <span class="track">
          <span class="knob" />
        </span>
        <span class="words">
          <span class="state">{session.clockedIn ? "Clocked in" : "Clocked out"}</span>
          {elapsed && <span class="elapsed">{elapsed}</span>}
        </span>
      </button>
      {problem && <p class="error">{problem}</p>}
    </div>
  );
}
