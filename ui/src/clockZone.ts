import { ignore, invoke } from "./ipc";
import { setShownZone, zoneOffsetMinutes } from "./time";

const SYNC_EVERY_MS = 60_000;
const FIRST_RENDER_WAIT_MS = 300;

async function sync(): Promise<void> {
  await invoke<unknown>("clock_zone").then(setShownZone, ignore);
  // The agent prints the times in its notifications with this offset.
  invoke("set_clock_offset", { mins: zoneOffsetMinutes(Date.now()) }).catch(ignore);
}

/** Follows the organisation's zone for the life of the page. Resolves when it is time to render. */
export function syncClockZone(): Promise<void> {
  setInterval(sync, SYNC_EVERY_MS);
  return Promise.race([sync(), new Promise<void>((go) => setTimeout(go, FIRST_RENDER_WAIT_MS))]);
}
