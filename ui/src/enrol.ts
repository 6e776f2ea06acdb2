// What the enrolment flow reads of the server's offer, and what it says about the computers in it.

export interface Computer {
  id: string;
  name?: string | null;
  platform?: string | null;
  lastUsedAt?: string | null;
}

// The agent writes every field it did not receive as null.
export interface Notice {
  version: string;
  text: string;
  basis?: "employment" | "consent" | null;
  retentionDays?: number | null;
  platformDays?: number | null;
}

export interface Offer {
  ticket: string;
  name: string;
  org: string | null;
  notice: Notice;
  scopes: { scope: string; label: string }[];
  computers: Computer[];
  computerLimit?: number;
}

export interface Choice {
  organisations: { orgId: number; name: string }[];
  selection?: string | null;
}

export const isOffer = (reply: unknown): reply is Offer =>
  typeof reply === "object" && reply !== null && "ticket" in reply;

const OPEN_NOW_MS = 600_000;
const DAY_MS = 86_400_000;

export function computerName(computer: Computer): string {
  return computer.name?.trim() || "A computer with no name";
}

const PLATFORM_WORDS: Record<string, string> = {
  macos: "Mac",
  windows: "Windows PC",
  linux: "Linux PC",
};

function platformWords(platform: string | null | undefined): string {
  return PLATFORM_WORDS[platform?.toLowerCase() ?? ""] ?? "";
}

/** The calendar day of a moment in this computer's zone, as a day number. */
function localDay(moment: number): number {
  const date = new Date(moment);
  return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / DAY_MS;
}

export function lastUseText(lastUsedAt: string | null | undefined, now: number): string {
  if (!lastUsedAt) return "";
  const at = Date.parse(lastUsedAt);
  if (Number.isNaN(at)) return "";
  if (now - at < OPEN_NOW_MS) return "Vemlar is open on it now";
  const days = Math.round(localDay(now) - localDay(at));
  if (days <= 0) return "Last used today";
  if (days === 1) return "Last used yesterday";
  const date = new Intl.DateTimeFormat(undefined, {
    day: "numeric",
    month: "short",
    year: "numeric",
  }).format(at);
  return `Last used ${date}`;
}

export function computerLine(computer: Computer, now: number): string {
  return [platformWords(computer.platform), lastUseText(computer.lastUsedAt, now)]
    .filter(Boolean)
    .join(" · ");
}

export function limitReached(offer: Offer): boolean {
  const limit = offer.computerLimit;
  return typeof limit === "number" && limit > 0 && offer.computers.length >= limit;
}

const COUNT_WORDS: Record<number, string> = { 1: "one computer", 2: "two computers" };

export function computersHint(offer: Offer): string {
  const n = offer.computers.length;
  const count = COUNT_WORDS[n] ?? `${n} computers`;
  const limit = offer.computerLimit ?? 0;
  return `You are signed in to Vemlar on ${count}, and one person can use it on ${limit === 2 ? "two" : limit} at a time. Choose the one to sign out so you can use Vemlar on this computer.`;
}

export function retentionText(notice: Notice, scopeCount: number): string {
  if (notice.retentionDays == null) return "";
  const first =
    scopeCount === 0
      ? `Your clock-in and clock-out times stay visible to your employer for ${notice.retentionDays} days.`
      : `Your employer can see this for ${notice.retentionDays} days.`;
  const second =
    notice.platformDays != null
      ? ` HalvoIT then keeps a sealed copy, shown on no screen, until ${notice.platformDays} days after capture — then it is destroyed.`
      : " HalvoIT then keeps a sealed copy for a limited period before destroying it.";
  return first + second;
}
