// The texts of the monitoring notice and sign-out dialogs that depend on the agent's replies.

/** The reply of `notice_view`. */
export interface NoticeView {
  version: string;
  edition?: string | null;
  effective?: string | null;
  whatsNew: string[];
  text: string;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function editionLine(notice: NoticeView | null | undefined): string {
  if (!notice?.edition) return "";
  const line = `HalvoIT standard notice, edition ${notice.edition}`;
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(notice.effective ?? "");
  const month = MONTHS[Number(date?.[2]) - 1];
  if (!date || !month) return line;
  return `${line} · from ${Number(date[3])} ${month} ${date[1]}`;
}

export function signOutLabels(unsent: number | undefined, sending: boolean) {
  const n = unsent ?? 0;
  let primary = "Sign out";
  if (sending) primary = "Sending, then signing out";
  else if (n > 0) primary = "Try again";
  const [items, them] = n === 1 ? ["item", "it"] : ["items", "them"];
  return {
    primary,
    anyway: n > 0,
    warning:
      n > 0
        ? `${n} ${items} (screenshots or activity) could not be sent yet. Check the connection and try again. Signing out anyway deletes ${them} from this computer, and they are not recorded anywhere.`
        : "",
  };
}

/** A refusal is the agent's sentence; anything else gets the fallback. */
export const refusalText = (refusal: unknown, fallback: string) =>
  typeof refusal === "string" ? refusal : fallback;
