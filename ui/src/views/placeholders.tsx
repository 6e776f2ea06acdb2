// What a window shows while its view has not been written.

import { useEffect, useState } from "preact/hooks";
import { type AppInfo, versionLabel } from "../about";
import { fitToContent } from "../fit";
import { Logo } from "../frames";
import { ignore, invoke, useEvent } from "../ipc";
import { closeSelf } from "../window";

export function Placeholder({ title, dark }: { title: string; dark?: boolean }) {
  return (
    <main class={dark ? "sheet dark" : "sheet"}>
      <h1>{title}</h1>
    </main>
  );
}

export function PlaceholderDialog({ title, platform }: { title: string; platform?: string }) {
  return (
    <div class="enroll" data-platform={platform} ref={fitToContent(title, true, 0)}>
      <Logo />
      <h1>{title}</h1>
      <p class="hint">This is not available in this version of Vemlar.</p>
      <button class="primary" onClick={closeSelf}>
        Close
      </button>
    </div>
  );
}

export function PlaceholderTray() {
  const [about, setAbout] = useState<AppInfo>();
  const refresh = () => void invoke<AppInfo>("app_info").then(setAbout, ignore);
  useEffect(refresh, []);
  useEvent("vemlar://tray-open", refresh);
  return (
    <main class="sheet">
      <Logo />
      <h1>{versionLabel(about)}</h1>
      <p class="fine">Time &amp; activity tracking</p>
    </main>
  );
}
