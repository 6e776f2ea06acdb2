// A page in a pretend window of a pretend agent.

import { type ComponentChild, render } from "preact";
import { vi } from "vitest";
import type { Bridge } from "../ipc";
import type { Monitor, Position, Size } from "../window";

type Command = (args: never) => unknown;

export class FakeShell implements Bridge {
  readonly label = "test";
  scaleFactor = 1;
  /** In logical pixels. */
  size: Size = { width: 340, height: 300 };
  position: Position = { x: 7, y: 9 };
  monitor: Monitor | null = null;

  readonly calls: [command: string, args?: object][] = [];
  readonly listeners = new Set<{ event: string; handler: (payload: unknown) => void }>();
  /** Any other command is refused. */
  readonly commands: Record<string, Command> = {
    "window:scale_factor": () => this.scaleFactor,
    "window:inner_size": () => ({
      width: this.size.width * this.scaleFactor,
      height: this.size.height * this.scaleFactor,
    }),
    "window:outer_position": () => this.position,
    "window:current_monitor": () => this.monitor,
    "window:set_size": (size: Size) => (this.size = size),
    "window:set_position": (position: Position) => (this.position = position),
  };

  /** Becomes the page's bridge. */
  constructor(settings: Partial<FakeShell> = {}) {
    window.__VEMLAR__ = Object.assign(this, settings);
  }

  async invoke(command: string, args?: object) {
    this.calls.push([command, args]);
    const run = this.commands[command];
    if (!run) throw `unknown command ${command}`;
    return run(args as never);
  }

  async listen(event: string, handler: (payload: unknown) => void) {
    const listener = { event, handler };
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  async emit(event: string, payload?: unknown) {
    for (const listener of this.listeners) if (listener.event === event) listener.handler(payload);
    await pass(0);
  }

  /** The arguments of each call of `command` so far. */
  callsOf(command: string) {
    return this.calls.filter(([called]) => called === command).map(([, args]) => args);
  }
}

/** jsdom lays nothing out, and so has no observer of its own. */
export const resizeObservers = new Set<{ changed: () => void }>();
vi.stubGlobal(
  "ResizeObserver",
  class {
    constructor(readonly changed: () => void) {}
    observe = () => resizeObservers.add(this);
    disconnect = () => resizeObservers.delete(this);
  },
);

/** Lets time pass, and everything that does not wait for time finish. */
export async function pass(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

export const FRAME_MS = 16;

export async function show(view: ComponentChild): Promise<void> {
  render(view, document.body);
  await pass(0);
}

export const find = (selector: string) => document.querySelector<HTMLElement>(selector)!;

/** The button whose text is `text`, or undefined when there is none. */
export function button(text: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll("button")].find((each) => each.textContent === text);
}

/** Presses the button whose text is `text`, and lets the page answer. */
export async function pressButton(text: string): Promise<void> {
  const found = button(text);
  if (!found) throw new Error(`no button ${JSON.stringify(text)} in ${document.body.textContent}`);
  found.click();
  await pass(0);
}

/** Types into a field as a person would: the whole text at once. */
export async function type(selector: string, text: string): Promise<void> {
  const field = find(selector) as HTMLInputElement;
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  await pass(0);
}

/** The texts of the elements that `selector` finds. */
export const textsOf = (selector: string) =>
  [...document.querySelectorAll(selector)].map((each) => each.textContent);
