// The privacy and permissions dialog: what is recorded, what the person allowed, and the switches.

import { useEffect, useRef, useState } from "preact/hooks";
import {
  AUTO_CLOCK_FALLBACK,
  type AutoClockView,
  type BrowserAnswer,
  blurSentence,
  browsersAnswered,
  type ConsentView,
  consentSummary,
  type NameState,
  scopeText,
  type UnattendedView,
  unattendedBrief,
  unattendedExplainer,
} from "../consent";
import { fitToContent } from "../fit";
import { Logo } from "../frames";
import { ignore, invoke } from "../ipc";
import { PRIVACY_CONTACT } from "../settings";
import { readStored, store } from "../storage";
import { closeSelf, useEscape } from "../window";

/** The reply of `blocking_status`. */
export interface BlockingStatus {
  available: boolean;
  granted: boolean;
  pacUrl?: string | null;
  pacMoved?: boolean;
  certificatePath?: string | null;
  certificateExpires?: string | null;
  certificateRenew?: boolean;
  certificateMade?: boolean;
}

const EMPTY_VIEW: ConsentView = { scopes: [], appUsage: false, told: false };
const SCREEN_CHECK_MS = 3000;
const ASKED_KEY = "vemlar.browsers.asked";
const BLOCKING = "network_policy";

const STATE_WORDS: Record<NameState, string> = {
  allowed: "Allowed",
  recorded: "Recorded",
  waiting: "Waiting",
  newer: "Needs a newer Vemlar",
};

type Action = "all" | "unattended" | { scope: string };

export interface PermissionsProps {
  /** The platform word of the consent rules. */
  platform: "macos" | "other";
  /** Whether the browsers can be asked to report their page addresses here. */
  browserAccess: boolean;
}

