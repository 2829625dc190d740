// The pages' small icons, drawn as strokes on a 16-unit grid in the text colour (the style sheet strokes
// every svg). No icon is a character of a font: a desktop may have no font that holds the glyph, and an
// emoji font least of all.

const strokes = {
  folder: "M2 4.5a1 1 0 0 1 1-1h3l1.5 1.5H13a1 1 0 0 1 1 1V12a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z",
  trash: "M2.5 4.5h11M6 4.5V3h4v1.5M4 4.5l.7 9h6.6l.7-9M6.8 7v4.5M9.2 7v4.5",
  gear: "M8 5.8a2.2 2.2 0 1 0 0 4.4 2.2 2.2 0 0 0 0-4.4zM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4",
  check: "M3.5 8.5l3 3 6-7",
  refresh: "M13 8a5 5 0 1 1-1.46-3.54M13 2.5v3h-3",
  reset: "M3 8a5 5 0 1 0 1.46-3.54M3 2.5v3h3",
  expand: "M9.5 2.5h4v4M13.5 2.5L9 7M6.5 13.5h-4v-4M2.5 13.5L7 9",
  grid: "M2.5 2.5h4.5V7H2.5zM9 2.5h4.5V7H9zM2.5 9h4.5v4.5H2.5zM9 9h4.5v4.5H9z",
  star: "M8 2l1.8 3.8 4.2.5-3.1 2.9.8 4.1L8 11.3l-3.7 2 .8-4.1L2 6.3l4.2-.5z",
  cube: "M8 1.8l5.5 3.1v6.2L8 14.2l-5.5-3.1V4.9zM2.5 4.9L8 8l5.5-3.1M8 8v6.2",
  globe: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2zM2 8h12M8 2c-2.2 2.2-2.2 9.8 0 12M8 2c2.2 2.2 2.2 9.8 0 12",
  "panel-open": "M2.5 3v10M6 8h7.5M10.5 5l3 3-3 3",
  "panel-close": "M13.5 3v10M10 8H2.5M5.5 5l-3 3 3 3",
  lock: "M3.5 7.5h9v6h-9zM5.5 7.5v-2a2.5 2.5 0 0 1 5 0v2",
  // Dots: zero-length strokes with round caps, made wider below.
  grip: "M6 3.5h0M10 3.5h0M6 8h0M10 8h0M6 12.5h0M10 12.5h0",
  more: "M3.5 8h0M8 8h0M12.5 8h0",
} as const;

const filled = {
  play: "M5 3.2v9.6L12.5 8z",
} as const;

const dotted: ReadonlySet<string> = new Set(["grip", "more"]);

export type IconName = keyof typeof strokes | keyof typeof filled;

export function Icon({ name, size = 16, className }: { name: IconName; size?: number; className?: string }) {
  const fill = name in filled ? filled[name as keyof typeof filled] : null;
  return (
    <svg className={className ? `icon ${className}` : "icon"} viewBox="0 0 16 16" width={size} height={size} aria-hidden="true">
      {fill ? (
        <path d={fill} fill="currentColor" stroke="none" />
      ) : (
        <path d={strokes[name as keyof typeof strokes]} strokeWidth={dotted.has(name) ? 2.4 : undefined} />
      )}
    </svg>
  );
}
