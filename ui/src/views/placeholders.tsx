// What a window shows while its view has not been written.

import { useState } from "preact/hooks";
import { fitToContent } from "../fit";
import { Logo } from "../frames";
import { invoke } from "../ipc";
import { closeSelf } from "../window";

export function Placeholder({ title, dark }: { title: string; dark?: boolean }) {
  return (
    <main class={dark ? "sheet dark" : "sheet"}>
      <h1>{title}</h1>
    </main>
  );
}

export function PlaceholderDialog({ title, platform }: { title: string; platform?: string }) {
  return (
    <div class="enroll" data-platform={platform} ref={fitToContent(title, true, 0)}>
      <Logo />
      <h1>{title}</h1>
      <p class="hint">This is not available in this version of Vemlar.</p>
      <button class="primary" onClick={closeSelf}>
        Close
      </button>
    </div>
  );
}

/** Asks before quitting a clocked-in session. */
export function PlaceholderQuit() {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string>();
  async function clockOutAndQuit() {
    setBusy(true);
    setProblem(undefined);
    await invoke("clock_out_and_quit").catch((sentence) => setProblem(String(sentence)));
    setBusy(false);
  }
  return (
    <div class="enroll" ref={fitToContent("Quit Vemlar", true, 0)}>
      <Logo />
      <h1>Quit Vemlar</h1>
      <p class="hint">You are clocked in. Quitting clocks you out first.</p>
      <button class="primary" disabled={busy} onClick={clockOutAndQuit}>
        Clock out &amp; quit
      </button>
      <button class="quiet" disabled={busy} onClick={closeSelf}>
        Keep running
      </button>
      {problem && <p class="error">{problem}</p>}
    </div>
  );
}
