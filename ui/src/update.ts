// What the update dialog says, from the agent's last answer about updates.

import { type AppInfo, installSourceWords } from "./about";

/** The reply of `update_status` and `check_update_now`. */
export interface UpdateRequirement {
  required: boolean;
  current?: string | null;
  minimum?: string | null;
  latest?: string | null;
  target?: string | null;
  available: boolean;
  downloadUrl?: string | null;
  checkedAtMs: number;
}

export interface UpdatePlan {
  line: string;
  pending: boolean;
  action: "download" | "none";
  /** How to install what the download brings; only a macOS build has steps to follow. */
  steps: readonly string[];
  note: string;
}

const ASK_IT = "Ask your IT team for the current version of Vemlar.";
const s = (n: number) => (n === 1 ? "" : "s");

export function agoText(elapsedMs: number): string {
  const minutes = Math.floor(Math.max(0, elapsedMs) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} minute${s(minutes)} ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hour${s(hours)} ago`;
  const days = Math.floor(hours / 24);
  return `${days} day${s(days)} ago`;
}

export function updatePlan(
  requirement: UpdateRequirement | null | undefined,
  source: string | null | undefined,
  now: number,
): UpdatePlan {
  if (!requirement) return { line: "", pending: false, action: "none", steps: [], note: "" };
  if (!requirement.required && !requirement.available) {
    const line = requirement.checkedAtMs ? `Up to date. Checked ${agoText(now - requirement.checkedAtMs)}.` : "";
    return { line, pending: false, action: "none", steps: [], note: "" };
  }
  // The agent opens the server's address in the browser on every platform.
  if (requirement.downloadUrl) {
    const steps = source === "macos" ? DOWNLOAD_STEPS : [];
    return { line: "", pending: true, action: "download", steps, note: "" };
  }
  return { line: "", pending: true, action: "none", steps: [], note: ASK_IT };
}

export function updateFacts(
  requirement: UpdateRequirement | null | undefined,
  about: AppInfo | null | undefined,
): [string, string][] {
  const facts: [string, string][] = [["You have", requirement?.current || about?.version || ""]];
  if (requirement?.required || requirement?.available) {
    facts.push([
      requirement.required ? "Your organisation needs" : "Available",
      requirement.target || requirement.latest || requirement.minimum || "A newer version",
    ]);
  }
  facts.push(["Installed from", installSourceWords(about)]);
  return facts.filter(([, value]) => value !== "");
}

export const DOWNLOAD_STEPS: readonly string[] = [
  "Download the update.",
  "Quit Vemlar.",
  "Open the file that was downloaded. It is in your Downloads folder.",
  "Drag Vemlar to Applications and choose Replace.",
  "Open Vemlar again from Applications.",
];
