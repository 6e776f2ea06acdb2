import { useEffect, useState } from "preact/hooks";
import { clockFaceFit } from "../clockFit";
import { ClockSwitch } from "../session";
import { timeOfDay, twelveHourParts, zoneTag } from "../time";

const TICK_MS = 250;

function useNow(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const ticker = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(ticker);
  }, []);
  return now;
}

const cards = (digits: string) => [...digits].map((digit) => <span class="card">{digit}</span>);

export function ClockFace() {
  const now = useNow();
  const { hour, minute, half } = twelveHourParts(now);
  const tag = zoneTag(now);
  return (
    <div class="face" ref={clockFaceFit()}>
      <div class="cards" role="img" aria-label={[timeOfDay(now), tag].filter(Boolean).join(" ")}>
        {cards(hour)}
        <span class="colon" />
        {cards(minute)}
      </div>
      <div class="face-foot">
        <span>
          {half} <span class="soft">{tag}</span>
        </span>
        <ClockSwitch plain />
      </div>
    </div>
  );
}
