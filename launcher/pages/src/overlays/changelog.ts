// The release history shipped with the pages, and its reader. The text is a small Markdown-like form:
// "## <version> - <date>" opens a release, "- " lines are its items (usually "【topic】text"), and
// "发布公司：<name>" closes it.
import { onFirstUse } from "../format";
import changelogText from "./CHANGELOG.md?raw";

export type ChangeCategory = "feat" | "fix" | "refactor" | "perf" | "chore";

export interface ChangeItem {
  tag: string;
  content: string;
  category: ChangeCategory;
}

export interface Release {
  version: string;
  date: string;
  publisher: string;
  items: ChangeItem[];
}

const heading = /^##\s*\[?v?(\d+\.\d+\.\d+(?:-[0-9A-Za-z.]+)?)\]?\s*(?:[-–—]\s*(\d{4}-\d{2}-\d{2}))?\s*$/;
const publisherLine = /^发布公司[：:]\s*(.*)$/;
const tagged = /^【([^】]*)】\s*(.*)$/;

const categoryWords: ReadonlyArray<[ChangeCategory, readonly string[]]> = [
  ["fix", ["修复", "解决", "fix", "bug"]],
  ["refactor", ["重构", "refactor"]],
  ["perf", ["优化", "体验", "提升", "增强", "强化", "平滑", "改进", "防误", "perf"]],
  ["feat", ["新增", "引入", "支持", "展示", "上线", "集成", "全新", "feat"]],
];

/** The category of an item from its tag and content together; the first rule that matches wins. */
export function categorize(tag: string, content: string): ChangeCategory {
  const text = `${tag} ${content}`.toLowerCase();
  for (const [category, words] of categoryWords) {
    if (words.some((word) => text.includes(word))) return category;
  }
  return "chore";
}

/** The releases of a changelog text, newest first as written; an unreadable text gives none. */
export function parseChangelog(text: string): Release[] {
  const releases: Release[] = [];
  let current: Release | null = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    const opened = heading.exec(line);
    if (opened) {
      current = { version: opened[1] ?? "", date: opened[2] ?? "", publisher: "", items: [] };
      releases.push(current);
      continue;
    }
    if (!current) continue;
    const publisher = publisherLine.exec(line);
    if (publisher) {
      current.publisher = (publisher[1] ?? "").trim();
      continue;
    }
    if (!line.startsWith("-") && !line.startsWith("*")) continue;
    const item = line.slice(1).trim();
    if (!item) continue;
    const split = tagged.exec(item);
    const tag = split ? (split[1] ?? "").trim() : "";
    const content = split ? (split[2] ?? "").trim() : item;
    current.items.push({ tag, content, category: categorize(tag, content) });
  }
  return releases;
}

/** Whether `release` is the running version: its version starts with `current` without "v" and suffix. */
export function isCurrentRelease(release: Release, current: string): boolean {
  const base = current.replace(/^v/, "").split("-")[0] ?? "";
  return base !== "" && release.version.startsWith(base);
}

/** The releases of the changelog shipped with the pages, read on the first call: the sign-in never shows them. */
export const shippedReleases: () => readonly Release[] = onFirstUse(() => parseChangelog(changelogText));
