// The root elements that views are shown in, and the logo at the head of every panel.

import type { ComponentChildren } from "preact";
import { ignore } from "./ipc";
import { closeOnSignedOut, startDragging, useFocused } from "./window";

/** Controls, and the texts of a panel, which can be selected instead. */
export const NO_DRAG_SELECTOR =
  "button, a, input, textarea, select, label, summary, .enroll h1, .enroll p, .enroll li";

// The main window has no title bar to move it by.
function drag(press: MouseEvent) {
  if (press.button !== 0 || (press.target as Element).closest(NO_DRAG_SELECTOR)) return;
  startDragging().catch(ignore);
}

export function MainWindow({ children }: { children: ComponentChildren }) {
  return (
    <main class={useFocused() ? "main" : "main away"} onMouseDown={drag}>
      {children}
    </main>
  );
}

export function DialogWindow({ children }: { children: ComponentChildren }) {
  closeOnSignedOut();
  return <main class="dialog">{children}</main>;
}

export function Logo() {
  return <div class="logo" role="img" aria-label="Brastel" />;
}
