import { options } from "preact";
import { afterEach, beforeEach, vi } from "vitest";
import { restoreNarrowSize } from "../fit";
import { setShownZone } from "../time";
import { show } from "./page";

// Effects run straight after rendering, so that only the page's own timers take time.
options.requestAnimationFrame = (run) => void Promise.resolve().then(run);

// Browser tests run in node and drive a real page instead.
const inPage = typeof document !== "undefined";

beforeEach(() => {
  if (inPage) vi.useFakeTimers();
});

afterEach(async () => {
  if (!inPage) return;
  await show(null);
  await restoreNarrowSize();
  setShownZone(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});
