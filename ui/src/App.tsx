import { DialogWindow, MainWindow } from "./frames";
import { MainView } from "./views/Main";
import { TrayPanel } from "./views/Tray";
import {
  Placeholder,
  PlaceholderDialog,
  PlaceholderQuit,
} from "./views/placeholders";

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

function dialog(title: string, platform?: string) {
  return (
    <DialogWindow>
      <PlaceholderDialog title={title} platform={platform} />
    </DialogWindow>
  );
}

export function App({ view }: { view: View }) {
  switch (view) {
    case "main":
      return (
        <MainWindow>
          <MainView />
        </MainWindow>
      );
    case "permissions":
      return dialog("Privacy and permissions", platformWord(navigator.userAgent));
    case "update":
      return dialog("Update Vemlar");
    case "sign-out":
      return dialog("Sign out");
    case "quit":
      return (
        <DialogWindow>
          <PlaceholderQuit />
        </DialogWindow>
      );
    case "notice":
      return dialog("Monitoring notice");
    case "tray":
      return <TrayPanel />;
    case "live":
      return <Placeholder title="Live view" />;
    case "control-ask":
      return <Placeholder title="Remote control" />;
    case "app-lock":
      return <Placeholder title="Locked" dark />;
    case "away":
      return <Placeholder title="Time away" />;
    case "after-shift":
      return <Placeholder title="After your shift" />;
  }
}
