// Which card's hover drawer is open: it opens 220 ms into a hover, never while the page scrolls (a scroll
// or a wheel turn holds it back for 160 ms), and closes 220 ms after the pointer leaves (80 ms while
// scrolling).
import { useCallback, useEffect, useRef, useState } from "react";

export const drawerTimings = { openMs: 220, closeMs: 220, closeWhileScrollingMs: 80, scrollBlockMs: 160 } as const;

export function useHoverDrawer() {
  const [openId, setOpenId] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const blockedUntil = useRef(0);

  useEffect(() => {
    const scrolled = () => {
      blockedUntil.current = Date.now() + drawerTimings.scrollBlockMs;
    };
    window.addEventListener("wheel", scrolled, { passive: true });
    window.addEventListener("scroll", scrolled, { passive: true, capture: true });
    return () => {
      window.removeEventListener("wheel", scrolled);
      window.removeEventListener("scroll", scrolled, { capture: true });
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const schedule = (run: () => void, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(run, ms);
  };

  // A hover that a scroll brought about (the content moved under a resting pointer), or one during which
  // the page scrolled, opens nothing.
  const enter = useCallback((id: string) => {
    const entered = Date.now();
    if (entered < blockedUntil.current) return;
    schedule(() => {
      if (blockedUntil.current > entered) return;
      setOpenId(id);
    }, drawerTimings.openMs);
  }, []);

  const leave = useCallback(() => {
    const scrolling = Date.now() < blockedUntil.current;
    schedule(() => setOpenId(null), scrolling ? drawerTimings.closeWhileScrollingMs : drawerTimings.closeMs);
  }, []);

  const close = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    setOpenId(null);
  }, []);

  return { openId, enter, leave, close };
}
