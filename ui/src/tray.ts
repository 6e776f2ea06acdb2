// What the tray panel says about the session, the link to the server and the day.

import { durationText, timeOfDay, timeParts } from "./time";

export interface TraySession {
  clockedIn: boolean;
  sinceMs: number | null;
  ceilingMs: number;
}

/** The reply of `link_status`. */
export interface LinkStatus {
  lastOkMs: number | null;
  paused: boolean;
  waiting: number;
  offlineDays: number;
}

/** The reply of `last_lock`. */
export interface LockTold {
  by?: string | null;
  atMs: number;
  afterMins?: number | null;
}

/** The reply of `my_day`. */
export interface MyDay {
  workedSeconds: number;
  idleSeconds: number | null;
  offlineApprovedSeconds?: number;
  offlinePendingSeconds?: number;
  page?: string | null;
}

const HOUR_MS = 3_600_000;
const QUIET_LINK_MS = 900_000;

export function ceilingReached(session: TraySession, now: number): boolean {
  return session.clockedIn && session.sinceMs !== null && now - session.sinceMs >= session.ceilingMs;
}

export function lockNoticeLine(notice: LockTold): string {
  const time = timeOfDay(notice.atMs);
  if (notice.by) return `Locked by ${notice.by} at ${time}.`;
  if (notice.afterMins) return `Locked at ${time} after ${notice.afterMins} minutes unused.`;
  return `Locked at ${time}.`;
}

function sameDay(a: number, b: number): boolean {
  const [x, y] = [timeParts(a), timeParts(b)];
  return x.year === y.year && x.month === y.month && x.day === y.day;
}

export function attentionLines(session: TraySession, lock: LockTold | null, now: number): string[] {
  const lines: string[] = [];
  if (ceilingReached(session, now))
    lines.push(
      `Recording stopped: this shift has run over ${Math.floor(session.ceilingMs / HOUR_MS)} hours. Your time is still counted. Clock out to finish the day.`,
    );
  if (lock && sameDay(lock.atMs, now)) lines.push(lockNoticeLine(lock));
  return lines;
}

/** Groups digits the Indian way: the last three, then twos. */
export function indianGrouping(n: number): string {
  const digits = String(Math.trunc(Math.abs(n)));
  const sign = n < 0 ? "-" : "";
  if (digits.length <= 3) return sign + digits;
  const head = digits.slice(0, -3).replace(/\B(?=(\d{2})+$)/g, ",");
  return `${sign}${head},${digits.slice(-3)}`;
}

export function linkLine(link: LinkStatus | null, clockedIn: boolean, now: number): string {
  if (!link || !clockedIn) return "";
  if (link.paused)
    return `Recording paused: Vemlar has not reached Brastel for ${link.offlineDays} days. It starts again as soon as this computer is online.`;
  if (link.lastOkMs === null) return "Not connected yet. Vemlar starts recording once it reaches Brastel.";
  if (now - link.lastOkMs < QUIET_LINK_MS) return "";
  const waiting = link.waiting > 0 ? ` · ${indianGrouping(link.waiting)} waiting to send` : "";
  return `Offline · recording continues for up to ${link.offlineDays} days${waiting}`;
}

export function dayRows(day: MyDay | null | undefined, clockedIn: boolean): [string, string][] {
  if (!day) return [];
  const rows: [string, string][] = [
    [clockedIn ? "Working" : "Worked today", durationText(day.workedSeconds)],
    ["Idle", day.idleSeconds === null ? "Not measured" : durationText(day.idleSeconds)],
  ];
  const approved = day.offlineApprovedSeconds ?? 0;
  const pending = day.offlinePendingSeconds ?? 0;
  if (approved > 0) rows.push(["Offline", durationText(approved)]);
  if (pending > 0) rows.push(["Offline, waiting", durationText(pending)]);
  return rows;
}

export function stepScale(scales: readonly number[], current: number, direction: 1 | -1): number {
  const sorted = [...scales].sort((a, b) => a - b);
  const found =
    direction > 0 ? sorted.find((scale) => scale > current) : sorted.filter((scale) => scale < current).at(-1);
  return found ?? current;
}
