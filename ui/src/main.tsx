import { render } from "preact";
import { App, viewOf } from "./App";
import { syncClockZone } from "./clockZone";

const view = viewOf(location.search);
void syncClockZone().then(() => render(<App view={view} query={location.search} />, document.getElementById("root")!));
