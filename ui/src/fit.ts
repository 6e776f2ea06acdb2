// Sizing the window around a panel. Sizes are in logical pixels.

import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { ignore } from "./ipc";
import * as own from "./window";

/** What a panel of the main window needs with its margins. */
export const ENROL_WIDTH = 560;

const PANEL_MARGINS = 24;
const SIBLING_GAP = 18;
const HEIGHT_SLACK = 28;
const MAX_HEIGHT = 800;
const WORK_AREA_INSET = 40;

/** The window as it was before a panel first widened it. */
let narrow: { size: own.Size; position?: own.Position } | null = null;

/** Grows to the content; shrinks only to stay inside the work area. */
export function fitSize(
  present: own.Size,
  minWidth: number,
  workArea: own.Size | null,
  wantedHeightAt: (width: number) => number,
): own.Size {
  const maxWidth = (workArea?.width ?? Infinity) - WORK_AREA_INSET;
  const maxHeight = (workArea?.height ?? Infinity) - WORK_AREA_INSET;
  const width = Math.max(present.width, Math.min(minWidth, maxWidth));
  const grown = Math.max(present.height, Math.min(wantedHeightAt(width), MAX_HEIGHT));
  return { width, height: Math.min(grown, maxHeight) };
}

function wantedHeight(element: HTMLElement, windowWidth: number): number {
  // A panel that is stretched to fill its window would otherwise ask for more every time.
  Object.assign(element.style, { width: `${windowWidth - PANEL_MARGINS}px`, minHeight: "0" });
  let height = element.scrollHeight;
  Object.assign(element.style, { width: "", minHeight: "" });
  for (const sibling of element.parentElement?.children ?? []) {
    if (sibling !== element) height += sibling.getBoundingClientRect().height + SIBLING_GAP;
  }
  return Math.ceil(height) + HEIGHT_SLACK;
}

const workAreaOf = (monitor: own.Monitor) => monitor.workArea ?? monitor;

/** Where a window of `size` (logical) stands centred in the monitor's work area, in physical pixels. */
export function centredOn(monitor: own.Monitor, size: own.Size): own.Position {
  const area = workAreaOf(monitor);
  const inset = (physical: number, logical: number) =>
    Math.round(Math.max(0, (physical - logical * monitor.scaleFactor) / 2));
  return {
    x: area.position.x + inset(area.size.width, size.width),
    y: area.position.y + inset(area.size.height, size.height),
  };
}

/** `shown` gives the element for as long as this fitting is still wanted. */
async function fit(shown: () => HTMLElement | null, centre: boolean, minWidth: number) {
  const [present, monitor, position] = await Promise.all([
    own.innerSize(),
    own.currentMonitor(),
    own.outerPosition().catch(ignore),
  ]);
  const element = shown();
  if (!element) return;
  const workArea = monitor && own.toLogical(workAreaOf(monitor).size, monitor.scaleFactor);
  const size = fitSize(present, minWidth, workArea, (width) => wantedHeight(element, width));
  if (size.width === present.width && size.height === present.height) return;

  if (size.width > present.width) narrow ??= { size: present, position };
  await own.setSize(size);
  if (centre) await (monitor ? own.setPosition(centredOn(monitor, size)) : own.centre());
}

/**
 * Fits the window to the element given this reference: when shown, when `changeKey` changes, and
 * whenever what the element shows changes height (an error line, a longer hint), since a panel
 * that scrolls inside a window too small for it loses its margins and cuts its last line.
 */
export function fitToContent(
  changeKey: unknown,
  centre: boolean,
  minWidth: number,
): RefObject<HTMLDivElement> {
  const content = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let wanted = true;
    const frame = requestAnimationFrame(() => {
      fit(() => (wanted ? content.current : null), centre, minWidth).catch(ignore);
    });
    return () => {
      wanted = false;
      cancelAnimationFrame(frame);
    };
  }, [changeKey, centre, minWidth]);
  useEffect(() => {
    const element = content.current;
    if (!element) return;
    let wanted = true;
    let frame = 0;
    let height = element.scrollHeight;
    const refit = () => {
      // A re-render that changes nothing the person sees asks for no fitting.
      if (element.scrollHeight === height) return;
      height = element.scrollHeight;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        fit(() => (wanted ? content.current : null), centre, minWidth).catch(ignore);
      });
    };
    // The panel itself may be held to the window's height, so its children are watched: their
    // sizes for text that wraps anew, the tree for lines that come and go.
    const sizes = new ResizeObserver(refit);
    const watch = () => {
      sizes.disconnect();
      for (const child of element.children) sizes.observe(child);
    };
    const changes = new MutationObserver(() => {
      watch();
      refit();
    });
    changes.observe(element, { childList: true, subtree: true, characterData: true });
    watch();
    return () => {
      wanted = false;
      cancelAnimationFrame(frame);
      sizes.disconnect();
      changes.disconnect();
    };
  }, [centre, minWidth]);
  return content;
}

/** Undoes the widening that a panel asked for, if there was one. */
export async function restoreNarrowSize(): Promise<void> {
  if (!narrow) return;
  const { size, position } = narrow;
  narrow = null;
  await own.setSize(size).catch(ignore);
  if (position) await own.setPosition(position).catch(ignore);
}
