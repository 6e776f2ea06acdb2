// The monitoring notice dialog: what changed, the points that always hold, and "I have read this".

import { useEffect, useRef, useState } from "preact/hooks";
import { editionLine, type NoticeView, refusalText } from "../dialogs";
import { fitToContent } from "../fit";
import { Logo } from "../frames";
import { invoke } from "../ipc";
import { closeSelf, useEscape } from "../window";

const POINTS = [
  "Vemlar records only while you are clocked in. Clocking out stops everything at once.",
  "What is recorded is set by your employer's package. Privacy and permissions lists it, and your own record shows everything held about you.",
  "Blocking, and on a Mac the permission to record your screen, are still your decision.",
  "You can ask for a copy of your data, a correction or erasure, and complain if you are not answered.",
];

export function Notice() {
  const [notice, setNotice] = useState<NoticeView>();
  const [expanded, setExpanded] = useState(false);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState("");
  const pressed = useRef(false);

  useEffect(() => {
    invoke<NoticeView>("notice_view").then(setNotice, (refusal) =>
      setError(refusalText(refusal, "Could not load the notice. Try again in a moment.")),
    );
  }, []);
  const panel = fitToContent(JSON.stringify([notice, expanded, error]), true, 0);
  // Like Later, and held with it while the acknowledgement is under way.
  useEscape(() => !recording && closeSelf());

  async function acknowledge() {
    if (!notice || pressed.current) return;
    pressed.current = true;
    setRecording(true);
    setError("");
    try {
      await invoke("acknowledge_notice", { version: notice.version });
      closeSelf();
    } catch (refusal) {
      setError(refusalText(refusal, "Could not record that. Try again."));
      pressed.current = false;
      setRecording(false);
    }
  }

  const edition = editionLine(notice);
  return (
    <div class="enroll" ref={panel}>
      <Logo />
      <h1>Please read the monitoring notice</h1>
      {edition && <p class="fine">{edition}</p>}
      <p class="hint">
        Your employer has adopted a new monitoring notice from HalvoIT. Vemlar records nothing from you until you have
        read it.
      </p>
      {notice && notice.whatsNew.length > 0 && (
        <section class="boxed">
          <h2>What’s new in this edition</h2>
          <ul class="scopes">
            {notice.whatsNew.map((text) => (
              <li>{text}</li>
            ))}
          </ul>
        </section>
      )}
      <ul class="scopes">
        {POINTS.map((point) => (
          <li>{point}</li>
        ))}
      </ul>
      {notice && (
        <>
          <button class="link start" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
            {expanded ? "Hide the whole notice" : "Read the whole notice"}
          </button>
          {expanded && <div class="notice-text">{notice.text}</div>}
        </>
      )}
      <div class="buttons">
        <button class="quiet" disabled={recording} onClick={closeSelf}>
          Later
        </button>
        <button class="primary" disabled={!notice || recording} onClick={() => void acknowledge()}>
          {recording ? "Recording that" : "I have read this"}
        </button>
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
