// The away and after-shift cards, shown at the top right of the screen in a frame they share.

import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { type AfterShiftAnswer, type AfterShiftCard, afterShiftTexts } from "../afterShift";
import {
  type AwayCard as Card,
  type AwayKind,
  type AwayResult,
  awayAnswerArgs,
  awayChoices,
  awayResultText,
  awayResultTone,
  awaySpan,
  awayTitle,
} from "../away";
import { ignore, invoke } from "../ipc";
import { useEscape } from "../window";
import { Briefcase, Check, ClockFace, Cross, People, Phone } from "./icons";

/** The page's padding above and below the card. */
const PAGE_PADDING = 2 * 16;
const SENT_STAYS_MS = 1400;
const SLIDE_OUT_MS = 400;
const DEMO_ANSWER_MS = 450;
const DEMO_BACK_MS = 900;
const NOTE_LIMIT = 500;

/** 19 November 2026, 10:15 to 10:40 on this computer's clock. */
export const DEMO_CARD: Card = {
  startMs: new Date(2026, 10, 19, 10, 15).getTime(),
  endMs: new Date(2026, 10, 19, 10, 40).getTime(),
  minutes: 25,
  meetingFirst: true,
};

const cardHeight = (element: HTMLElement) => Math.ceil(element.getBoundingClientRect().height) + PAGE_PADDING;

/** Calls `changed` whenever the element's size changes. */
function useResized(element: { current: HTMLElement | null }, changed: (element: HTMLElement) => void, shown: unknown) {
  const latest = useRef(changed);
  latest.current = changed;
  useEffect(() => {
    const watched = element.current;
    if (!watched) return;
    const observer = new ResizeObserver(() => latest.current(watched));
    observer.observe(watched);
    latest.current(watched);
    return () => observer.disconnect();
  }, [shown]);
}


interface FrameProps {
  now?: boolean;
  leaving?: boolean;
  dismiss: () => void;
  dismissDisabled?: boolean;
  frame: { current: HTMLElement | null };
  children: ComponentChildren;
}

function CardFrame({ now, leaving, dismiss, dismissDisabled, frame, children }: FrameProps) {
  return (
    <section
      class={leaving ? "card-frame leaving" : "card-frame"}
      aria-label="Vemlar"
      ref={(element) => void (frame.current = element)}
    >
      <header class="card-head">
        <span class="card-logo" aria-hidden="true" />
        <strong>Vemlar</strong>
        {now && <span>now</span>}
        <button class="close" aria-label="Dismiss" disabled={dismissDisabled} onClick={dismiss}>
          <Cross />
        </button>
      </header>
      {children}
    </section>
  );
}

const ICONS = { meeting: People, call: Phone, other: Briefcase };

