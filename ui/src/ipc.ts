import { useEffect, useRef } from "preact/hooks";

/** What the window shell puts into every page before its script runs. */
export interface Bridge {
  readonly label: string;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __VEMLAR__: Bridge;
  }
}

export type AgentEvent =
  "vemlar://session" | "vemlar://auto-clock" | "vemlar://signed-out" | "vemlar://tray-open";

/** A failed command rejects with a short sentence meant for the person. */
export async function invoke<Reply = void>(command: string, args: object = {}): Promise<Reply> {
  return (await window.__VEMLAR__.invoke(command, args)) as Reply;
}

/** For `.catch(ignore)`, where a failure only means that things stay as they are. */
export function ignore(): undefined {}

async function listen(event: AgentEvent, handler: (payload: unknown) => void) {
  return window.__VEMLAR__.listen(event, handler);
}

/** Listens for as long as the calling view is shown. */
export function useEvent(event: AgentEvent, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let shown = true;
    const registered = listen(event, (payload) => shown && latest.current(payload)).catch(ignore);
    return () => {
      shown = false;
      registered.then((stop) => stop?.()).catch(ignore);
    };
  }, [event]);
}
