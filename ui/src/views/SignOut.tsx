// The sign-out and quit dialogs.

import { useEffect, useRef, useState } from "preact/hooks";
import { refusalText, signOutLabels } from "../dialogs";
import { fitToContent } from "../fit";
import { Logo } from "../frames";
import { invoke } from "../ipc";
import { closeSelf, useEscape } from "../window";
import { Cross } from "./icons";
import type { BlockingStatus } from "./Permissions";

/** The reply of `sign_out`. */
interface SignOutReply {
  signedOut: boolean;
  unsent?: number;
}

export function SignOut() {
  const [sending, setSending] = useState(false);
  const [unsent, setUnsent] = useState<number>();
  const [error, setError] = useState("");
  const [certificateMade, setCertificateMade] = useState(false);
  const started = useRef(false);

  useEffect(() => {
    invoke<BlockingStatus>("blocking_status").then(
      (status) => setCertificateMade(status?.certificateMade === true),
      () => setCertificateMade(false),
    );
  }, []);
  // Like Cancel, and held with it while the agent sends.
  useEscape(() => !sending && closeSelf());
  const labels = signOutLabels(unsent, sending);
  const panel = fitToContent(JSON.stringify([labels.warning, certificateMade, error]), true, 0);

  async function signOut(discard: boolean) {
    if (started.current) return;
    started.current = true;
    setSending(true);
    setError("");
    try {
      const reply = await invoke<SignOutReply>("sign_out", { discard });
      // Signed out. The agent's signed-out event closes the window too, but none follows when
      // there was nothing to sign out.
      if (reply?.signedOut) {
        closeSelf();
        return;
      }
      setUnsent(reply?.unsent ?? 0);
    } catch (refusal) {
      setError(refusalText(refusal, "Could not sign out. Try again."));
    }
    started.current = false;
    setSending(false);
  }

  return (
    <div class="enroll" ref={panel}>
      <Logo />
      <h1>Sign out of this computer?</h1>
      <p class="hint">
        You will be clocked out, anything not yet sent goes first, and nothing more is recorded.
      </p>
      {labels.warning && (
        <p class="warning" role="alert">
          {labels.warning}
        </p>
      )}
      {certificateMade && (
        <p class="fine">
          If you installed Vemlar's certificate for website blocking, it stays in your Windows account after you sign
          out, and Vemlar no longer uses it. To remove it: open Manage user certificates from the Start menu, then
          Trusted Root Certification Authorities, Certificates, and delete "Vemlar device certificate authority".
        </p>
      )}
      <div class="buttons">
        <button class="quiet" disabled={sending} onClick={closeSelf}>
          Cancel
        </button>
        {labels.anyway && (
          <button class="quiet" disabled={sending} onClick={() => void signOut(true)}>
            Sign out anyway
          </button>
        )}
        <button class="primary" disabled={sending} onClick={() => void signOut(false)}>
          {labels.primary}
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

export function Quit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const panel = fitToContent(error, true, 0);
  const busyNow = useRef(false);
  busyNow.current = busy;
  useEscape(() => !busyNow.current && closeSelf());

  async function clockOutAndQuit() {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setError("");
    try {
      // On success the agent exits, and the window with it.
      await invoke("clock_out_and_quit");
    } catch (refusal) {
      setError(refusalText(refusal, "Could not clock out. Try again."));
      setBusy(false);
    }
  }

  function keepRunning() {
    invoke("set_clock_visible", { visible: false }).then(closeSelf, () => setError("Could not hide the clock. Try again."));
  }

  return (
    <div class="enroll" ref={panel}>
      <div class="dialog-head">
        <h1>You’re still clocked in</h1>
        <button class="close" aria-label="Close" disabled={busy} onClick={closeSelf}>
          <Cross />
        </button>
      </div>
      <p class="hint">
        Vemlar records your work while you are clocked in. Keep it running and only the clock is hidden: your shift and
        the recording go on. Click the Vemlar icon to show it again.
      </p>
      <div class="buttons even">
        <button class="quiet" disabled={busy} onClick={keepRunning}>
          Keep running
        </button>
        <button class="primary" disabled={busy} onClick={() => void clockOutAndQuit()}>
          {busy ? "Clocking out…" : "Clock out & quit"}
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
