// Training records of the detail page: pass rate, best score, the query of the operations workspace and
// the chips a record's summary breaks into.
import { detailTexts } from "../../texts";

export interface OperationStep {
  index: number;
  name: string;
  result: string;
  note: string;
  occurredAt: number;
  score: number | null;
  isCorrect: boolean | null;
}

export interface OperationRecord {
  id: number;
  gameId: string;
  experimentId: string;
  occurredAt: number;
  result: string;
  note: string;
  score: number | null;
  summary: string | null;
  remark: string | null;
  steps: OperationStep[];
}

export const passMark = 60;

export function checkRecords(answer: unknown): OperationRecord[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (r): r is OperationRecord => typeof r === "object" && r !== null && typeof r.occurredAt === "number" && typeof r.result === "string",
  ).map((r) => ({ ...r, steps: Array.isArray(r.steps) ? r.steps : [] }));
}

export function passRate(records: readonly OperationRecord[]): number | null {
  if (records.length === 0) return null;
  return Math.round((records.filter((r) => r.result === "success").length * 100) / records.length);
}

export function highScore(records: readonly OperationRecord[]): number | null {
  const scores = records.map((r) => r.score).filter((s): s is number => typeof s === "number");
  return scores.length > 0 ? Math.max(...scores) : null;
}

export interface RecordFilters {
  from: string;
  to: string;
  result: "" | "success" | "failed" | "cancelled" | "incomplete";
  band: "" | "pass" | "fail";
}

function localMidnight(date: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  return Math.floor(new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])).getTime() / 1000);
}

/** The query's optional arguments: local midnights of the dates (the end's next midnight) and the result. */
export function queryOf(filters: RecordFilters): { fromAt?: number; toAt?: number; result?: string } {
  const query: { fromAt?: number; toAt?: number; result?: string } = {};
  const from = localMidnight(filters.from);
  const to = localMidnight(filters.to);
  if (from !== null) query.fromAt = from;
  if (to !== null) query.toAt = to + 86_400;
  if (filters.result) query.result = filters.result;
  return query;
}

export function byBand(records: readonly OperationRecord[], band: RecordFilters["band"]): OperationRecord[] {
  if (!band) return [...records];
  return records.filter((r) => typeof r.score === "number" && (band === "pass" ? r.score >= passMark : r.score < passMark));
}

export function meanScore(records: readonly OperationRecord[]): string | null {
  const scores = records.map((r) => r.score).filter((s): s is number => typeof s === "number");
  if (scores.length === 0) return null;
  return (scores.reduce((a, b) => a + b, 0) / scores.length).toFixed(1);
}

/** Chips of "a:1;b=2，c：3": each part split at its separators; a part without one is a "记录" chip. */
export function summaryChips(text: string): Array<{ label: string; value: string }> {
  return text
    .split(/[;,；，]/)
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      const pieces = part.split(/[:=：]/);
      if (pieces.length < 2) return { label: detailTexts.recordChip, value: part };
      return { label: pieces[0]!, value: pieces.slice(1).join(":") };
    });
}

export function durationWords(seconds: number): string {
  if (!(seconds >= 60)) return detailTexts.underMinute;
  const minutes = Math.floor(seconds / 60);
  return minutes < 60 ? `${minutes} 分钟` : `${Math.floor(minutes / 60)} 小时 ${minutes % 60} 分钟`;
}

export function resultWord(result: string, place: "workspace" | "page"): string {
  const words = place === "workspace" ? detailTexts.resultsWorkspace : detailTexts.resultsPage;
  return (words as Record<string, string>)[result] ?? result;
}
