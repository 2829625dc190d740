// The workspace's command palette (Ctrl+K): resources, pages and actions found by a typed query.
import "./CommandPalette.css";

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { StatusChip } from "../resources/CoverImage";
import { paletteTexts } from "../texts";
import { ModalDialog } from "./ModalDialog";
import { groupEntries, type PaletteEntry, type PaletteKind } from "./palette";

const groupTitles: Readonly<Record<PaletteKind, string>> = {
  resource: paletteTexts.resources,
  page: paletteTexts.pages,
  action: paletteTexts.actions,
};

interface CommandPaletteProps {
  open: boolean;
  entries: readonly PaletteEntry[];
  onClose: () => void;
}

export function CommandPalette({ open, entries, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const groups = useMemo(() => groupEntries(entries, query), [entries, query]);
  const flat = useMemo(() => groups.flatMap((group) => group.entries), [groups]);

  // Each opening starts from an empty query in the render that shows the palette, so no later render
  // changes the list under a click.
  const [shown, setShown] = useState(open);
  if (shown !== open) {
    setShown(open);
    if (open) {
      setQuery("");
      setSelected(0);
    }
  }

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  // A shorter list than the selection starts the selection over.
  const index = selected < flat.length ? selected : 0;

  useLayoutEffect(() => {
    list.current?.querySelector<HTMLElement>("[aria-selected=true]")?.scrollIntoView?.({ block: "nearest" });
  }, [index, open]);

  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    onClose();
    entry.run();
  };

  const move = (step: number) => {
    if (flat.length === 0) return;
    setSelected((index + step + flat.length) % flat.length);
  };

  return (
    <ModalDialog
      open={open}
      onDismiss={onClose}
      onEscape={() => (query !== "" ? setQuery("") : onClose())}
      onKeyDown={(event) => {
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          event.preventDefault();
          move(event.key === "ArrowDown" ? 1 : -1);
        } else if (event.key === "Enter") {
          event.preventDefault();
          run(flat[index]);
        }
      }}
      className="palette"
      label={paletteTexts.label}
    >
      <div className="palette__search">
        <svg className="palette__search-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
          <circle cx="7" cy="7" r="4.5" />
          <path d="M10.5 10.5L14 14" />
        </svg>
        <input
          ref={input}
          className="palette__input"
          type="text"
          value={query}
          placeholder={paletteTexts.placeholder}
          aria-label={paletteTexts.placeholder}
          onChange={(event) => {
            setQuery(event.target.value);
            setSelected(0);
          }}
        />
      </div>
      <div className="palette__results" ref={list} role="listbox" aria-label={paletteTexts.label}>
        {flat.length === 0 ? (
          <p className="palette__empty">
            {query.trim() === "" ? paletteTexts.typeToSearch : paletteTexts.noMatch(query)}
          </p>
        ) : (
          groups.map((group) => (
            <div className="palette__group" key={group.kind} role="group" aria-label={groupTitles[group.kind]}>
              <p className="palette__group-title">{groupTitles[group.kind]}</p>
              {group.entries.map((entry) => {
                const position = flat.indexOf(entry);
                return (
                  <div
                    key={`${entry.kind}:${entry.id}`}
                    className="palette__entry"
                    role="option"
                    aria-selected={position === index}
                    onMouseEnter={() => setSelected(position)}
                    onClick={() => run(entry)}
                  >
                    <span className={`palette__icon palette__icon--${entry.kind}`} aria-hidden="true">
                      {entry.name.slice(0, 1)}
                    </span>
                    <span className="palette__text">
                      <span className="palette__name">{entry.name}</span>
                      <span className="palette__subtitle">{entry.subtitle}</span>
                    </span>
                    {entry.chip ? <StatusChip chip={entry.chip} /> : null}
                    {entry.hint ? <kbd className="palette__hint">{entry.hint}</kbd> : null}
                  </div>
                );
              })}
            </div>
          ))
        )}
      </div>
      <footer className="palette__footer">
        <span>
          <kbd>↑↓</kbd> {paletteTexts.select}
        </span>
        <span>
          <kbd>Enter</kbd> {paletteTexts.run}
        </span>
        <span>
          <kbd>{paletteTexts.openKey}</kbd> {paletteTexts.open}
        </span>
      </footer>
    </ModalDialog>
  );
}
