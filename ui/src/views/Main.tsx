// The main window: enrolment, the clock, a wait for the keyring, or a demand to update.

import { useEffect, useState } from "preact/hooks";
import { type AppInfo, versionLabel } from "../about";
import { ENROL_WIDTH, fitToContent } from "../fit";
import { Logo } from "../frames";
import { ignore, invoke, useEvent } from "../ipc";
import { type SessionView, useSession } from "../session";
import { ClockView } from "./Clock";
import { EnrolFlow, type SignedOutReason } from "./Enrol";

const LOCKED_POLL_MS = 5000;
const UPDATE_POLL_MS = 60_000;

/** The reply of `update_status`, as far as this window reads it. */
export interface UpdateStatus {
  required: boolean;
  current: string;
  minimum?: string | null;
  downloadUrl?: string | null;
}

function KeyringWait({ reading, retry }: { reading: boolean; retry: () => void }) {
  return (
    <div class="enroll" ref={fitToContent("locked", true, ENROL_WIDTH)}>
      <Logo />
      <h1>Waiting for your keychain</h1>
      <p class="hint">
        You are still signed in — Vemlar just cannot read its saved sign-in yet. This normally
        clears on its own within a few seconds of logging in.
      </p>
      <button class="primary" disabled={reading} onClick={retry}>
        {reading ? "Checking…" : "Try again"}
      </button>
      <p class="fine">Nothing is being recorded while this is showing.</p>
    </div>
  );
}

function UpdateRequired({ update }: { update: UpdateStatus }) {
  // The agent tells every window of each punch, wherever it was made.
  const [session, setSession] = useSession();
  const [error, setError] = useState("");
  // The agent opens the server's address in the browser, whatever the platform.
  const canDownload = !!update.downloadUrl;
  function download() {
    invoke("open_update").then(
      () => setError(""),
      (sentence) => setError(String(sentence)),
    );
  }
  return (
    <div class="enroll" ref={fitToContent("update", true, ENROL_WIDTH)}>
      <Logo />
      <h1>Update Vemlar to continue</h1>
      <p class="hint">
        This copy is version {update.current} and your organisation now needs{" "}
        {update.minimum || "a newer version"}. Recording has stopped until it is updated.
      </p>
      {session?.clockedIn && (
        <>
          <p class="hint">
            You are still clocked in. Clock out first so today's hours are recorded, then update.
          </p>
          <button
            class="primary"
            onClick={() => void invoke<SessionView>("clock_out").then(setSession, ignore)}
          >
            Clock out
          </button>
        </>
      )}
      {canDownload ? (
        <button class="primary" onClick={download}>
          Download the update
        </button>
      ) : (
        <p class="hint">Ask your IT team for the current version of Vemlar.</p>
      )}
      {error && <p class="error">{error}</p>}
    </div>
  );
}

export function MainView() {
  const [status, setStatus] = useState<string>();
  const [reading, setReading] = useState(false);
  const [update, setUpdate] = useState<UpdateStatus>();
  const [about, setAbout] = useState<AppInfo>();
  const [reason, setReason] = useState<SignedOutReason | null>(null);

  async function readStatus() {
    setReading(true);
    const answer = await invoke<unknown>("enrolment_status").catch(() => "locked");
    setStatus(typeof answer === "string" ? answer : "none");
    setReading(false);
  }

  useEffect(() => {
    void readStatus();
    invoke<AppInfo>("app_info").then(setAbout, ignore);
    const readUpdate = () =>
      void invoke<UpdateStatus>("update_status").then(setUpdate, () => setUpdate(undefined));
    readUpdate();
    const poll = setInterval(readUpdate, UPDATE_POLL_MS);
    return () => clearInterval(poll);
  }, []);

  useEffect(() => {
    if (status !== "locked") return;
    const poll = setInterval(() => void readStatus(), LOCKED_POLL_MS);
    return () => clearInterval(poll);
  }, [status]);

  useEvent("vemlar://signed-out", (payload) => {
    setReason(payload === "self" ? "self" : "revoked");
    void readStatus();
  });

  if (status === undefined) return null;
  if (status === "enrolled") {
    if (update?.required === true) return <UpdateRequired update={update} />;
    return <ClockView />;
  }
  if (status === "locked") return <KeyringWait reading={reading} retry={() => void readStatus()} />;
  return (
    <>
      <EnrolFlow damaged={status === "corrupt"} reason={reason} />
      <p class="fine version">{versionLabel(about)}</p>
    </>
  );
}
