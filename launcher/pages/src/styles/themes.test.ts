import { describe, expect, it } from "vitest";

import sheet from "./base.css?raw";

// The theme colours as the style sheet declares them, by theme.
function theme(name: "light" | "dark"): Record<string, string> {
  const block = new RegExp(`:root\\[data-theme="${name}"\\]\\s*\\{([^}]*)\\}`).exec(sheet)?.[1] ?? "";
  return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

type Colour = [number, number, number, number];

function parse(text: string): Colour {
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1]!.slice(i, i + 2), 16)).concat(1) as Colour;
  const rgba = /^rgba?\(([^)]+)\)$/.exec(text);
  if (!rgba) throw new Error(`not a colour: ${text}`);
  const parts = rgba[1]!.split(",").map(Number);
  return [parts[0]!, parts[1]!, parts[2]!, parts[3] ?? 1];
}

function over(top: Colour, below: Colour): Colour {
  return [0, 1, 2].map((i) => top[i]! * top[3] + below[i]! * (1 - top[3])).concat(1) as Colour;
}

function luminance(c: Colour): number {
  const f = (x: number) => ((x /= 255) <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4);
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
}

function contrast(a: Colour, b: Colour): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

// Text roles and the grounds each is read on; "a/b" is layer a laid over b.
const grounds = ["bg", "bg-deep", "surface", "surface-raised", "surface-raised-2"];
const readings: Array<[string, string[]]> = [
  ["text-1", grounds],
  ["text-2", grounds],
  ["text-3", grounds],
  ["accent-text", [...grounds, ...grounds.map((g) => `accent-soft/${g}`)]],
  ...(["success", "warning", "danger"] as const).map(
    (tone): [string, string[]] => [tone, ["bg", "surface", ...grounds.map((g) => `${tone}-soft/${g}`)]],
  ),
  ["on-fill", ["accent-fill", "accent-fill-hover", "success-fill", "warning-fill", "danger-fill"]],
];

describe("theme colours", () => {
  it.each(["light", "dark"] as const)("keep every text role at 4.5:1 or better on its grounds in the %s theme", (name) => {
    const colours = theme(name);
    const colour = (role: string): Colour => {
      const [top, below] = role.split("/");
      const value = colours[top!];
      if (value === undefined) throw new Error(`--${top} is not declared for the ${name} theme`);
      return below ? over(parse(value), colour(below)) : parse(value);
    };
    const low = readings.flatMap(([text, on]) =>
      on.flatMap((ground) => {
        const below = colour(ground);
        const ratio = contrast(over(colour(text), below), below);
        return ratio < 4.5 ? [`--${text} on ${ground}: ${ratio.toFixed(2)}`] : [];
      }),
    );
    expect(low).toEqual([]);
  });

  it("keep the accent of the product in both themes", () => {
    expect([theme("light").accent, theme("dark").accent]).toEqual(["#3d73dd", "#5b8def"]);
  });
});
