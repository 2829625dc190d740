// Scoring and grouping of the command palette's entries.

import type { StatusChip } from "../resources/resourceState";

export type PaletteKind = "resource" | "page" | "action";

export interface PaletteEntry {
  kind: PaletteKind;
  id: string;
  name: string;
  subtitle: string;
  hint?: string;
  /** Resources: the status chip of the game. */
  chip?: StatusChip;
  run: () => void;
}

export interface PaletteGroup {
  kind: PaletteKind;
  entries: PaletteEntry[];
}

const limits: Readonly<Record<PaletteKind, number>> = { resource: 6, page: 4, action: 3 };
const order: readonly PaletteKind[] = ["resource", "page", "action"];

/**
 * How well `text` matches `query`: 1 for an empty query, 0 without a match, else higher for an earlier
 * match and, among equals, a shorter text.
 */
export function score(text: string, query: string): number {
  const needle = query.trim().toLocaleLowerCase("zh-CN");
  if (needle === "") return 1;
  const at = text.toLocaleLowerCase("zh-CN").indexOf(needle);
  if (at < 0) return 0;
  return (at === 0 ? 100 : 60 - at) - 0.01 * text.length;
}

/** The entries that match `query`, best first and cut per kind, in the palette's group order. */
export function groupEntries(entries: readonly PaletteEntry[], query: string): PaletteGroup[] {
  const groups: PaletteGroup[] = [];
  for (const kind of order) {
    const scored = entries
      .filter((entry) => entry.kind === kind)
      .map((entry) => ({ entry, score: score(kind === "resource" ? `${entry.name} ${entry.subtitle}` : entry.name, query) }))
      .filter((item) => item.score > 0)
      .sort((a, b) => b.score - a.score)
      .slice(0, limits[kind])
      .map((item) => item.entry);
    if (scored.length > 0) groups.push({ kind, entries: scored });
  }
  return groups;
}
