// The rules the away card and the tray panel's quick answers share.

import { durationText, timeOfDay } from "./time";

/** The reply of `away_view`. */
export interface AwayCard {
  startMs: number;
  endMs: number;
  minutes: number;
  meetingFirst: boolean;
}

/** The reply of `away_answer`. */
export type AwayResult =
  | { result: "sent"; status: "approved" | "pending" | string }
  | { result: "refused"; reason: string }
  | { result: "unreachable" }
  | { result: "closed" };

export type AwayKind = "meeting" | "call" | "other" | "not_work";

export interface AwayChoice {
  kind: "meeting" | "call" | "other";
  label: string;
  suggested: boolean;
}

export const awayTitle = (card: AwayCard) => `Away: ${durationText(card.minutes * 60)}`;

export const awaySpan = (card: AwayCard) => `${timeOfDay(card.startMs)} – ${timeOfDay(card.endMs)}`;

export function awayChoices(card: AwayCard): AwayChoice[] {
  const meeting: AwayChoice = { kind: "meeting", label: "Meeting", suggested: card.meetingFirst };
  const call: AwayChoice = { kind: "call", label: "Call", suggested: !card.meetingFirst };
  const other: AwayChoice = { kind: "other", label: "Other work", suggested: false };
  return card.meetingFirst ? [meeting, call, other] : [call, meeting, other];
}

export function awayAnswerArgs(kind: AwayKind, note: string) {
  const trimmed = note.trim();
  return { kind, note: kind === "other" && trimmed !== "" ? trimmed : null };
}

export function awayResultText(result: AwayResult): string {
  switch (result.result) {
    case "sent":
      return result.status === "approved" ? "Added to your day" : "Sent for approval";
    case "refused":
      return result.reason;
    case "unreachable":
      return "Couldn't reach Brastel";
    case "closed":
      return "";
  }
}

export function awayResultTone(result: AwayResult): "ok" | "pending" | "error" | null {
  switch (result.result) {
    case "sent":
      return result.status === "approved" ? "ok" : "pending";
    case "refused":
    case "unreachable":
      return "error";
    case "closed":
      return null;
  }
}
