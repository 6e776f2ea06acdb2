// The bar on every screen during a live session, and the request that asks before remote control.
// Both take what they show from their address: their windows have no other way to the agent.

import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../ipc";
import { bannerHasStop, bannerText, controlAskText, liveQuery } from "../live";
import { Eye } from "./icons";

export function LiveBanner({ query }: { query: string }) {
  const [stopping, setStopping] = useState(false);
  const text = bannerText(liveQuery(query));
  function stop() {
    setStopping(true);
    // On success the agent ends the session and closes the banners.
    invoke("control_stop").catch(() => setStopping(false));
  }
  return (
    <main class="banner" role="status" aria-live="polite">
      <Eye />
      <span class="banner-text">{text}</span>
      {bannerHasStop(query) && (
        <button disabled={stopping} onClick={stop}>
          {stopping ? "Stopping…" : "Stop"}
        </button>
      )}
    </main>
  );
}

export function ControlAsk({ query }: { query: string }) {
  const [answering, setAnswering] = useState(false);
  const deny = useRef<HTMLButtonElement>(null);
  const { title, body } = controlAskText(query);
  useEffect(() => deny.current?.focus(), []);
  function answer(allow: boolean) {
    setAnswering(true);
    // On success the agent closes every request window.
    invoke("control_answer", { allow }).catch(() => setAnswering(false));
  }
  return (
    <main class="ask" role="alertdialog" aria-labelledby="ask-title" aria-describedby="ask-body">
      <h1 id="ask-title">{title}</h1>
      <p id="ask-body">{body}</p>
      <div class="buttons">
        <button class="quiet" disabled={answering} onClick={() => answer(true)}>
          Allow
        </button>
        <button class="deny" ref={deny} disabled={answering} onClick={() => answer(false)}>
          Deny
        </button>
      </div>
    </main>
  );
}
