import { expect, test } from "vitest";
import { FakeShell, FRAME_MS, pass, show } from "../testing/page";
import { Update } from "./Update";

test("the update dialog fits itself again only when what it shows changes", async () => {
  const shell = new FakeShell();
  let requirement = { required: false, available: false, current: "0.11.0", checkedAtMs: 0 };
  shell.commands.update_status = () => ({ ...requirement });
  await show(<Update />);
  await pass(FRAME_MS);
  const fits = () => shell.callsOf("window:inner_size").length;
  const first = fits();
  expect(first).toBeGreaterThan(0);
  // The same answer a minute later, in a new reply.
  await pass(60_000);
  expect(fits()).toBe(first);
  requirement = { ...requirement, available: true };
  await pass(60_000);
  expect(fits()).toBe(first + 1);
});
