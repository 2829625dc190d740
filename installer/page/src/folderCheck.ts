// The page's own check of an install folder, before it is handed to the installer.
import { texts } from "./texts";

function isControl(code: number): boolean {
  return code <= 0x1f || (code >= 0x7f && code <= 0x9f);
}

/** The message for a folder text that cannot be installed into, or null when it can. */
export function checkFolder(candidate: string): string | null {
  const folder = candidate.trim();
  if (folder === "") return texts.pathEmpty;
  const parts = folder.split("/").filter((part) => part !== "");
  if (!folder.startsWith("/") || parts.length === 0 || parts.some((part) => part === "." || part === "..")) {
    return texts.pathNotAbsolute;
  }
  for (const character of folder) {
    if (isControl(character.codePointAt(0)!)) return texts.pathIllegal;
  }
  if (folder.endsWith(".") || /\s$/u.test(folder)) return texts.pathBadEnd;
  return null;
}
