import { expect, test } from "vitest";
import type { Offer } from "../enrol";
import { button, FakeShell, find, pass, pressButton, show, textsOf, type } from "../testing/page";
import { EnrolFlow } from "./Enrol";

const OFFER: Offer = {
  ticket: "tk-1",
  name: "Asha",
  org: "Acme <b>Ltd</b>",
  notice: { version: "7", text: "We record.\nOnly at work.", basis: "consent", retentionDays: 30, platformDays: 90 },
  scopes: [
    { scope: "screenshots", label: "Pictures of your screen" },
    { scope: "usb_devices", label: "<img src=x onerror=alert(1)>" },
  ],
  computers: [
    { id: "pc-1", name: " Old Mac ", platform: "macos" },
    { id: "pc-2" },
  ],
  computerLimit: 3,
};

const title = () => find("h1").textContent;

/** An agent whose enrolment commands answer as the server would. */
function agent(verify: (args: { orgId: number | null }) => unknown = () => OFFER) {
  const shell = new FakeShell();
  Object.assign(shell.commands, {
    enrol_start: () => null,
    enrol_verify: verify,
    enrol_confirm: () => null,
    set_autostart: () => null,
    recheck_screen_permission: () => true,
    restart_agent: () => null,
  });
  return shell;
}

async function toCode() {
  await type("input", "  asha@acme.example ");
  await pressButton("Send code");
}

async function toConsent() {
  await toCode();
  await type("input", "12-34 56");
  await pressButton("Continue");
}

test("from the address to All set, sending exactly what was typed and chosen", async () => {
  const shell = agent(({ orgId }) =>
    orgId === null
      ? { organisations: [{ orgId: 1, name: "First" }, { orgId: 2, name: "<i>Second</i>" }], selection: "sel-9" }
      : { ...OFFER, computerLimit: 2 },
  );
  await show(<EnrolFlow />);
  expect(title()).toBe("Sign in to Vemlar");
  expect(find(".hint").textContent).toBe("Use your work email address.");

  await type("input", "asha");
  expect(button("Send code")!.disabled).toBe(true);
  find("form").dispatchEvent(new Event("submit", { cancelable: true }));
  await pass(0);
  expect(shell.callsOf("enrol_start")).toEqual([]);

  await toCode();
  expect(shell.callsOf("enrol_start")).toEqual([{ email: "asha@acme.example" }]);
  expect([title(), find(".hint").textContent]).toEqual(["Check your email", "Sent to asha@acme.example"]);
  expect(document.activeElement).toBe(find("input"));

  await type("input", "a1 2-3x45");
  expect((find("input") as HTMLInputElement).value).toBe("12345");
  expect(button("Continue")!.disabled).toBe(true);
  await type("input", "1234567");
  expect((find("input") as HTMLInputElement).value).toBe("123456");
  await pressButton("Continue");
  expect(shell.callsOf("enrol_verify")).toEqual([
    { email: "asha@acme.example", code: "123456", orgId: null, selection: null },
  ]);

  expect(title()).toBe("Which employer?");
  expect(button("<i>Second</i>")).toBeDefined();
  await pressButton("First");
  expect(shell.callsOf("enrol_verify")[1]).toEqual({
    email: "asha@acme.example",
    code: "123456",
    orgId: 1,
    selection: "sel-9",
  });

  expect(title()).toBe("Sign out one computer");
  expect(find(".hint").textContent).toContain("on two computers, and one person can use it on two at a time");
  expect(textsOf(".computers strong")).toEqual(["Old Mac", "A computer with no name"]);
  expect(textsOf(".computers .fine")).toEqual(["Mac"]);
  find("[aria-label='Sign out Old Mac']").click();
  await pass(0);

  expect(title()).toBe("Hello, Asha");
  expect(find(".hint strong").textContent).toBe("Acme <b>Ltd</b>");
  expect(document.body.textContent).toContain("Vemlar will be signed out on Old Mac when you finish here.");
  expect(find(".notice-text").textContent).toBe("We record.\nOnly at work.");
  expect(textsOf(".scopes li")).toEqual(["Pictures of your screen", "<img src=x onerror=alert(1)>"]);
  expect(document.querySelector("img, i, b")).toBeNull();
  expect(document.body.textContent).toContain(
    "Your employer can see this for 30 days. HalvoIT then keeps a sealed copy, shown on no screen, until 90 days after capture — then it is destroyed.",
  );
  await pressButton("Agree and continue");
  expect(shell.callsOf("enrol_confirm")).toEqual([
    { ticket: "tk-1", accepted: ["screenshots", "usb_devices"], replace: "pc-1" },
  ]);
  expect(shell.callsOf("set_autostart")).toEqual([{ enabled: true }]);
  expect(title()).toBe("All set ✓");
  expect(find(".hint").textContent).toBe("Vemlar records only what you allowed, and only while you are clocked in.");
  await pressButton("Restart now");
  expect(shell.callsOf("restart_agent")).toHaveLength(1);
});

