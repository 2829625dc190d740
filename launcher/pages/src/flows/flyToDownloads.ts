// The small download marker that flies from a pressed button to the sidebar's downloads entry; at the
// end (at once under reduced motion) the window event "downloads-absorbed" tells the sidebar.
import { prefersReducedMotion } from "../appearance";
import { dispatchPageEvent } from "../events";

export const flightMs = 520;

interface Point {
  x: number;
  y: number;
}

function centre(element: Element): Point {
  const box = element.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

function target(): Point {
  const icon = document.querySelector('.sidebar__item[aria-label^="下载中心"] .sidebar__icon');
  if (icon) return centre(icon);
  const entry = document.querySelector('.sidebar__item[aria-label^="下载中心"]');
  if (entry) {
    const box = entry.getBoundingClientRect();
    return box.width > 80 ? { x: box.left + 28, y: box.top + box.height / 2 } : centre(entry);
  }
  return { x: 34, y: 150 };
}

/** The point of the flight at eased progress `p` (0 to 1) from `from` to `to`. */
export function flightPoint(from: Point, to: Point, p: number): Point {
  const control = { x: (from.x + to.x) / 2, y: Math.min(from.y, to.y) - 65 };
  const q = 1 - p;
  return {
    x: q * q * from.x + 2 * q * p * control.x + p * p * to.x,
    y: q * q * from.y + 2 * q * p * control.y + p * p * to.y,
  };
}

export function flyToDownloads(source: Element | null): void {
  if (!source || prefersReducedMotion() || typeof requestAnimationFrame !== "function") {
    dispatchPageEvent("downloads-absorbed");
    return;
  }
  const from = centre(source);
  const to = target();
  const orb = document.createElement("div");
  orb.className = "zy-flying-orb";
  orb.setAttribute("aria-hidden", "true");
  document.body.append(orb);
  const started = performance.now();
  let lastTrail = 0;
  const frame = (now: number) => {
    const t = Math.min(1, (now - started) / flightMs);
    const p = t * (2 - t);
    const point = flightPoint(from, to, p);
    const grow = p <= 0.75 ? 0.75 + 0.35 * p : (0.75 + 0.35 * 0.75) * (1 - 0.65 * ((p - 0.75) / 0.25));
    const opacity = p <= 0.75 ? 1 : 1 - 0.45 * ((p - 0.75) / 0.25);
    orb.style.transform = `translate(${point.x - 10}px, ${point.y - 10}px) scale(${grow})`;
    orb.style.opacity = String(opacity);
    if (p < 0.85 && now - lastTrail >= 36) {
      lastTrail = now;
      const dot = document.createElement("div");
      dot.className = "zy-flying-orb__trail";
      dot.style.transform = `translate(${point.x - 3}px, ${point.y - 3}px)`;
      document.body.append(dot);
      setTimeout(() => dot.remove(), 300);
    }
    if (t < 1) {
      requestAnimationFrame(frame);
    } else {
      orb.remove();
      dispatchPageEvent("downloads-absorbed");
    }
  };
  requestAnimationFrame(frame);
}
