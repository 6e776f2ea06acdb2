import { expect, test } from "vitest";
import { computerLine, computerName, computersHint, limitReached, type Offer } from "./enrol";

const NOW = new Date(2026, 2, 5, 16, 0).getTime();
const ago = (ms: number) => new Date(NOW - ms).toISOString();

test.each([
  [{ id: "a", name: "  Asha's laptop ", platform: "MacOS", lastUsedAt: ago(5 * 60_000) }, "Asha's laptop", "Mac · Vemlar is open on it now"],
  [{ id: "b", name: "Desk", platform: "windows", lastUsedAt: ago(20 * 3_600_000) }, "Desk", "Windows PC · Last used yesterday"],
  [{ id: "c", name: "Box", platform: "linux", lastUsedAt: ago(3_600_000) }, "Box", "Linux PC · Last used today"],
  [{ id: "d", name: "   ", platform: "amiga", lastUsedAt: "not a date" }, "A computer with no name", ""],
  [{ id: "e" }, "A computer with no name", ""],
  [{ id: "f", name: "Old", lastUsedAt: ago(10 * 86_400_000) }, "Old", expect.stringMatching(/^Last used .*2026/)],
])("%j is %j with the line %j", (computer, name, line) => {
  expect(computerName(computer)).toBe(name);
  expect(computerLine(computer, NOW)).toEqual(line);
});

const offer = (computers: number, computerLimit?: number): Offer => ({
  ticket: "t",
  name: "Asha",
  org: null,
  notice: { version: "1", text: "" },
  scopes: [],
  computers: Array.from({ length: computers }, (_, i) => ({ id: String(i) })),
  computerLimit,
});

test.each([
  [2, 2, true],
  [2, 3, false],
  [3, 2, true],
  [2, 0, false],
  [2, undefined, false],
])("%i computers with the limit %j reach it: %s", (count, limit, reached) => {
  expect(limitReached(offer(count, limit))).toBe(reached);
});

test.each([
  [1, 1, "on one computer, and one person can use it on 1 at a time"],
  [2, 2, "on two computers, and one person can use it on two at a time"],
  [4, 3, "on 4 computers, and one person can use it on 3 at a time"],
  [2, undefined, "on two computers, and one person can use it on 0 at a time"],
])("%i computers with the limit %j", (count, limit, words) => {
  expect(computersHint(offer(count, limit))).toContain(words);
});
