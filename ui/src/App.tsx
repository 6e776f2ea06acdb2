import type { ComponentChildren } from "preact";
import { DialogWindow, MainWindow } from "./frames";
import { AfterShiftCardView, AwayCardView } from "./views/Cards";
import { ControlAsk, LiveBanner } from "./views/Live";
import { LockScreen } from "./views/Lock";
import { MainView } from "./views/Main";
import { Notice } from "./views/Notice";
import { Permissions } from "./views/Permissions";
import { Quit, SignOut } from "./views/SignOut";
import { TrayPanel } from "./views/Tray";
import { Update } from "./views/Update";

export const VIEW_NAMES = [
  "permissions",
  "update",
  "sign-out",
  "quit",
  "tray",
  "notice",
  "live",
  "control-ask",
  "app-lock",
  "away",
  "after-shift",
] as const;

export type View = (typeof VIEW_NAMES)[number] | "main";

export function viewOf(query: string): View {
  const asked = new URLSearchParams(query).get("view");
  return VIEW_NAMES.find((name) => name === asked) ?? "main";
}

export function platformWord(userAgent: string): "macos" | "other" {
  return /mac/i.test(userAgent) ? "macos" : "other";
}

/** macOS asks the browsers through Automation, Linux reads their pages through the accessibility bus. */
export const readsBrowserPages = (userAgent: string) => /mac|linux/i.test(userAgent);

const dialog = (children: ComponentChildren) => <DialogWindow>{children}</DialogWindow>;

/** `query` is the page address's query, which the per-screen windows take everything from. */
export function App({ view, query = "" }: { view: View; query?: string }) {
  switch (view) {
    case "main":
      return (
        <MainWindow>
          <MainView />
        </MainWindow>
      );
    case "permissions":
      return dialog(
        <Permissions
          platform={platformWord(navigator.userAgent)}
          browserAccess={readsBrowserPages(navigator.userAgent)}
        />,
      );
    case "update":
      return dialog(<Update />);
    case "sign-out":
      return dialog(<SignOut />);
    case "quit":
      return dialog(<Quit />);
    case "notice":
      return dialog(<Notice />);
    case "tray":
      return <TrayPanel />;
    case "live":
      return <LiveBanner query={query} />;
    case "control-ask":
      return <ControlAsk query={query} />;
    case "app-lock":
      return <LockScreen query={query} />;
    case "away":
      return <AwayCardView demo={new URLSearchParams(query).has("demo")} />;
    case "after-shift":
      return <AfterShiftCardView />;
  }
}
