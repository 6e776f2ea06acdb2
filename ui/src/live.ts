// What the live banner and the remote-control request show, all of it from their page address.

import { timeOfDay } from "./time";

export interface LiveQuery {
  by: string;
  atMs: number;
  control: boolean;
  recorded: boolean;
}

function params(query: string): URLSearchParams | null {
  try {
    return new URLSearchParams(query);
  } catch {
    return null;
  }
}

export function liveQuery(query: string): LiveQuery | null {
  const read = params(query);
  if (!read) return null;
  const atMs = Number(read.get("at") ?? NaN);
  if (!Number.isFinite(atMs) || atMs <= 0) return null;
  const control = read.get("kind") === "control";
  return { by: (read.get("by") ?? "").trim(), atMs, control, recorded: control && read.get("rec") === "1" };
}

export function bannerText(live: LiveQuery | null): string {
  if (!live) return "Your screen is being viewed";
  const who = live.control ? "Controlled" : "Viewed";
  return `${who} by ${live.by || "somebody"} since ${timeOfDay(live.atMs)}${live.recorded ? " · Recorded" : ""}`;
}

/** Read from the address alone, so that it shows also when the rest cannot be read. */
export const bannerHasStop = (query: string) => params(query)?.get("kind") === "control";

export function controlAskText(query: string) {
  const read = params(query);
  const name = (read?.get("by") ?? "").trim() || "Somebody";
  return {
    title: `${name} wants to control this computer`,
    body:
      "They will see your screen and use its pointer and keyboard, text you copy will reach them, and files can be sent either way. It lasts up to an hour, and you can stop it at any time from the bar at the top of the screen." +
      (read?.get("recorded") === "1"
        ? " This session will be recorded, and the recording is kept for 90 days; you can watch it on your own record."
        : ""),
  };
}
