// Sizing the main window around the clock face: the person picks the width, the height follows.

import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { centredOn, ENROL_WIDTH, restoreNarrowSize } from "./fit";
import { ignore } from "./ipc";
import { readStored, store } from "./storage";
import { centre, currentMonitor, innerSize, setPosition, setSize, type Size } from "./window";

export const DEFAULT_CLOCK_WIDTH = 225;

const WIDTH_KEY = "vemlar.clockWidth";
const FACE_UNITS = 14.44;
const SETTLE_MS = 120;

export function clockFaceWidth(size: Size, savedWidth: number | null): number {
  if (Math.round(size.width) === ENROL_WIDTH) return savedWidth ?? DEFAULT_CLOCK_WIDTH;
  if (savedWidth !== null) return size.width;
  const unit = Math.min(Math.max(0.052 * Math.min(size.width, size.height), 7), 46);
  return Math.round(unit * FACE_UNITS);
}

function savedWidth(): number | null {
  const width = Number(readStored(WIDTH_KEY));
  return Number.isFinite(width) && width > 0 ? width : null;
}

/** Fits the window to the face given this reference, for as long as the face is shown. */
export function clockFaceFit(): RefObject<HTMLDivElement> {
  const face = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let shown = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The restart that ends an enrolment brings the window back at the sign-in window's size,
    // centred as such; the face then stands where that window's corner was unless it is centred
    // again once it has its own size, as on any other start.
    let centring = false;

    async function takeClockWidth() {
      await restoreNarrowSize();
      const size = await innerSize();
      if (!shown) return;
      centring = Math.round(size.width) === ENROL_WIDTH;
      const width = clockFaceWidth(size, savedWidth());
      store(WIDTH_KEY, String(width));
      if (width !== size.width) await setSize({ width, height: size.height });
    }

    async function followFace() {
      const size = await innerSize();
      if (!face.current) return;
      store(WIDTH_KEY, String(size.width));
      const height = Math.ceil(face.current.getBoundingClientRect().height);
      const settled = Math.abs(height - size.height) < 1;
      if (!settled) await setSize({ width: size.width, height });
      if (!centring) return;
      // Until the window has the face's size: a resize keeps the top-left corner.
      if (settled) centring = false;
      const monitor = await currentMonitor();
      await (monitor ? setPosition(centredOn(monitor, { width: size.width, height })) : centre());
    }

    function changed() {
      clearTimeout(timer);
      timer = setTimeout(() => followFace().catch(ignore), SETTLE_MS);
    }

    const observer = new ResizeObserver(changed);
    function watch() {
      if (!face.current) return;
      observer.observe(face.current);
      window.addEventListener("resize", changed);
      changed();
    }

    void takeClockWidth().catch(ignore).then(watch);
    return () => {
      shown = false;
      observer.disconnect();
      window.removeEventListener("resize", changed);
      clearTimeout(timer);
    };
  }, []);
  return face;
}
