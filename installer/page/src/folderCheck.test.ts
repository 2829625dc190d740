import { describe, expect, it } from "vitest";

import { checkFolder } from "./folderCheck";
import { texts } from "./texts";

describe("checkFolder", () => {
  it.each([
    ["", texts.pathEmpty],
    ["   ", texts.pathEmpty],
    ["relative/Quillon Tarnwick", texts.pathNotAbsolute],
    ["/", texts.pathNotAbsolute],
    ["//", texts.pathNotAbsolute],
    ["/opt/../etc", texts.pathNotAbsolute],
    ["/opt/./x", texts.pathNotAbsolute],
    ["C:\\Apps", texts.pathNotAbsolute],
    ["/opt/a\tb", texts.pathIllegal],
    ["/opt/a\u0085b", texts.pathIllegal],
    ["/opt/app.", texts.pathBadEnd],
    ["/opt/Quillon Tarnwick", null],
    ["  /home/u/应用/Quillon Tarnwick  ", null],
    ["/opt/a<b>|c?*", null],
  ])("%j gives %j", (folder, message) => {
    expect(checkFolder(folder)).toBe(message);
  });
});
