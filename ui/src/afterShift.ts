// What the after-shift card asks or tells.

import { clockMomentText } from "./consent";
import { timeOfDay } from "./time";

/** The reply of `after_shift_view`. */
export interface AfterShiftCard {
  kind: "ask" | "told";
  atMs: number;
}

export type AfterShiftAnswer = "still" | "out" | "correct";

export function afterShiftTexts(card: AfterShiftCard, now: number) {
  if (card.kind === "ask") {
    return {
      title: "Are you still working?",
      line: `Your shift ended at ${timeOfDay(card.atMs)}.`,
      buttons: [
        { label: "Yes, still working", answer: "still" as AfterShiftAnswer, primary: true },
        { label: "Clock out", answer: "out" as AfterShiftAnswer, primary: false },
      ],
    };
  }
  return {
    title: "You were clocked out",
    line: `Last used at ${clockMomentText(card.atMs, now)}, so that is the time written.`,
    buttons: [{ label: "Correct the time", answer: "correct" as AfterShiftAnswer, primary: false }],
  };
}
