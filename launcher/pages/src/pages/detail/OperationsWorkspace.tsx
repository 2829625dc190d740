// The operations workspace: the records the application submitted, filtered by dates and result in the
// launcher (350 ms after the last change; a stale answer is dropped) and by score band in the page.
import { useEffect, useRef, useState } from "react";

import { insideLauncher, invoke } from "../../bridge";
import type { Actor } from "../../flows/actor";
import { messageOf } from "../../flows/actions";
import { formatDateTime } from "../../format";
import { Icon } from "../../icons";
import { detailTexts as texts } from "../../texts";
import { byBand, checkRecords, meanScore, queryOf, resultWord, summaryChips, type OperationRecord, type RecordFilters } from "./records";

export const recordQueryDelayMs = 350;

export function OperationsWorkspace({ actor, gameId }: { actor: Actor | null; gameId: string }) {
  const [filters, setFilters] = useState<RecordFilters>({ from: "", to: "", result: "", band: "" });
  const [records, setRecords] = useState<OperationRecord[]>([]);
  const [error, setError] = useState("");
  const [open, setOpen] = useState<Set<number>>(new Set());
  const latest = useRef(0);
  const { from, to, result } = filters;

  useEffect(() => {
    if (!actor || !insideLauncher()) return;
    const query = ++latest.current;
    const timer = setTimeout(() => {
      invoke("get_operation_records", { userId: actor.userId, gameId, ...queryOf({ from, to, result, band: "" }) })
        .then((answer) => {
          if (query !== latest.current) return;
          setRecords(checkRecords(answer));
          setError("");
        })
        .catch((reason) => {
          if (query === latest.current) setError(messageOf(reason, texts.queryFailed));
        });
    }, recordQueryDelayMs);
    return () => clearTimeout(timer);
  }, [actor, gameId, from, to, result]);

  if (!insideLauncher()) {
    return (
      <div className="detail-ops__outside">
        <strong>{texts.opsOutside}</strong>
        <p>{texts.opsOutsideText}</p>
      </div>
    );
  }

  const shown = byBand(records, filters.band);
  const mean = meanScore(shown);
  const set = (patch: Partial<RecordFilters>) => setFilters((f) => ({ ...f, ...patch }));
  return (
    <div className="detail-ops">
      <div className="detail-ops__filters">
        <label>
          {texts.from}
          <input
            type="date"
            className={filters.from ? undefined : "detail-ops__date--empty"}
            value={filters.from}
            onChange={(e) => set({ from: e.target.value })}
          />
        </label>
        <label>
          {texts.to}
          <input
            type="date"
            className={filters.to ? undefined : "detail-ops__date--empty"}
            value={filters.to}
            onChange={(e) => set({ to: e.target.value })}
          />
        </label>
        <label>
          {texts.result}
          <select value={filters.result} onChange={(e) => set({ result: e.target.value as RecordFilters["result"] })}>
            <option value="">{texts.allResults}</option>
            {(["success", "failed", "cancelled", "incomplete"] as const).map((r) => (
              <option key={r} value={r}>
                {texts.resultsWorkspace[r]}
              </option>
            ))}
          </select>
        </label>
        <label>
          {texts.band}
          <select value={filters.band} onChange={(e) => set({ band: e.target.value as RecordFilters["band"] })}>
            <option value="">{texts.allBands}</option>
            <option value="pass">{texts.bandPass}</option>
            <option value="fail">{texts.bandFail}</option>
          </select>
        </label>
        <span className="detail-ops__hint">{texts.filterHint}</span>
      </div>
      {error ? (
        <div className="detail-ops__error" role="alert">
          <strong>{texts.queryFailed}</strong> {error}
        </div>
      ) : null}
      <div className="detail-ops__cards">
        <div>
          <span>{texts.totalRecords}</span>
          <strong>
            {shown.length}
            {texts.times}
          </strong>
        </div>
        <div>
          <span>{texts.passCount}</span>
          <strong>
            {shown.filter((r) => r.result === "success").length}
            {texts.times}
          </strong>
        </div>
        <div>
          <span>{texts.meanScore}</span>
          <strong>{mean === null ? "—" : `${mean}分`}</strong>
          {mean === null ? <small>{texts.noScore}</small> : null}
        </div>
      </div>
      {shown.length === 0 && !error ? (
        <div className="detail-ops__empty">
          <strong>{texts.noRecords}</strong>
          <p>{texts.noRecordsHint}</p>
        </div>
      ) : (
        <ul className="detail-ops__records">
          {shown.map((record) => {
            const expanded = open.has(record.id);
            const chips = summaryChips(record.summary || record.note || "");
            return (
              <li key={record.id} className="detail-ops__record">
                <button
                  type="button"
                  className="detail-ops__row"
                  aria-expanded={expanded}
                  onClick={() =>
                    setOpen((s) => {
                      const next = new Set(s);
                      if (next.has(record.id)) next.delete(record.id);
                      else next.add(record.id);
                      return next;
                    })
                  }
                >
                  <span aria-hidden="true">{record.result === "success" ? <Icon name="check" size={12} /> : "!"}</span>
                  <strong>{record.experimentId}</strong>
                  <span>{formatDateTime(record.occurredAt * 1000)}</span>
                  {typeof record.score === "number" ? <span>{texts.score(record.score)}</span> : null}
                  <span className="detail-ops__result">{resultWord(record.result, "workspace")}</span>
                </button>
                {expanded ? (
                  <div className="detail-ops__detail">
                    <div className="detail-ops__chips">
                      {chips.map((chip, i) => (
                        <span key={i} className="chip">
                          {chip.label} <strong>{chip.value}</strong>
                        </span>
                      ))}
                    </div>
                    {record.remark ? (
                      <p>
                        {texts.remark}
                        {record.remark}
                      </p>
                    ) : null}
                    <p className="detail-ops__timeline-title">{texts.timeline}</p>
                    <ol className="detail-ops__timeline">
                      {record.steps.map((step) => (
                        <li key={step.index}>
                          <strong>{step.name}</strong>
                          <span>{formatDateTime(step.occurredAt * 1000)}</span>
                          <span className="chip">{step.isCorrect === null ? step.result : step.isCorrect ? texts.stepGood : texts.stepBad}</span>
                          {typeof step.score === "number" ? <span>{texts.stepScore(step.score)}</span> : null}
                          {step.note ? <small>{step.note}</small> : null}
                        </li>
                      ))}
                    </ol>
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
