// The panel under the tray icon: who, which version, today's figures, and the ways on.

import { useEffect, useRef, useState } from "preact/hooks";
import {
  type AwayCard,
  type AwayResult,
  awayAnswerArgs,
  awayChoices,
  awayResultText,
  awaySpan,
  awayTitle,
} from "../away";
import { AUTO_CLOCK_FALLBACK, type AutoClockView, lastAutoClockLine } from "../consent";
import { ignore, invoke, useEvent } from "../ipc";
import { Exit, EyeOpen, EyeShut, Shield } from "./icons";
import {
  attentionLines,
  dayRows,
  type LinkStatus,
  linkLine,
  type LockTold,
  type MyDay,
  stepScale,
  type TraySession,
} from "../tray";

/** The reply of `tray_view`. */
export interface TrayView {
  hello?: string | null;
  current: string;
  available?: string | null;
  clockVisible: boolean;
  scale: number;
  scales: number[];
}

const NO_SESSION: TraySession = { clockedIn: false, sinceMs: null, ceilingMs: Infinity };

const settledOr = <T,>(settled: PromiseSettledResult<unknown>, fallback: T): T =>
  settled.status === "fulfilled" && settled.value != null ? (settled.value as T) : fallback;

function TrayAway({ card }: { card: AwayCard }) {
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<AwayResult>();
  const title = awayTitle(card);
  async function answer(kind: "meeting" | "call" | "not_work") {
    setSending(true);
    const reply = await invoke<AwayResult>("away_answer", awayAnswerArgs(kind, "")).catch(
      (): AwayResult => ({ result: "unreachable" }),
    );
    setResult(reply);
    setSending(false);
  }
  const choices = awayChoices(card).filter((choice) => choice.kind !== "other");
  const status = sending
    ? "Sending…"
    : result?.result === "closed"
      ? "Left as away"
      : result
        ? awayResultText(result)
        : "";
  return (
    <div class="tray-away" role="group" aria-label={title}>
      <strong>{title}</strong>
      <div class="soft">{awaySpan(card)}</div>
      {(!result || result.result === "unreachable") && (
        <div class="answers">
          {choices.map((choice) => (
            <button
              class={choice.suggested ? "suggested" : undefined}
              disabled={sending}
              onClick={() => void answer(choice.kind as "meeting" | "call")}
            >
              {choice.label}
            </button>
          ))}
          <button disabled={sending} onClick={() => void answer("not_work")}>
            Not work
          </button>
        </div>
      )}
      {status && <p class="status">{status}</p>}
    </div>
  );
}

