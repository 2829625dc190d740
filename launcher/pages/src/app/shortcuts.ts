// The workspace's keyboard shortcuts (Ctrl, or the command key): active anywhere in the frame, inputs
// included, but never behind an open dialog; each keeps the browser's own meaning of the key from happening.
import { useEffect, useRef } from "react";

import { dialogHoldsPage } from "../overlays/ModalDialog";
import { navigate, pageLink, type PageId } from "../router";

interface ShortcutActions {
  toggleSidebar: () => void;
  togglePalette: () => void;
  paletteOpen: () => boolean;
}

const pagesByDigit: Readonly<Record<string, PageId>> = {
  "1": "home",
  "2": "catalog",
  "3": "downloads",
  "4": "settings",
  "5": "announcements",
};

/** What a key press does, or null when it is no shortcut. */
export function shortcutOf(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">):
  | { kind: "sidebar" }
  | { kind: "palette" }
  | { kind: "page"; id: PageId }
  | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (key === "b") return { kind: "sidebar" };
  if (key === "k") return { kind: "palette" };
  if (key === "d" && !event.shiftKey) return { kind: "page", id: "downloads" };
  if (key === ",") return { kind: "page", id: "settings" };
  const page = pagesByDigit[key];
  return page ? { kind: "page", id: page } : null;
}

export function useWorkspaceShortcuts(actions: ShortcutActions): void {
  const current = useRef(actions);
  current.current = actions;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event);
      if (!shortcut) return;
      event.preventDefault();
      // An open dialog holds the page: no shortcut acts behind it, but the palette's own key closes it.
      if (dialogHoldsPage() && !(shortcut.kind === "palette" && current.current.paletteOpen())) return;
      if (shortcut.kind === "sidebar") current.current.toggleSidebar();
      else if (shortcut.kind === "palette") current.current.togglePalette();
      else navigate(pageLink(shortcut.id));
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}
