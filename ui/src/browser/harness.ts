/// <reference types="node" />
// The built page in Debian's chromium, served as the agent serves it, with a scripted bridge.

import { mkdtempSync, readFileSync, existsSync, mkdirSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { type Browser, chromium, type Page } from "playwright-core";
import { build } from "vite";

const UI = resolve(__dirname, "../..");
/** The agent's own policy for its pages. */
const SECURITY_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'";
const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
};

/** Where screenshots go for review: the build folder, or the setting VEMLAR_SCREENSHOTS. */
export const SCREENSHOTS = process.env.VEMLAR_SCREENSHOTS ?? resolve(UI, "../build/ui-screenshots");

function chromiumPath(): string {
  const set = process.env.VEMLAR_CHROMIUM;
  if (set) return set;
  for (const dir of (process.env.PATH ?? "").split(":")) {
    const found = join(dir, "chromium");
    if (existsSync(found)) return found;
  }
  throw new Error("chromium is not on PATH; run scripts/setup or set VEMLAR_CHROMIUM");
}

export interface Site {
  url: string;
  browser: Browser;
  close(): Promise<void>;
}

export async function openSite(): Promise<Site> {
  const out = mkdtempSync(join(tmpdir(), "vemlar-ui-"));
  await build({ root: UI, logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
  const server: Server = createServer((request, response) => {
    const path = normalize(new URL(request.url ?? "/", "http://x").pathname).replace(/^\/+/, "");
    const file = join(out, path === "" ? "index.html" : path);
    if (!file.startsWith(out) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": SECURITY_POLICY,
    });
    response.end(readFileSync(file));
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const address = server.address() as { port: number };
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true });
  mkdirSync(SCREENSHOTS, { recursive: true });
  return {
    url: `http://127.0.0.1:${address.port}/index.html`,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/**
 * A bridge put into the page before its script runs. `replies` maps a command to a function's
 * source, called with the arguments; a thrown value is the refusal. Calls are kept in
 * `window.__calls`, and `window.__emit(event, payload)` raises an event.
 */
export async function stubBridge(page: Page, replies: Record<string, string>): Promise<void> {
  await page.addInitScript((sources: Record<string, string>) => {
    const handlers = Object.fromEntries(
      Object.entries(sources).map(([name, source]) => [name, (0, eval)(`(${source})`)]),
    );
    const calls: [string, unknown][] = [];
    const listeners: { event: string; handler: (payload: unknown) => void }[] = [];
    const w = window as unknown as Record<string, unknown>;
    w.__calls = calls;
    w.__emit = (event: string, payload: unknown) =>
      listeners.filter((each) => each.event === event).forEach((each) => each.handler(payload));
    const work = { x: 0, y: 0, width: 1280, height: 800 };
    const own: Record<string, (args: unknown) => unknown> = {
      "window:scale_factor": () => 1,
      "window:inner_size": () => ({ width: innerWidth, height: innerHeight }),
      "window:outer_position": () => ({ x: 100, y: 100 }),
      "window:current_monitor": () => ({ position: work, size: work, workArea: { position: work, size: work }, scaleFactor: 1 }),
      "window:set_size": () => null,
      "window:set_position": () => null,
      "window:center": () => null,
    };
    w.__VEMLAR__ = {
      label: "main",
      async invoke(command: string, args: unknown) {
        calls.push([command, args]);
        const run = handlers[command] ?? own[command];
        if (!run) throw `unknown command ${command}`;
        return run(args);
      },
      async listen(event: string, handler: (payload: unknown) => void) {
        const listener = { event, handler };
        listeners.push(listener);
        return () => listeners.splice(listeners.indexOf(listener), 1);
      },
      async emit() {},
    };
  }, replies);
}

export const callsOf = (page: Page, command: string) =>
  page.evaluate(
    (name) => ((window as unknown as { __calls: [string, unknown][] }).__calls).filter(([c]) => c === name).map(([, a]) => a),
    command,
  );

export interface ViewSetting {
  scheme?: "light" | "dark";
  width: number;
  height: number;
  /** What the page's clock reads when it starts; it runs on from there until paused. */
  at?: string;
}

/** A page at `query` in a window of its own, with the bridge answering from `replies`. */
export async function openView(site: Site, query: string, replies: Record<string, string>, setting: ViewSetting): Promise<Page> {
  const context = await site.browser.newContext({
    colorScheme: setting.scheme ?? "light",
    viewport: { width: setting.width, height: setting.height },
  });
  const page = await context.newPage();
  await page.clock.install({ time: new Date(setting.at ?? "2026-03-05T09:05:00Z") });
  await stubBridge(page, replies);
  await page.goto(`${site.url}${query}`);
  return page;
}

export const closeView = (page: Page) => page.context().close();

/** A reply that waits until the page calls `window.__release(name)`, then gives `value`'s source. */
export const heldReply = (name: string, value = "null") => `() => new Promise((done) => {
  const w = window;
  w.__held = w.__held ?? {};
  w.__held[${JSON.stringify(name)}] = () => done(${value});
})`;

export const release = (page: Page, name: string) =>
  page.evaluate((held) => (window as unknown as { __held: Record<string, () => void> }).__held[held]!(), name);

/** Gives the page the size it last asked its window for, as the window shell would. */
export async function followFit(page: Page): Promise<void> {
  const asked = (await callsOf(page, "window:set_size")).at(-1) as { width: number; height: number } | undefined;
  if (asked) await page.setViewportSize({ width: Math.round(asked.width), height: Math.round(asked.height) });
}

/** Takes `shoot` in the light and the dark palette, named `{name}-light` and `{name}-dark`. */
export async function inBothSchemes(page: Page, name: string, shoot: (name: string) => Promise<unknown>): Promise<void> {
  for (const scheme of ["light", "dark"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await shoot(`${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

/** Stops the page's clock `ahead` ms from its present time: from then on time moves only when told. */
export async function pauseClock(page: Page, ahead = 1000): Promise<void> {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(new Date(now + ahead));
}