export function TrayPanel() {
  const [tray, setTray] = useState<TrayView>();
  const [day, setDay] = useState<MyDay>();
  const [awayCard, setAwayCard] = useState<AwayCard>();
  // A quick answer's result is shown until the next refresh, even when the same card comes back.
  const [opening, setOpening] = useState(0);
  const [captureBlocked, setCaptureBlocked] = useState(false);
  const [clockedIn, setClockedIn] = useState(false);
  const [attention, setAttention] = useState<string[]>([]);
  const [statusLines, setStatusLines] = useState<{ text: string; good: boolean }[]>([]);
  // Signing out, the permissions and the clock's size mean nothing to a computer that is not
  // enrolled: its main window shows the sign-in, which the size would only cut off.
  const [enrolled, setEnrolled] = useState(false);
  const panel = useRef<HTMLElement>(null);

  function refresh() {
    setOpening((count) => count + 1);
    invoke<MyDay>("my_day").then((reply) => setDay(reply ?? undefined), () => setDay(undefined));
    invoke<TrayView>("tray_view").then(setTray, ignore);
    invoke<AwayCard | null>("away_view").then((card) => setAwayCard(card ?? undefined), ignore);
    invoke<boolean>("capture_blocked").then((blocked) => setCaptureBlocked(blocked === true), ignore);
    invoke<string>("enrolment_status").then((status) => setEnrolled(status === "enrolled"), ignore);
    void Promise.allSettled(
      ["session_state", "auto_clock_view", "link_status", "last_lock"].map((command) => invoke(command)),
    ).then(([session, autoClock, link, lock]) => {
      const shown = settledOr<TraySession>(session!, NO_SESSION);
      const view = settledOr<AutoClockView>(autoClock!, AUTO_CLOCK_FALLBACK);
      const now = Date.now();
      setClockedIn(shown.clockedIn === true);
      setAttention(attentionLines(shown, settledOr<LockTold | null>(lock!, null), now));
      setStatusLines(
        [
          { text: linkLine(settledOr<LinkStatus | null>(link!, null), shown.clockedIn, now), good: false },
          { text: lastAutoClockLine(view, shown.clockedIn, now), good: shown.clockedIn },
        ].filter((line) => line.text !== ""),
      );
    });
  }

  useEffect(refresh, []);
  useEvent("vemlar://tray-open", refresh);

  useEffect(() => {
    const escape = (key: KeyboardEvent) => key.key === "Escape" && invoke("close_tray_panel").catch(ignore);
    window.addEventListener("keydown", escape);
    return () => window.removeEventListener("keydown", escape);
  }, []);

  // The agent sizes the window to the panel.
  useEffect(() => {
    const element = panel.current;
    if (!element) return;
    let frame = 0;
    const fit = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const height = Math.ceil(element.getBoundingClientRect().height);
        invoke("tray_fit", { height }).catch(ignore);
      });
    };
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    fit();
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, []);

  function step(direction: 1 | -1) {
    if (!tray) return;
    const next = stepScale(tray.scales, tray.scale, direction);
    if (next === tray.scale) return;
    setTray({ ...tray, scale: next, clockVisible: true });
    invoke("set_clock_scale", { percent: next }).catch(refresh);
  }
  const canStep = (direction: 1 | -1) => !!tray && stepScale(tray.scales, tray.scale, direction) !== tray.scale;
  const visible = tray?.clockVisible ?? false;
  const open = (kind: string) => () => void invoke("open_dialog", { kind }).catch(ignore);

  return (
    <main class="tray-page">
    <nav class="tray" aria-label="Vemlar" ref={panel}>
      <div class="tray-head">
        <div>
          <div class="tray-name">Vemlar</div>
          <button
            class="version"
            title={tray?.available ? `Get Vemlar ${tray.available}` : "Check for an update"}
            onClick={open("update")}
          >
            {tray ? `Version ${tray.current}` : "Version"}
            {tray?.available && <span class="badge">Update</span>}
          </button>
        </div>
        <button
          class={visible ? "eye shut" : "eye"}
          aria-label={visible ? "Hide Vemlar" : "Show Vemlar"}
          title={visible ? "Hide Vemlar" : "Show Vemlar"}
          onClick={() => void invoke("set_clock_visible", { visible: !visible }).catch(ignore)}
        >
          {visible ? <EyeShut /> : <EyeOpen />}
        </button>
      </div>
      <hr />
      {tray?.hello && <strong class="hello">{tray.hello}</strong>}
      {attention.map((line) => (
        <p class="attention">{line}</p>
      ))}
      {captureBlocked && (
        <>
          <p class="attention">Screen permission is off. Your hours are still counted.</p>
          <button class="row" onClick={() => void invoke("open_screen_recording_settings").catch(ignore)}>
            Fix screen permission
          </button>
        </>
      )}
      {day && (
        <dl class="day">
          {dayRows(day, clockedIn).map(([label, value]) => (
            <div>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {day?.page && (
        <button class="row link" onClick={() => void invoke("open_download_url", { url: day.page }).catch(ignore)}>
          View productivity
        </button>
      )}
      {awayCard && <TrayAway key={`${opening}:${awayCard.startMs}`} card={awayCard} />}
      {statusLines.map((line) => (
        <p class={line.good ? "status-line good" : "status-line"}>{line.text}</p>
      ))}
      <hr />
      {enrolled && (
        <>
          <button class="row" onClick={open("permissions")}>
            <span class="row-label">
              <Shield />
              Privacy and permissions
            </span>
          </button>
          <button class="row" onClick={open("sign-out")}>
            <span class="row-label">
              <Exit />
              Sign out
            </span>
          </button>
          <div class="row size">
            <span>Size</span>
            <span class="stepper">
              <button aria-label="Smaller" disabled={!canStep(-1)} onClick={() => step(-1)}>
                −
              </button>
              <span aria-live="polite">{tray ? `${tray.scale}%` : ""}</span>
              <button aria-label="Larger" disabled={!canStep(1)} onClick={() => step(1)}>
                +
              </button>
            </span>
          </div>
          <hr />
        </>
      )}
      <button class="row quit" onClick={() => void invoke("quit_request").catch(ignore)}>
        Quit Vemlar
      </button>
    </nav>
    </main>
  );
}
