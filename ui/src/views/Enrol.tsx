// Setting this computer up, from the work address to an enrolled agent.

import { useEffect, useRef, useState } from "preact/hooks";
import { consentStepLabels } from "../consent";
import {
  type Choice,
  type Computer,
  computerLine,
  computerName,
  computersHint,
  isOffer,
  limitReached,
  type Offer,
  retentionText,
} from "../enrol";
import { ENROL_WIDTH, fitToContent } from "../fit";
import { Logo } from "../frames";
import { ignore, invoke } from "../ipc";
import { EXAMPLE_WORK_ADDRESS, GRIEVANCE_CONTACT, PRIVACY_CONTACT } from "../settings";

export type SignedOutReason = "self" | "revoked";

type Step = "email" | "code" | "employer" | "computers" | "consent" | "permission" | "done";

const SCREEN_SCOPES = ["window_title", "screenshots"];
const PERMISSION_CHECK_MS = 1000;
const CODE_LENGTH = 6;

function emailHint(damaged: boolean, reason?: SignedOutReason | null): string {
  if (damaged) return "Your saved sign-in could not be read, so it needs setting up once more.";
  if (reason === "revoked")
    return "This computer was signed out of Vemlar, by your organisation or because you signed in on two other computers. Nothing is recorded until you sign in again.";
  if (reason === "self") return "You signed out. Sign in again with your work email when you are ready.";
  return "Use your work email address.";
}

function ErrorLine({ error, alert }: { error: string; alert?: boolean }) {
  if (!error) return null;
  return (
    <p class="error" role={alert ? "alert" : undefined}>
      {error}
    </p>
  );
}

