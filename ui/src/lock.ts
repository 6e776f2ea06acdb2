// What the lock screen says, from its page address, and how it reads the code typed into it.

import { timeOfDay } from "./time";

export interface LockQuery {
  by: string | null;
  atMs: number | null;
  afterMins: number | null;
}

export function lockQuery(query: string): LockQuery {
  let read: URLSearchParams;
  try {
    read = new URLSearchParams(query);
  } catch {
    return { by: null, atMs: null, afterMins: null };
  }
  const number = (name: string) => (read.has(name) && read.get(name)!.trim() !== "" ? Number(read.get(name)) : NaN);
  const at = number("at");
  const mins = number("mins");
  return {
    by: read.get("by")?.trim() || null,
    atMs: Number.isFinite(at) && at > 0 ? at : null,
    afterMins: Number.isInteger(mins) && mins > 0 ? mins : null,
  };
}

const atTime = (lock: LockQuery) => (lock.atMs !== null ? ` at ${timeOfDay(lock.atMs)}` : "");

export function lockWhoLine(lock: LockQuery): string {
  if (lock.by) return `Locked by ${lock.by}${atTime(lock)}`;
  if (lock.afterMins !== null) return `Locked after ${lock.afterMins} minutes unused`;
  return `Locked${atTime(lock)}`;
}

export const lockHelpLine = (lock: LockQuery) =>
  lock.by ? `Ask ${lock.by} or an admin to unlock it, or enter their code.` : "Ask an admin to unlock it, or enter their code.";

export const codeDigits = (typed: string) => typed.replace(/[^0-9]/g, "").slice(0, 6);

/** The reply of `lock_unlock_code`. */
export type CodeAnswer = "unlocked" | "wrong" | "unreachable";

export function codeAnswerText(answer: CodeAnswer | string): string | null {
  if (answer === "unlocked") return null;
  if (answer === "wrong") return "That code is not right";
  return "Brastel could not be reached. Check the connection and try again.";
}