export function AwayCardView({ demo }: { demo: boolean }) {
  const [card, setCard] = useState<Card | null>(null);
  const [noteOpen, setNoteOpen] = useState(false);
  const [note, setNote] = useState("");
  const [busyKind, setBusyKind] = useState<AwayKind | null>(null);
  const [result, setResult] = useState<AwayResult | null>(null);
  const [answeredKind, setAnsweredKind] = useState<AwayKind | null>(null);
  const [leaving, setLeaving] = useState(false);
  const frame = useRef<HTMLElement | null>(null);
  const noteField = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const later = (ms: number, run: () => void) => void timers.current.push(setTimeout(run, ms));

  function start(shown: Card | null) {
    setCard(shown);
    setNoteOpen(false);
    setNote("");
    setBusyKind(null);
    setResult(null);
    setAnsweredKind(null);
    setLeaving(false);
  }

  useEffect(() => {
    if (demo) start(DEMO_CARD);
    else invoke<Card | null>("away_view").then((shown) => start(shown ?? null), ignore);
    return () => timers.current.forEach(clearTimeout);
  }, []);

  // A frame request still waiting is replaced by the newer one.
  const fitFrame = useRef(0);
  useResized(
    frame,
    (element) => {
      cancelAnimationFrame(fitFrame.current);
      fitFrame.current = requestAnimationFrame(() => {
        if (!demo) invoke("away_fit", { height: cardHeight(element) }).catch(ignore);
      });
    },
    card,
  );
  useEffect(() => () => cancelAnimationFrame(fitFrame.current), []);

  const leavingNow = useRef(false);
  function leave() {
    if (leavingNow.current) return;
    leavingNow.current = true;
    setLeaving(true);
    later(SLIDE_OUT_MS, () => {
      if (!demo) {
        invoke("away_close").catch(ignore);
        return;
      }
      later(DEMO_BACK_MS, () => {
        leavingNow.current = false;
        start(DEMO_CARD);
      });
    });
  }
  useEscape(() => card && leave());

  function send(kind: AwayKind): Promise<AwayResult> {
    if (!demo) return invoke<AwayResult>("away_answer", awayAnswerArgs(kind, note));
    return new Promise((done) =>
      later(DEMO_ANSWER_MS, () =>
        done(kind === "not_work" ? { result: "closed" } : { result: "sent", status: "approved" }),
      ),
    );
  }

  async function answer(kind: AwayKind) {
    if (busy.current || leavingNow.current) return;
    // The first press on Other work only opens the note.
    if (kind === "other" && !noteOpen) {
      setNoteOpen(true);
      return;
    }
    busy.current = true;
    setBusyKind(kind);
    setAnsweredKind(kind);
    try {
      const reply = await send(kind);
      if (reply?.result === "closed") leave();
      else {
        setResult(reply);
        if (reply?.result === "sent") later(SENT_STAYS_MS, leave);
      }
    } catch {
      setResult({ result: "unreachable" });
    }
    busy.current = false;
    setBusyKind(null);
  }

  useLayoutEffect(() => {
    if (noteOpen) noteField.current?.focus();
  }, [noteOpen]);

  if (!card) return <main class="card-page" />;
  const choices = awayChoices(card);
  const tone = result && awayResultTone(result);
  const span = awaySpan(card);
  return (
    <main class="card-page">
      <CardFrame now leaving={leaving} dismiss={leave} frame={frame}>
        {!tone ? (
          <>
            <h1 class="card-title">{awayTitle(card)}</h1>
            <p class="card-line">{span}</p>
            <p class="card-prompt">Was it work?</p>
            <div class={busyKind ? "choices sending" : "choices"} role="group" aria-label="What was it?">
              {choices.map((choice) => {
                const Icon = ICONS[choice.kind];
                const mine = busyKind === choice.kind;
                return (
                  <button
                    class={[choice.suggested && "suggested", mine && "busy"].filter(Boolean).join(" ") || undefined}
                    aria-busy={mine}
                    aria-pressed={choice.kind === "other" ? noteOpen : undefined}
                    onClick={() => void answer(choice.kind)}
                  >
                    {mine ? <span class="spinner" aria-hidden="true" /> : <Icon />}
                    {choice.label}
                  </button>
                );
              })}
            </div>
            {noteOpen && (
              <form
                class="note-row"
                onSubmit={(event) => {
                  event.preventDefault();
                  void answer("other");
                }}
              >
                <input
                  ref={noteField}
                  class="field"
                  aria-label="What was it?"
                  placeholder="What was it? (optional)"
                  maxLength={NOTE_LIMIT}
                  value={note}
                  onInput={(event) => setNote(event.currentTarget.value)}
                />
                <button class="quiet" disabled={busyKind !== null}>
                  {busyKind === "other" ? <span class="spinner" aria-label="Sending" /> : "Add"}
                </button>
              </form>
            )}
            <div class="card-foot">
              <button class="quiet" disabled={busyKind !== null} onClick={() => void answer("not_work")}>
                Not work
              </button>
              <button class="link" onClick={leave}>
                Dismiss
              </button>
            </div>
          </>
        ) : (
          <div class={`result ${tone}`} role="status">
            {tone === "ok" && (
              <span class="result-icon ok">
                <Check />
              </span>
            )}
            {tone === "pending" && (
              <span class="result-icon pending">
                <ClockFace />
              </span>
            )}
            <div>
              <strong class="result-title">{awayResultText(result)}</strong>
              {tone === "error" ? (
                <div class="card-foot">
                  <button class="quiet" onClick={() => answeredKind && void answer(answeredKind)}>
                    Try again
                  </button>
                  <button class="link" onClick={leave}>
                    Dismiss
                  </button>
                </div>
              ) : (
                <p class="card-line">
                  {choices.find((choice) => choice.kind === answeredKind)?.label ?? "Other work"}, {span}
                </p>
              )}
            </div>
          </div>
        )}
      </CardFrame>
    </main>
  );

}

export function AfterShiftCardView() {
  const [card, setCard] = useState<AfterShiftCard | null>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const frame = useRef<HTMLElement | null>(null);
  const sending = useRef(false);

  useEffect(() => {
    invoke<AfterShiftCard | null>("after_shift_view").then((shown) => setCard(shown ?? null), ignore);
  }, []);
  useResized(frame, (element) => void invoke("away_fit", { height: cardHeight(element) }).catch(ignore), card);

  async function answer(chosen: AfterShiftAnswer) {
    if (sending.current) return;
    sending.current = true;
    setBusy(true);
    setFailed(false);
    try {
      // The agent closes the window once it has acted on the answer.
      await invoke("after_shift_answer", { answer: chosen });
    } catch {
      sending.current = false;
      setBusy(false);
      setFailed(true);
    }
  }
  useEscape(() => card && void answer("still"));

  if (!card) return <main class="card-page" />;
  const texts = afterShiftTexts(card, Date.now());
  return (
    <main class="card-page">
      <CardFrame dismiss={() => void answer("still")} dismissDisabled={busy} frame={frame}>
        <h1 class="card-title">{texts.title}</h1>
        <p class="card-line">{texts.line}</p>
        <div class="card-buttons">
          {texts.buttons.map((each) => (
            <button class={each.primary ? "primary" : "quiet"} disabled={busy} onClick={() => void answer(each.answer)}>
              {each.label}
            </button>
          ))}
        </div>
        {failed && (
          <p class="error" role="alert">
            That did not work. Try again.
          </p>
        )}
      </CardFrame>
    </main>
  );
}
