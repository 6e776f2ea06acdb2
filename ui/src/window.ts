// The window that shows this page. Operations it has not been granted reject.

import { useEffect, useRef, useState } from "preact/hooks";
import { ignore, invoke, useEvent } from "./ipc";

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

interface Area {
  position: Position;
  size: Size;
}

/** In physical pixels. */
export interface Monitor extends Area {
  scaleFactor: number;
  workArea?: Area | null;
}

export function toLogical({ width, height }: Size, scaleFactor: number): Size {
  return { width: width / scaleFactor, height: height / scaleFactor };
}

/** In logical pixels. */
export async function innerSize(): Promise<Size> {
  const [size, scaleFactor] = await Promise.all([
    invoke<Size>("window:inner_size"),
    invoke<number>("window:scale_factor"),
  ]);
  return toLogical(size, scaleFactor);
}

/** In logical pixels. */
export const setSize = (size: Size) => invoke("window:set_size", size);
/** In physical pixels. */
export const outerPosition = () => invoke<Position>("window:outer_position");
/** In physical pixels. */
export const setPosition = (position: Position) => invoke("window:set_position", position);
export const currentMonitor = () => invoke<Monitor | null>("window:current_monitor");
export const centre = () => invoke("window:center");
export const startDragging = () => invoke("window:start_dragging");

export function closeSelf(): void {
  invoke("window:close").catch(ignore);
}

/** Runs `then` on every Escape pressed anywhere in the page, for as long as the view is shown. */
export function useEscape(then: () => void): void {
  const latest = useRef(then);
  latest.current = then;
  useEffect(() => {
    const escape = (key: KeyboardEvent) => key.key === "Escape" && latest.current();
    window.addEventListener("keydown", escape);
    return () => window.removeEventListener("keydown", escape);
  }, []);
}

export function closeOnSignedOut(): void {
  useEvent("vemlar://signed-out", closeSelf);
}

/** A window opens with the focus, so this is true until it is first lost. */
export function useFocused(): boolean {
  const [focused, setFocused] = useState(true);
  useEffect(() => {
    const changed = (event: Event) => setFocused(event.type === "focus");
    window.addEventListener("focus", changed);
    window.addEventListener("blur", changed);
    return () => {
      window.removeEventListener("focus", changed);
      window.removeEventListener("blur", changed);
    };
  }, []);
  return focused;
}
