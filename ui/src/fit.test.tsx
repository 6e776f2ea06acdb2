import { describe, expect, test, vi } from "vitest";
import { clockFaceFit, clockFaceWidth } from "./clockFit";
import { ENROL_WIDTH, fitSize, fitToContent } from "./fit";
import { FakeShell, find, FRAME_MS, pass, resizeObservers, show } from "./testing/page";

const size = (width: number, height: number) => ({ width, height });

function Panel({ step = 1 }) {
  return (
    <main>
      <div id="panel" ref={fitToContent(step, true, ENROL_WIDTH)} />
      <p />
    </main>
  );
}

function Face() {
  return <div ref={clockFaceFit()} />;
}

/** The panel is `content` high at the width it is given; any other element is `other` high. */
function layOut(content: (width: string) => number, other: number) {
  vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return content(this.style.width);
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({
    height: other,
  } as DOMRect);
}

test.each([
  ["stops at 800", size(400, 300), 0, size(1440, 900), 1000, size(400, 800)],
  ["stays inside the work area", size(400, 300), 0, size(1440, 700), 1000, size(400, 660)],
  ["shrinks only for the work area", size(400, 790), 0, size(1440, 700), 100, size(400, 660)],
  ["keeps its size for less content", size(600, 500), 560, size(1440, 900), 100, size(600, 500)],
  ["widens as far as there is room", size(340, 300), 560, size(500, 900), 100, size(460, 300)],
  ["needs no monitor", size(340, 300), 560, null, 1000, size(560, 800)],
])("a fitted window %s", (_, present, minWidth, workArea, wanted, fitted) => {
  expect(fitSize(present, minWidth, workArea, () => wanted)).toEqual(fitted);
});

describe("fitToContent", () => {
  const screen = { scaleFactor: 2, position: { x: 1000, y: 0 }, size: size(2880, 1800) };
  const workArea = { position: { x: 1100, y: 60 }, size: size(2780, 1740) };

  test.each([
    ["its work area", { ...screen, workArea }, { x: 1930, y: 468 }, 0],
    ["a monitor without a work area", screen, { x: 1880, y: 438 }, 0],
    ["no known monitor", null, { x: 7, y: 9 }, 1],
  ])("measures at the new width and centres on %s", async (_, monitor, position, centrings) => {
    const shell = new FakeShell({ scaleFactor: 2, monitor });
    layOut((width) => (width === "536px" ? 400 : 700), 15.2);
    await show(<Panel />);
    await pass(FRAME_MS);
    expect([shell.size, shell.position]).toEqual([size(560, 400 + 16 + 18 + 28), position]);
    expect(shell.callsOf("window:center")).toHaveLength(centrings);
    expect(find("#panel").style.cssText).toBe("");
  });

  test("fits again only for a new key, and leaves a window that fits where it is", async () => {
    const shell = new FakeShell({ monitor: screen });
    for (const [step, content] of [
      [1, 400],
      [1, 500],
      [2, 600],
      [3, 100],
    ] as const) {
      layOut(() => content, 0);
      await show(<Panel step={step} />);
      await pass(FRAME_MS);
    }
    expect(shell.callsOf("window:set_size")).toEqual([size(560, 446), size(560, 646)]);
    expect(shell.callsOf("window:set_position")).toHaveLength(2);
  });

  test.each([
    ["the view goes away meanwhile", () => show(null).then(() => null)],
    ["the shell refuses", () => Promise.reject("not allowed")],
  ])("leaves the window alone when %s", async (_, currentMonitor) => {
    const shell = new FakeShell();
    shell.commands["window:current_monitor"] = currentMonitor;
    await show(<Panel />);
    await pass(FRAME_MS);
    await pass(FRAME_MS);
    expect(shell.callsOf("window:current_monitor")).toHaveLength(1);
    expect(shell.callsOf("window:set_size")).toEqual([]);
  });
});

test.each([
  [size(560.4, 500), 180, 180],
  [size(560, 500), null, 225],
  [size(300, 133), 180, 300],
  [size(340, 300), null, 225],
  [size(90, 40), null, 101],
  [size(1000, 900), null, 664],
])("a window of %j with the saved width %s gets a clock %i wide", (present, saved, width) => {
  expect(clockFaceWidth(present, saved)).toBe(width);
});

describe("clockFaceFit", () => {
  test.each([
    ["180", 180],
    ["", 225],
    ["0", 225],
    ["wide", 225],
    [new Error("storage is off"), 225],
  ])("after a restart at a panel's width, the stored %j gives %i", async (stored, width) => {
    const shell = new FakeShell({ size: size(560, 500), scaleFactor: 2 });
    if (stored instanceof Error) {
      for (const method of ["getItem", "setItem"] as const) {
        vi.spyOn(Storage.prototype, method).mockImplementation(() => {
          throw stored;
        });
      }
    } else {
      localStorage.setItem("vemlar.clockWidth", stored);
    }
    layOut(() => 0, 99.2);
    await show(<Face />);
    await pass(120);
    expect(shell.callsOf("window:set_size")).toEqual([size(width, 500), size(width, 100)]);
  });

  test("puts back the size and place from before the first widening", async () => {
    const monitor = { scaleFactor: 1, position: { x: 0, y: 0 }, size: size(500, 900) };
    const shell = new FakeShell({ size: size(180, 80), monitor });
    localStorage.setItem("vemlar.clockWidth", "180");
    await show(<Panel />);
    await pass(FRAME_MS);
    monitor.size.width = 1440;
    await show(<Panel step={2} />);
    await pass(FRAME_MS);
    expect(shell.callsOf("window:set_size")).toEqual([size(460, 80), size(560, 80)]);

    await show(<Face />);
    expect([shell.size, shell.position]).toEqual([size(180, 80), { x: 7, y: 9 }]);
  });

  test("follows the person's resizing once it settles, until the face goes away", async () => {
    const shell = new FakeShell();
    layOut(() => 0, 100);
    await show(<Face />);
    await pass(120);
    expect(shell.size).toEqual(size(225, 100));

    shell.size = size(450, 100);
    layOut(() => 0, 200);
    window.dispatchEvent(new Event("resize"));
    await pass(119);
    for (const observer of resizeObservers) observer.changed();
    await pass(119);
    expect(shell.size).toEqual(size(450, 100));
    await pass(1);
    expect(shell.size).toEqual(size(450, 200));
    expect(localStorage.getItem("vemlar.clockWidth")).toBe("450");

    window.dispatchEvent(new Event("resize"));
    await show(null);
    window.dispatchEvent(new Event("resize"));
    shell.calls.length = 0;
    await pass(120);
    expect([shell.calls, resizeObservers.size]).toEqual([[], 0]);
  });
});
