// The time clock as the agent tells it.

import { useEffect, useState } from "preact/hooks";
import { ignore, invoke, useEvent } from "./ipc";

/** The reply of `session_state`, `clock_in` and `clock_out`. */
export interface SessionView {
  clockedIn: boolean;
  paused: boolean;
  pausedSinceMs: number | null;
  sinceMs: number | null;
  ceilingMs: number;
}

function isSession(value: unknown): value is SessionView {
  return typeof (value as SessionView | null)?.clockedIn === "boolean";
}

/** Reads the session when shown and on `readAgainOn`, and follows every punch after that. */
export function useSession(readAgainOn?: "vemlar://tray-open") {
  const [session, setSession] = useState<SessionView>();
  const read = () => void invoke<SessionView>("session_state").then(setSession, ignore);
  useEffect(read, []);
  useEvent(readAgainOn ?? "vemlar://tray-open", () => readAgainOn && read());
  useEvent("vemlar://session", (payload) => {
    const changed = (payload as { session?: unknown } | null)?.session;
    if (isSession(changed)) setSession(changed);
  });
  return [session, setSession] as const;
}

/** Clocks in or out, and shows the agent's sentence when it cannot. */
export function ClockSwitch({
  readAgainOn,
  plain,
}: {
  readAgainOn?: "vemlar://tray-open";
  plain?: boolean;
}) {
  const [session, setSession] = useSession(readAgainOn);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string>();
  if (!session) return null;

  async function toggle() {
    setBusy(true);
    setProblem(undefined);
    try {
      setSession(await invoke<SessionView>(session!.clockedIn ? "clock_out" : "clock_in"));
    } catch (sentence) {
      setProblem(String(sentence));
    } finally {
      setBusy(false);
    }
  }

  return (
    <>
      <button
        class={plain ? "punch" : "primary"}
        role="switch"
        aria-checked={session.clockedIn}
        disabled={busy}
        onClick={toggle}
      >
        {session.clockedIn ? "Clock out" : "Clock in"}
      </button>
      {problem && !plain && <p class="error">{problem}</p>}
    </>
  );
}
