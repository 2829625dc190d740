import { beforeEach, describe, expect, it } from "vitest";

import { storageKeys } from "../storage";
import { knownReleaseVersion, rememberReleaseVersion } from "./releaseVersions";

beforeEach(() => window.localStorage.clear());

describe("release versions", () => {
  it("keeps each game's releases apart, takes a new version of one, and reads what it cannot parse as nothing", () => {
    rememberReleaseVersion("a", "r1", "1.0.0");
    rememberReleaseVersion("b", "r1", "2.0.0");
    rememberReleaseVersion("a", "r1", "1.0.1");
    // Identifiers may be any name of their alphabet, an object's own included.
    rememberReleaseVersion("__proto__", "constructor", "3.0.0");
    expect([knownReleaseVersion("a", "r1"), knownReleaseVersion("b", "r1"), knownReleaseVersion("a", "r2")]).toEqual(["1.0.1", "2.0.0", undefined]);
    expect(knownReleaseVersion("__proto__", "constructor")).toBe("3.0.0");
    expect(knownReleaseVersion("x", "constructor")).toBeUndefined();
    window.localStorage.setItem(storageKeys.releaseVersions, "{not json");
    expect(knownReleaseVersion("a", "r1")).toBeUndefined();
    rememberReleaseVersion("a", "r3", "1.2.0");
    expect(knownReleaseVersion("a", "r3")).toBe("1.2.0");
  });

  it("lets the first read go once it keeps 64", () => {
    for (let i = 0; i < 65; i += 1) rememberReleaseVersion("g", `r${i}`, `1.0.${i}`);
    expect(knownReleaseVersion("g", "r0")).toBeUndefined();
    expect([knownReleaseVersion("g", "r1"), knownReleaseVersion("g", "r64")]).toEqual(["1.0.1", "1.0.64"]);
  });
});
