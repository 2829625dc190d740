// The launch history dialog of the home page: one tab per application with launches, and its launch
// records with result and length.
import { useEffect, useRef } from "react";

import { formatDateTime } from "../../format";
import { ModalDialog } from "../../overlays/ModalDialog";
import type { CatalogGame } from "../../platform/checks";
import { homeTexts as texts } from "../../texts";
import { resultLabel, runLength, type LaunchArchive } from "./homeModel";

interface HistoryProps {
  archives: LaunchArchive[];
  selected: string;
  onSelect: (gameId: string) => void;
  gameById: Map<string, CatalogGame>;
  onClose: () => void;
  onOpen: (gameId: string) => void;
  onLaunch: (gameId: string) => void;
}

export function HistoryDialog({ archives, selected, onSelect, gameById, onClose, onOpen, onLaunch }: HistoryProps) {
  const archive = archives.find((a) => a.gameId === selected);
  const name = (id: string) => gameById.get(id)?.displayName || id;
  const tabs = useRef<HTMLDivElement>(null);
  useEffect(() => {
    tabs.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [selected]);
  return (
    <ModalDialog open onDismiss={onClose} className="home-history" label={texts.historyTitle}>
      <header className="modal__header">
        <h2 className="modal__title">{name(selected)}</h2>
        <span className="home-history__subtitle">{texts.historyTitle}</span>
      </header>
      {archives.length >= 2 ? (
        <div
          className="home-history__tabs"
          role="tablist"
          ref={tabs}
          onWheel={(event) => {
            if (tabs.current && Math.abs(event.deltaY) > Math.abs(event.deltaX)) tabs.current.scrollLeft += event.deltaY;
          }}
        >
          {archives.map((a) => (
            <button key={a.gameId} type="button" role="tab" aria-selected={a.gameId === selected} onClick={() => onSelect(a.gameId)}>
              {name(a.gameId)} <small>{a.count}次</small>
            </button>
          ))}
        </div>
      ) : null}
      {archive && archive.launches.length > 0 ? (
        <table className="home-history__table">
          <thead>
            <tr>
              <th>{texts.colTime}</th>
              <th>{texts.colResult}</th>
              <th>{texts.colLength}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {archive.launches.map((record) => (
              <tr key={record.startedAt}>
                <td>{formatDateTime(record.startedAt * 1000)}</td>
                <td>{resultLabel(record.result)}</td>
                <td>{runLength(record)}</td>
                <td>
                  <button type="button" className="home-section__link" onClick={() => onOpen(record.gameId)}>
                    {texts.viewDetails}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p className="home-section__empty">{texts.noSessions(archive?.count ?? 0)}</p>
      )}
      <div className="home-history__actions">
        <button type="button" className="button button--quiet" onClick={onClose}>
          {texts.close}
        </button>
        <button type="button" className="button button--primary" onClick={() => onLaunch(selected)}>
          {texts.startNow}
        </button>
      </div>
    </ModalDialog>
  );
}
