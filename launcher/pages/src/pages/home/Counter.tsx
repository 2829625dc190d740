// A counter that counts up from 0 to its value in 650 ms with a cubic ease-out; 0 shows "—".
import { useEffect, useState } from "react";

import { prefersReducedMotion } from "../../appearance";

export const countUpMs = 650;

function counts(value: number): boolean {
  return value !== 0 && !prefersReducedMotion() && typeof requestAnimationFrame === "function";
}

export function Counter({ label, value }: { label: string; value: number }) {
  // The first frame already shows the start of the count, never the value it counts to.
  const [shown, setShown] = useState(() => (counts(value) ? 0 : value));
  useEffect(() => {
    if (!counts(value)) {
      setShown(value);
      return;
    }
    setShown(0);
    const started = performance.now();
    let frame = 0;
    const step = (now: number) => {
      const t = Math.min(1, Math.max(0, (now - started) / countUpMs));
      setShown(Math.round(value * (1 - (1 - t) ** 3)));
      if (t < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [value]);
  return (
    <div className="home-counter">
      <strong aria-label={`${label} ${value}`}>{value === 0 ? "—" : shown}</strong>
      <span>{label}</span>
    </div>
  );
}
