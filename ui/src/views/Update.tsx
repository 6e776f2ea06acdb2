// The update dialog: which version runs, what the organisation needs or offers, and how to get it.

import { useEffect, useState } from "preact/hooks";
import type { AppInfo } from "../about";
import { AUTO_CLOCK_FALLBACK, type AutoClockView, closingNote } from "../consent";
import { fitToContent } from "../fit";
import { Logo } from "../frames";
import { ignore, invoke } from "../ipc";
import { updateFacts, updatePlan, type UpdateRequirement } from "../update";
import { closeSelf, useEscape } from "../window";

const STATUS_EVERY_MS = 60_000;

export function Update() {
  const [about, setAbout] = useState<AppInfo>();
  const [requirement, setRequirement] = useState<UpdateRequirement>();
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState("");
  const [autoClock, setAutoClock] = useState<AutoClockView>(AUTO_CLOCK_FALLBACK);
  // Like Not now or Done.
  useEscape(closeSelf);

  useEffect(() => {
    invoke<AppInfo>("app_info").then(setAbout, ignore);
    invoke<AutoClockView>("auto_clock_view").then(setAutoClock, ignore);
    const read = () => void invoke<UpdateRequirement>("update_status").then(setRequirement, ignore);
    read();
    const timer = setInterval(read, STATUS_EVERY_MS);
    return () => clearInterval(timer);
  }, []);
  const panel = fitToContent(JSON.stringify([about, requirement, error, autoClock]), true, 0);

  async function checkNow() {
    if (checking) return;
    setChecking(true);
    setError("");
    await invoke<UpdateRequirement>("check_update_now").then(setRequirement, (refusal) =>
      setError(String(refusal)),
    );
    setChecking(false);
  }

  function download() {
    setError("");
    invoke("open_update").catch((refusal) => setError(String(refusal)));
  }

  const plan = updatePlan(requirement, about?.source, Date.now());
  const download_ = plan.action === "download";
  return (
    <div class="enroll" ref={panel}>
      <Logo />
      <h1>Update Vemlar</h1>
      <dl class="facts" role="status">
        {updateFacts(requirement, about).map(([label, value]) => (
          <div>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {!plan.pending && plan.line && <p class="hint">{plan.line}</p>}
      {plan.steps.length > 0 && (
        <ol class="scopes">
          {plan.steps.map((step) => (
            <li>{step}</li>
          ))}
        </ol>
      )}
      {plan.note && <p class="hint">{plan.note}</p>}
      {plan.pending && <p class="hint">{closingNote(autoClock, download_)}</p>}
      <div class="buttons">
        <button class="quiet" onClick={closeSelf}>
          {plan.pending ? "Not now" : "Done"}
        </button>
        {!plan.pending && (
          <button class="quiet" disabled={checking} onClick={() => void checkNow()}>
            {checking ? "Checking" : "Check now"}
          </button>
        )}
        {download_ && (
          <>
            <button class="quiet" onClick={() => void invoke("quit_request").catch(ignore)}>
              Quit Vemlar
            </button>
            <button class="primary" onClick={download}>
              Download update
            </button>
          </>
        )}
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