test("a limit of three with two computers goes straight to consent, and refusing sends no scope", async () => {
  const shell = agent();
  shell.commands.set_autostart = () => {
    throw "no";
  };
  await show(<EnrolFlow />);
  await toConsent();
  expect(title()).toBe("Hello, Asha");
  expect(button("I have a concern about this")).toBeUndefined();
  await pressButton("I don’t agree to any of this — track my hours only");
  expect(shell.callsOf("enrol_confirm")).toEqual([{ ticket: "tk-1", accepted: [], replace: null }]);
  expect(shell.callsOf("recheck_screen_permission")).toEqual([]);
  expect(title()).toBe("All set ✓");
  expect(document.body.textContent).toContain(
    "It could not add itself to your startup items, so you will need to open it yourself each day.",
  );
});

test.each([
  ["Your code has expired. Ask for a new one.", "Your code has expired. Ask for a new one."],
  [new Error("boom"), "Something went wrong. Try again."],
])("a refusal of %j is shown as %j and keeps the step", async (thrown, shown) => {
  const shell = agent(() => {
    throw thrown;
  });
  await show(<EnrolFlow />);
  await toConsent();
  expect(title()).toBe("Check your email");
  expect(find("[role=alert]").textContent).toBe(shown);
  shell.commands.enrol_verify = () => OFFER;
  await pressButton("Continue");
  expect(title()).toBe("Hello, Asha");
  expect(find(".error")).toBeNull();
});

test("a refused confirmation stays on the consent step with the agent's sentence", async () => {
  const shell = agent();
  shell.commands.enrol_confirm = () => {
    throw "This enrolment has expired — start again from your email address.";
  };
  await show(<EnrolFlow />);
  await toConsent();
  await pressButton("Agree and continue");
  expect(title()).toBe("Hello, Asha");
  expect(find(".error").textContent).toBe("This enrolment has expired — start again from your email address.");
  expect(shell.callsOf("set_autostart")).toEqual([]);
});

test("once confirmed, a failing permission check goes on rather than confirming again", async () => {
  const shell = agent();
  shell.commands.recheck_screen_permission = () => {
    throw "no answer";
  };
  await show(<EnrolFlow />);
  await toConsent();
  await pressButton("Agree and continue");
  expect(title()).toBe("All set ✓");
  expect(shell.callsOf("enrol_confirm")).toHaveLength(1);
});

test("the permission step asks, then watches every second until granted", async () => {
  const shell = agent();
  let granted = false;
  shell.commands.recheck_screen_permission = () => granted;
  shell.commands.request_screen_recording = () => null;
  shell.commands.open_screen_recording_settings = () => null;
  await show(<EnrolFlow />);
  await toConsent();
  await pressButton("Agree and continue");
  expect(title()).toBe("One more permission");
  expect(find(".hint").textContent).toContain("You allowed screenshots, and macOS needs");
  await pressButton("Show me the permission");
  expect(shell.callsOf("request_screen_recording")).toHaveLength(1);
  await pressButton("Open System Settings");
  expect(shell.callsOf("open_screen_recording_settings")).toHaveLength(1);

  granted = true;
  await pass(1000);
  expect(title()).toBe("Permission granted ✓");
  expect(shell.callsOf("restart_agent")).toEqual([]);
  await pressButton("Restart now");
  expect(shell.callsOf("restart_agent")).toHaveLength(1);
});

test("under the employment basis the person is told, and can read their rights", async () => {
  agent(() => ({ ...OFFER, notice: { version: "7", text: "", basis: "employment" }, scopes: [] }));
  await show(<EnrolFlow />);
  await toConsent();
  expect(button("I don’t agree to any of this — track my hours only")).toBeUndefined();
  expect(document.body.textContent).toContain("No activity monitoring is enabled");
  await pressButton("I have a concern about this");
  expect(find(".rights").textContent).toContain("HalvoIT’s Data Protection Officer is ");
  await pressButton("Hide this");
  expect(find(".rights")).toBeNull();
  await pressButton("Continue with Vemlar attendance");
  expect(find(".hint").textContent).toBe(
    "Vemlar records what your employer's notice says, and only while you are clocked in.",
  );
});

test("Cancel and Change email go back keeping the address and dropping the code", async () => {
  agent(() => ({ ...OFFER, computerLimit: 2 }));
  await show(<EnrolFlow />);
  await toConsent();
  expect(title()).toBe("Sign out one computer");
  await pressButton("Cancel");
  expect(title()).toBe("Sign in to Vemlar");
  // An e-mail field gives its value without the blanks around it.
  expect((find("input") as HTMLInputElement).value).toBe("asha@acme.example");
  await pressButton("Send code");
  expect((find("input") as HTMLInputElement).value).toBe("");
  await type("input", "99");
  await pressButton("Change email");
  await pressButton("Send code");
  expect((find("input") as HTMLInputElement).value).toBe("");
});

test.each([
  [true, null, "Your saved sign-in could not be read, so it needs setting up once more."],
  [false, "revoked", /^This computer was signed out of Vemlar/],
  [false, "self", "You signed out. Sign in again with your work email when you are ready."],
] as const)("damaged %s and reason %s give the hint %s", async (damaged, reason, hint) => {
  agent();
  await show(<EnrolFlow damaged={damaged} reason={reason} />);
  expect(find(".hint").textContent).toMatch(hint);
});