export function EnrolFlow({
  damaged = false,
  reason,
}: {
  damaged?: boolean;
  reason?: SignedOutReason | null;
}) {
  const [step, setStep] = useState<Step>("email");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [offer, setOffer] = useState<Offer | null>(null);
  const [organisations, setOrganisations] = useState<Choice["organisations"]>([]);
  const [selection, setSelection] = useState("");
  const [chosen, setChosen] = useState<Computer | null>(null);
  const [accepted, setAccepted] = useState<string[]>([]);
  const [concern, setConcern] = useState(false);
  const [granted, setGranted] = useState(false);
  const [asked, setAsked] = useState(false);
  const [autostartFailed, setAutostartFailed] = useState(false);
  const panel = fitToContent(step, true, ENROL_WIDTH);
  // Each step, and each change of the permission step's button, hands the keyboard to its first
  // field or else its primary button (the first choice on the steps that have none), so that
  // Return carries on. It waits for the command that led there to finish, since a busy step's
  // buttons cannot take the focus.
  const focusedFor = useRef("");
  useEffect(() => {
    const key = `${step} ${asked} ${granted}`;
    if (busy || focusedFor.current === key) return;
    const element = panel.current;
    const target =
      element?.querySelector<HTMLElement>("input") ??
      element?.querySelector<HTMLElement>("button.primary") ??
      element?.querySelector<HTMLElement>("button");
    if (!target) return;
    focusedFor.current = key;
    target.focus();
  }, [step, asked, granted, busy]);

  // Only one command of the flow runs at a time; its sentence is the person's error line.
  async function wrapped(run: () => Promise<void>) {
    setBusy(true);
    setError("");
    try {
      await run();
    } catch (thrown) {
      setError(typeof thrown === "string" ? thrown : "Something went wrong. Try again.");
    } finally {
      setBusy(false);
    }
  }

  const hasAt = email.includes("@");
  function sendCode(event: Event) {
    event.preventDefault();
    if (busy || !hasAt) return;
    void wrapped(async () => {
      await invoke("enrol_start", { email: email.trim() });
      setStep("code");
    });
  }

  function verify(orgId: number | null) {
    return wrapped(async () => {
      const reply = await invoke<unknown>("enrol_verify", {
        email: email.trim(),
        code: code.trim(),
        orgId,
        selection: orgId === null ? null : selection || null,
      });
      if (isOffer(reply)) {
        setOffer(reply);
        setChosen(null);
        setStep(limitReached(reply) ? "computers" : "consent");
      } else {
        const choice = reply as Choice;
        setOrganisations(Array.isArray(choice?.organisations) ? choice.organisations : []);
        setSelection(choice?.selection ?? "");
        setStep("employer");
      }
    });
  }

  function submitCode(event: Event) {
    event.preventDefault();
    if (busy || code.trim().length !== CODE_LENGTH) return;
    void verify(null);
  }

  function confirm(scopes: string[]) {
    return wrapped(async () => {
      if (!offer) {
        setError("The enrolment offer is missing — start again from your email address.");
        return;
      }
      await invoke("enrol_confirm", {
        ticket: offer.ticket,
        accepted: scopes,
        replace: chosen?.id ?? null,
      });
      setAccepted(scopes);
      await invoke("set_autostart", { enabled: true }).catch(() => setAutostartFailed(true));
      // The computer is enrolled now: a failing check must not leave the person on a step whose
      // button would confirm the same ticket again.
      const needsPermission =
        scopes.some((scope) => SCREEN_SCOPES.includes(scope)) &&
        (await invoke<boolean>("recheck_screen_permission").catch(() => true)) === false;
      setStep(needsPermission ? "permission" : "done");
    });
  }

  useEffect(() => {
    if (step !== "permission") return;
    const check = setInterval(() => {
      invoke<boolean>("recheck_screen_permission")
        .then((answer) => answer === true && setGranted(true))
        .catch(ignore);
    }, PERMISSION_CHECK_MS);
    return () => clearInterval(check);
  }, [step]);

  const restart = () => void invoke("restart_agent").catch(ignore);

  function body() {
    switch (step) {
      case "email":
        return (
          <>
            <h1>Sign in to Vemlar</h1>
            <p class="hint">{emailHint(damaged, reason)}</p>
            <form onSubmit={sendCode}>
              <label class="label">
                Work email
                <input
                  class="field"
                  type="email"
                  inputMode="email"
                  autoComplete="username"
                  spellcheck={false}
                  placeholder={EXAMPLE_WORK_ADDRESS}
                  value={email}
                  onInput={(event) => setEmail(event.currentTarget.value)}
                />
              </label>
              <ErrorLine error={error} alert />
              <button class="primary" type="submit" disabled={busy || !hasAt}>
                {busy ? "Sending…" : "Send code"}
              </button>
            </form>
          </>
        );
      case "code":
        return (
          <>
            <h1>Check your email</h1>
            <p class="hint">Sent to {email.trim()}</p>
            <form onSubmit={submitCode}>
              <label class="label">
                Code
                <input
                  class="field code"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  value={code}
                  onInput={(event) => {
                    const digits = event.currentTarget.value.replace(/\D/g, "").slice(0, CODE_LENGTH);
                    event.currentTarget.value = digits;
                    setCode(digits);
                  }}
                />
              </label>
              <ErrorLine error={error} alert />
              <button
                class="primary"
                type="submit"
                disabled={busy || code.trim().length < CODE_LENGTH}
              >
                {busy ? "Checking…" : "Continue"}
              </button>
            </form>
            <button
              class="link"
              type="button"
              onClick={() => {
                setStep("email");
                setCode("");
                setError("");
              }}
            >
              Change email
            </button>
          </>
        );
      case "employer":
        return (
          <>
            <h1>Which employer?</h1>
            <p class="hint">
              You work for more than one company that uses Vemlar. Choose the one this computer is
              for — you can set the other up afterwards.
            </p>
            {organisations.map((organisation) => (
              <button
                class="quiet wide"
                disabled={busy}
                onClick={() => void verify(organisation.orgId)}
              >
                {organisation.name}
              </button>
            ))}
            <ErrorLine error={error} />
          </>
        );
      case "computers":
        if (!offer) return null;
        return (
          <>
            <h1>Sign out one computer</h1>
            <p class="hint">{computersHint(offer)}</p>
            <ul class="computers">
              {offer.computers.map((computer) => {
                const line = computerLine(computer, Date.now());
                return (
                  <li>
                    <span>
                      <strong>{computerName(computer)}</strong>
                      {line && <span class="fine">{line}</span>}
                    </span>
                    <button
                      class="stop"
                      aria-label={`Sign out ${computerName(computer)}`}
                      disabled={busy}
                      onClick={() => {
                        setChosen(computer);
                        setError("");
                        setStep("consent");
                      }}
                    >
                      Sign out
                    </button>
                  </li>
                );
              })}
            </ul>
            <p class="fine">
              It is signed out when you finish setting up this computer, not before. You can sign in
              there again later; that will ask which one to sign out in turn.
            </p>
            <ErrorLine error={error} />
            <button
              class="quiet"
              onClick={() => {
                setOffer(null);
                setChosen(null);
                setCode("");
                setError("");
                setStep("email");
              }}
            >
              Cancel
            </button>
          </>
        );
      case "consent":
        return offer && consentStep();
      case "permission": {
        const what = accepted.includes("screenshots") ? "screenshots" : "window titles";
        return (
          <>
            <h1>{granted ? "Permission granted ✓" : "One more permission"}</h1>
            {granted ? (
              <>
                <p class="hint">
                  macOS only applies this when Vemlar starts again, so it needs a restart before it
                  can record what you allowed.
                </p>
                <button class="primary" onClick={restart}>
                  Restart now
                </button>
              </>
            ) : (
              <>
                <p class="hint">
                  You allowed {what}, and macOS needs its own permission for that on top of your
                  consent. Without it Vemlar records nothing of the kind — quietly.
                </p>
                {asked ? (
                  <>
                    <p class="hint">
                      Tick <strong>Vemlar</strong> under Screen Recording, then come back — this
                      screen notices on its own.
                    </p>
                    <button
                      class="primary"
                      onClick={() => void invoke("open_screen_recording_settings").catch(ignore)}
                    >
                      Open System Settings
                    </button>
                  </>
                ) : (
                  <button
                    class="primary"
                    onClick={() => {
                      setAsked(true);
                      invoke("request_screen_recording").catch(ignore);
                    }}
                  >
                    Show me the permission
                  </button>
                )}
              </>
            )}
            <button class="link" onClick={() => setStep("done")}>
              Skip for now — Vemlar will still track your hours
            </button>
          </>
        );
      }
      case "done":
        return (
          <>
            <h1>All set ✓</h1>
            <p class="hint">
              {offer?.notice.basis === "employment"
                ? "Vemlar records what your employer's notice says, and only while you are clocked in."
                : "Vemlar records only what you allowed, and only while you are clocked in."}
            </p>
            {autostartFailed && (
              <p class="fine">
                It could not add itself to your startup items, so you will need to open it yourself
                each day.
              </p>
            )}
            <button class="primary" onClick={restart}>
              Restart now
            </button>
          </>
        );
    }
  }

  function consentStep() {
    const current = offer!;
    const notice = current.notice;
    const labels = consentStepLabels(current.scopes.length, busy, notice.basis ?? "consent");
    const retention = retentionText(notice, current.scopes.length);
    return (
      <>
        <h1>Hello, {current.name}</h1>
        {current.org && (
          <p class="hint">
            Setting up Vemlar for <strong>{current.org}</strong>
          </p>
        )}
        {chosen && (
          <>
            <p class="hint">
              Vemlar will be signed out on {chosen.name?.trim() || "the computer you chose"} when
              you finish here.
            </p>
            <button class="quiet" disabled={busy} onClick={() => setStep("computers")}>
              Choose a different computer
            </button>
          </>
        )}
        <div class="notice-text">{notice.text}</div>
        {retention && <p class="fine">{retention}</p>}
        {current.scopes.length === 0 ? (
          <p class="hint boxed">
            Vemlar will record your clock-in and clock-out. No activity monitoring is enabled — no
            screenshots, no app names, no window titles.
          </p>
        ) : (
          <>
            <p class="hint">
              {labels.told
                ? "While you are clocked in, Vemlar records the following. Your employer's package decides this list — it is part of your work here, not something you are being asked to agree to."
                : "While you are clocked in, Vemlar will record the following. You can switch any of them off later, from the Vemlar tray icon under Privacy and permissions."}
            </p>
            <ul class="scopes">
              {current.scopes.map((scope) => (
                <li>{scope.label}</li>
              ))}
            </ul>
          </>
        )}
        <ErrorLine error={error} />
        <div class="footer">
          <button
            class="primary"
            disabled={!labels.primaryEnabled}
            onClick={() => void confirm(current.scopes.map((scope) => scope.scope))}
          >
            {labels.primaryLabel}
          </button>
          {labels.showRefusal && (
            <button class="link" onClick={() => void confirm([])}>
              I don’t agree to any of this — track my hours only
            </button>
          )}
          {labels.showConcern && (
            <button class="link" onClick={() => setConcern(!concern)}>
              {concern ? "Hide this" : "I have a concern about this"}
            </button>
          )}
        </div>
        {concern && labels.showConcern && (
          <div class="rights">
            <p class="fine">
              You can ask for a copy of everything held about you, ask for corrections or erasure,
              and dispute anything in your record — including any block. These do not depend on
              having agreed to anything.
            </p>
            <p class="fine">
              Ask your employer’s administrator first; they decide what is collected. If they do not
              answer, HalvoIT’s Data Protection Officer is <strong>{PRIVACY_CONTACT}</strong>. In
              India a grievance under the Digital Personal Data Protection Act 2023 goes to{" "}
              <strong>{GRIEVANCE_CONTACT}</strong>; elsewhere you may also complain to the data
              protection authority where you work.
            </p>
          </div>
        )}
        <p class="fine">
          Notice {notice.version}. Vemlar never records what you type, your clipboard, your camera
          or your microphone, and you can uninstall it at any time.
        </p>
      </>
    );
  }

  return (
    <div class="enroll" ref={panel}>
      <Logo />
      {body()}
    </div>
  );
}
