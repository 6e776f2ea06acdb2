// The lock screen on every screen while the app lock is up: an unlock code, or clocking out.

import { useEffect, useRef, useState } from "preact/hooks";
import { refusalText } from "../dialogs";
import { invoke } from "../ipc";
import { type CodeAnswer, codeAnswerText, codeDigits, lockHelpLine, lockQuery, lockWhoLine } from "../lock";

export function LockScreen({ query }: { query: string }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const lock = lockQuery(query);
  const complete = code.length === 6;

  useEffect(() => field.current?.focus(), []);
  // The field gives up its focus while disabled; the next digits go back into it.
  useEffect(() => {
    if (!busy) field.current?.focus();
  }, [busy]);

  async function unlock() {
    if (!complete || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      const answer = await invoke<CodeAnswer>("lock_unlock_code", { code });
      setMessage(codeAnswerText(answer));
      if (answer !== "unlocked") setCode("");
    } catch {
      setMessage(codeAnswerText("unreachable"));
    }
    setBusy(false);
  }

  async function clockOut() {
    if (busy) return;
    setBusy(true);
    setMessage(null);
    await invoke("lock_clock_out").catch((refusal) => setMessage(refusalText(refusal, "Could not clock out. Try again.")));
    setBusy(false);
  }

  function typed(input: HTMLInputElement) {
    const digits = codeDigits(input.value);
    // The field shows what is kept, also when the state does not change.
    input.value = digits;
    setCode(digits);
  }

  return (
    <main class="lock">
      <div class="lock-column" role="alertdialog" aria-modal="true" aria-labelledby="lock-title" aria-describedby="lock-help">
        <div class="lock-logo" role="img" aria-label="Brastel" />
        <h1 id="lock-title">This computer is locked</h1>
        <p class="lock-who">{lockWhoLine(lock)}</p>
        <p id="lock-help">{lockHelpLine(lock)}</p>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void unlock();
          }}
        >
          <label class="label">
            Code
            <input
              ref={field}
              class="field code"
              inputMode="numeric"
              autoComplete="one-time-code"
              disabled={busy}
              value={code}
              onInput={(event) => typed(event.currentTarget)}
            />
          </label>
          <button class="primary" disabled={busy || !complete}>
            Unlock
          </button>
        </form>
        <p class="lock-message" role="alert">
          {message ?? ""}
        </p>
        <button class="quiet" disabled={busy} onClick={() => void clockOut()}>
          Clock out
        </button>
      </div>
    </main>
  );
}
