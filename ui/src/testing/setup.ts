import { options } from "preact";
import { afterEach, beforeEach, vi } from "vitest";
import { restoreNarrowSize } from "../fit";
import { setShownZone } from "../time";
import { show } from "./page";

// Effects run straight after rendering, so that only the page's own timers take time.
options.requestAnimationFrame = (run) => void Promise.resolve().then(run);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(async () => {
  await show(null);
  await restoreNarrowSize();
  setShownZone(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});