export function Permissions({ platform, browserAccess }: PermissionsProps) {
  const [consent, setConsent] = useState<ConsentView>();
  const [running, setRunning] = useState<Action | null>(null);
  const [error, setError] = useState("");
  // Like Done, which an action under way does not hold either.
  useEscape(closeSelf);
  const [screenRecording, setScreenRecording] = useState<boolean | null>(null);
  const [answers, setAnswers] = useState<BrowserAnswer[]>();
  const [blocking, setBlocking] = useState<BlockingStatus>();
  const [savedPath, setSavedPath] = useState<string>();
  const [savingCertificate, setSavingCertificate] = useState(false);
  const [autoClock, setAutoClock] = useState<AutoClockView>(AUTO_CLOCK_FALLBACK);
  const [stopListOpen, setStopListOpen] = useState(false);
  const [blockingOpen, setBlockingOpen] = useState(false);
  const [unattended, setUnattended] = useState<UnattendedView>();
  const [explainerOpen, setExplainerOpen] = useState(false);
  const [browsersAsked, setBrowsersAsked] = useState(() => readStored(ASKED_KEY) === "1");

  useEffect(() => {
    invoke<ConsentView>("consent_view").then(setConsent, () => setConsent(EMPTY_VIEW));
    invoke<BlockingStatus>("blocking_status").then(setBlocking, ignore);
    invoke<AutoClockView>("auto_clock_view").then(setAutoClock, ignore);
    invoke<UnattendedView>("unattended_view").then(setUnattended, ignore);
  }, []);

  useEffect(() => {
    if (platform !== "macos") return;
    const check = () =>
      void invoke<boolean>("screen_recording_status").then(
        (on) => setScreenRecording(on === true),
        () => setScreenRecording(null),
      );
    check();
    const timer = setInterval(check, SCREEN_CHECK_MS);
    return () => clearInterval(timer);
  }, [platform]);

  // A key that changes only when what is shown changes, not with every drawing.
  const panel = fitToContent(
    JSON.stringify([consent, answers, blocking, savedPath, stopListOpen, blockingOpen, screenRecording, error, autoClock, unattended, explainerOpen]),
    true,
    0,
  );

  const summary = consentSummary(consent, platform, undefined, browsersAsked ? "done" : "waiting", browserAccess);
  // A second press can come before the disabled buttons are drawn.
  const started = useRef(false);
  const busy = running !== null || savingCertificate;
  const runningScope = (scope: string) => typeof running === "object" && running?.scope === scope;

  async function act(action: Action, work: () => Promise<void>) {
    if (started.current) return;
    started.current = true;
    setRunning(action);
    setError("");
    try {
      await work();
    } catch (refusal) {
      setError(String(refusal));
    }
    started.current = false;
    setRunning(null);
  }

  const allowEverything = () =>
    act("all", async () => {
      const browserWaiting = summary.browser === "waiting";
      if (summary.grant.length > 0) setConsent(await invoke<ConsentView>("change_consent", { grant: summary.grant, withdraw: [] }));
      if (browserWaiting) {
        const list = (await invoke<BrowserAnswer[]>("request_browser_access")) ?? [];
        setAnswers(list);
        if (browsersAnswered(list)) {
          setBrowsersAsked(true);
          store(ASKED_KEY, "1");
        }
      }
    });

  const changeOne = (scope: string, grant: boolean) =>
    act({ scope }, async () => {
      setConsent(
        await invoke<ConsentView>("change_consent", grant ? { grant: [scope], withdraw: [] } : { grant: [], withdraw: [scope] }),
      );
    });

  // Saving the certificate changes nothing the other actions do, so only its own save holds it back.
  const certificateStarted = useRef(false);
  async function saveCertificate() {
    if (certificateStarted.current) return;
    certificateStarted.current = true;
    setSavingCertificate(true);
    setError("");
    await invoke<string>("export_certificate").then(setSavedPath, (refusal) => setError(String(refusal)));
    certificateStarted.current = false;
    setSavingCertificate(false);
  }

  const setUnattendedOn = (on: boolean) =>
    act("unattended", async () => {
      const allowed = await invoke<boolean>("set_unattended", { on });
      setUnattended((view) => view && { ...view, allowed: allowed === true });
      if (on) setExplainerOpen(false);
    });

  const showList = consent !== undefined && (summary.names.length > 0 || autoClock.on || autoClock.afterShiftMins !== null);
  const brief = unattendedBrief(unattended);
  const blockingText = scopeText(BLOCKING, null);

  return (
    <div class="enroll" ref={panel}>
      <Logo />
      <h1>Privacy and permissions</h1>
      {!showList && <p class="hint">{summary.headline}</p>}
      {showList && (
        <ul class="facts-list">
          {summary.names.map((name) => {
            const row = consent?.scopes.find((each) => each.scope === name.scope);
            const blur = name.scope === "screenshots" ? blurSentence(consent) : "";
            return (
              <li>
                <span class="item-head">
                  <span>{scopeText(name.scope, row?.label ?? null).title}</span>
                  <span class="state-word">{STATE_WORDS[name.state]}</span>
                </span>
                {blur && <p class="fine">{blur}</p>}
              </li>
            );
          })}
          {autoClock.on && (
            <li>
              <span class="item-head">
                <span>Automatic clock-in</span>
                <span class="state-word">On, set by your employer</span>
              </span>
            </li>
          )}
          {autoClock.afterShiftMins !== null && (
            <li>
              <span class="item-head">
                <span>Clock-out after the shift</span>
                <span class="state-word">On, set by your employer</span>
              </span>
              <p class="fine">
                {autoClock.afterShiftMins} minutes after your shift ends, Vemlar asks if you are still working. If this
                computer is not used for that long, it clocks you out at the time it was last used.
              </p>
            </li>
          )}
          {summary.browser !== null && (
            <li>
              <span class="item-head">
                <span>Browser access on this computer</span>
                {summary.browser === "waiting" && <span class="state-word">Waiting</span>}
              </span>
              {answers?.length === 0 && <p class="fine">No browser is open. Open one, then press Allow again.</p>}
              {answers?.some((each) => each.state === "denied") && (
                <p class="fine">
                  A browser was refused.
                  {/* Only macOS has a setting that gives a browser back. */}
                  {platform === "macos" && (
                    <>
                      {" "}
                      <button class="link" onClick={() => void invoke("open_automation_settings").catch(ignore)}>
                        Open System Settings, Automation
                      </button>
                    </>
                  )}
                </p>
              )}
            </li>
          )}
        </ul>
      )}
      {summary.status === "allow" && (
        <button class="primary" disabled={busy} onClick={() => void allowEverything()}>
          {running === "all" ? "Saving" : "Allow"}
        </button>
      )}
      {summary.status === "allowed" && <p class="hint">Allowed</p>}
      {summary.status === "recorded" && <p class="hint">Recorded while you are clocked in</p>}
      {summary.needsScreenRecording && platform === "macos" && screenRecording === false && (
        <div class="warning" role="alert">
          <strong>Screen Recording is off</strong>
          <p>Something here needs it, so none of that is being recorded until macOS permits it.</p>
          <button class="link" onClick={() => void invoke("open_screen_recording_settings").catch(ignore)}>
            Open System Settings, Screen Recording
          </button>
        </div>
      )}
      {summary.stoppable.length > 0 &&
        (stopListOpen ? (
          <ul class="facts-list">
            {summary.stoppable.map((scope) => (
              <li class="item-head">
                <span>{scopeText(scope, null).title}</span>
                <button class="link" disabled={busy} onClick={() => void changeOne(scope, false)}>
                  {runningScope(scope) ? "Saving" : "Stop recording this"}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <button class="link start" onClick={() => setStopListOpen(true)}>
            Stop recording something
          </button>
        ))}
      {summary.blocking &&
        (blockingOpen ? (
          <section class="boxed section">
            <h2>Blocking on this computer</h2>
            <p class="hint">
              {blockingText.what} {blockingText.not}
            </p>
            {summary.blocking.canAllow && (
              <button class="primary" disabled={busy} onClick={() => void changeOne(BLOCKING, true)}>
                {runningScope(BLOCKING) ? "Saving" : "Allow blocking"}
              </button>
            )}
            {summary.blocking.canWithdraw && (
              <button class="link start" disabled={busy} onClick={() => void changeOne(BLOCKING, false)}>
                {runningScope(BLOCKING) ? "Saving" : blockingText.stop}
              </button>
            )}
            {blocking?.available && blocking.granted && (
              <BlockingSteps status={blocking} savedPath={savedPath} saving={savingCertificate} save={saveCertificate} />
            )}
          </section>
        ) : (
          <button class="link start" onClick={() => setBlockingOpen(true)}>
            Blocking on this computer
          </button>
        ))}
      {unattended && explainerOpen ? (
        <section class="boxed section">
          <h2>{unattendedExplainer(unattended.offer, PRIVACY_CONTACT).title}</h2>
          {unattendedExplainer(unattended.offer, PRIVACY_CONTACT).paragraphs.map((text) => (
            <p class="hint">{text}</p>
          ))}
          <div class="buttons">
            <button class="quiet" disabled={busy} onClick={() => setExplainerOpen(false)}>
              Not now
            </button>
            <button class="primary" disabled={busy} onClick={() => void setUnattendedOn(true)}>
              {running === "unattended" ? "Saving" : "Allow unattended control"}
            </button>
          </div>
        </section>
      ) : (
        brief && (
          <section class="section">
            <h2>Remote control</h2>
            <p class="hint">{brief.text}</p>
            <button
              class={unattended?.allowed ? "link start" : "quiet"}
              disabled={busy}
              onClick={() => (unattended?.allowed ? void setUnattendedOn(false) : setExplainerOpen(true))}
            >
              {running === "unattended" ? "Saving" : brief.button}
            </button>
          </section>
        )
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <div class="buttons">
        <button class="primary" onClick={closeSelf}>
          Done
        </button>
      </div>
    </div>
  );
}

function BlockingSteps({
  status,
  savedPath,
  saving,
  save,
}: {
  status: BlockingStatus;
  savedPath?: string;
  saving: boolean;
  save: () => void;
}) {
  const path = savedPath ?? status.certificatePath;
  return (
    <div class="steps">
      <p class="hint">
        <strong>Nothing is blocked yet.</strong> Two things have to be done on this computer, and both are yours to do,
        and to undo.
      </p>
      <p class="hint">
        <strong>1. Install the certificate.</strong> Save it, open it, and choose{" "}
        <em>Current User → Trusted Root Certification Authorities</em>. Windows will warn you before trusting it; that
        warning is correct, and you can decline. You can remove it again at any time in <code>certmgr.msc</code>. Your
        employer is told if you do, and nothing is put back behind you.
      </p>
      <button class="quiet" disabled={saving} onClick={save}>
        {saving ? "Saving" : status.certificateRenew ? "Save the new certificate" : "Save the certificate"}
      </button>
      {path && (
        <p class="hint">
          Saved to <code>{path}</code>. Open it from there.
        </p>
      )}
      {status.certificateRenew ? (
        <p class="hint">
          <strong>Your certificate expires on {status.certificateExpires}.</strong> Save the new one above and install it
          the same way now; Vemlar switches to it when the old one expires. You can remove the old one afterwards.
        </p>
      ) : (
        status.certificateExpires && (
          <p class="hint">
            This certificate is valid until {status.certificateExpires}. Vemlar asks you to install a new one 60 days
            before then.
          </p>
        )
      )}
      <p class="hint">
        <strong>2. Point your browser at this address.</strong> Windows Settings → Network &amp; Internet → Proxy →{" "}
        <em>Use setup script</em>.
      </p>
      {status.pacUrl ? (
        <>
          <code class="address">{status.pacUrl}</code>
          {status.pacMoved && (
            <p class="hint">
              <strong>This address is new.</strong> Another program was using the old one, so enter this one again in the
              same place. The same address is kept from now on.
            </p>
          )}
        </>
      ) : (
        <p class="hint">The address appears once you are clocked in. Nothing runs while you are not.</p>
      )}
      <p class="hint">
        If Vemlar is not running, your browsing carries on as normal: the script sends traffic direct when there is
        nothing to send it through. It cannot leave you without the web.
      </p>
    </div>
  );
}
