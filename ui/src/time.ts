// Times as the windows show them: in the organisation's zone when it has one. Moments are Unix ms.

export interface TimeParts {
  year: number;
  /** 0 to 11. */
  month: number;
  day: number;
  hour: number;
  minute: number;
}

const MINUTE_MS = 60_000;

let shownZone: string | null = null;
// Making a formatter is slow, and the clock asks for the time four times a second.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(timeZone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(timeZone);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat("en-GB", {
      timeZone,
      timeZoneName: "short",
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

function fieldsIn(zone: string, moment: number) {
  const parts = formatterFor(zone).formatToParts(moment);
  return (type: Intl.DateTimeFormatPartTypes) => parts.find((part) => part.type === type)?.value;
}

/** Anything but the name of a known zone means the computer's own. */
export function setShownZone(name: unknown): void {
  shownZone = null;
  if (typeof name !== "string" || name === "") return;
  try {
    formatterFor(name);
    shownZone = name;
  } catch {
    // Not a zone that this web view knows.
  }
}

export function timeParts(moment: number): TimeParts {
  if (shownZone === null) {
    const date = new Date(moment);
    return {
      year: date.getFullYear(),
      month: date.getMonth(),
      day: date.getDate(),
      hour: date.getHours(),
      minute: date.getMinutes(),
    };
  }
  const field = fieldsIn(shownZone, moment);
  return {
    year: Number(field("year")),
    month: Number(field("month")) - 1,
    day: Number(field("day")),
    hour: Number(field("hour")) % 24,
    minute: Number(field("minute")),
  };
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** The pieces of `timeOfDay`. */
export function twelveHourParts(moment: number) {
  const { hour, minute } = timeParts(moment);
  return {
    hour: twoDigits(hour % 12 || 12),
    minute: twoDigits(minute),
    half: hour < 12 ? "AM" : "PM",
  };
}

export function timeOfDay(moment: number): string {
  const { hour, minute, half } = twelveHourParts(moment);
  return `${hour}:${minute} ${half}`;
}

export function durationText(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  if (minutes < 24 * 60) {
    const unit = minutes < 60 ? "Min" : "Hrs";
    return `${Math.floor(minutes / 60)}:${twoDigits(minutes % 60)} ${unit}`;
  }
  const hours = Math.round(minutes / 60);
  const days = `${Math.floor(hours / 24)}d`;
  return hours % 24 === 0 ? days : `${days} ${hours % 24}h`;
}

/** Minutes east of UTC. */
export function zoneOffsetMinutes(moment: number): number {
  const { year, month, day, hour, minute } = timeParts(moment);
  return Date.UTC(year, month, day, hour, minute) / MINUTE_MS - Math.floor(moment / MINUTE_MS);
}

/** A short name of the zone, but only where its clock differs from the computer's. */
export function zoneTag(moment: number): string | null {
  if (shownZone === null) return null;
  if (zoneOffsetMinutes(moment) === -new Date(moment).getTimezoneOffset()) return null;
  if (shownZone === "Asia/Kolkata") return "IST";
  return fieldsIn(shownZone, moment)("timeZoneName") ?? shownZone;
}
