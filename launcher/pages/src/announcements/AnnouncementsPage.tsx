// The announcements page: every current announcement grouped by month, with a detail dialog.
import "./Announcements.css";

import { useCallback, useEffect, useId, useState } from "react";

import { onFirstUse } from "../format";
import { ModalDialog } from "../overlays/ModalDialog";
import { failureMessage } from "../platform/contentClient";
import { navigate, resourceLink } from "../router";
import { useQueuedLoad } from "../state/queuedLoad";
import { useSessionClient } from "../state/sessionClient";
import { announcementTexts as texts } from "../texts";
import { dateText } from "./AnnouncementBell";
import { getAnnouncementCacheTime, getAnnouncements, getCachedAnnouncements, type Announcement } from "./announcements";

const monthFormat = onFirstUse(() => new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "long" }));

function monthOf(value: string): string {
  const time = Date.parse(value);
  return Number.isFinite(time) ? monthFormat().format(time) : value;
}

/** Announcements grouped by the month they were published, groups in order of first appearance. */
export function groupByMonth(list: readonly Announcement[]): Array<{ month: string; items: Announcement[] }> {
  const groups = new Map<string, Announcement[]>();
  for (const announcement of list) {
    const month = monthOf(announcement.publishedAt);
    const group = groups.get(month);
    if (group) group.push(announcement);
    else groups.set(month, [announcement]);
  }
  return [...groups].map(([month, items]) => ({ month, items }));
}

export function AnnouncementsPage() {
  const { client } = useSessionClient();
  const [list, setList] = useState<Announcement[] | null>(null);
  const [cachedAt, setCachedAt] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState<Announcement | null>(null);
  const titleId = useId();

  const loadNow = useCallback(async () => {
    if (!client) return;
    const cached = getCachedAnnouncements(client);
    if (cached) {
      setList(cached);
      setCachedAt(getAnnouncementCacheTime(client));
    }
    try {
      const fresh = await getAnnouncements(client, true);
      setList(fresh);
      setCachedAt(getAnnouncementCacheTime(client));
      setError(null);
    } catch (failure) {
      if (!cached) setError(failureMessage(failure));
    }
  }, [client]);
  const queued = useQueuedLoad(loadNow);
  const load = () => void queued(true);

  useEffect(() => {
    void queued(true);
  }, [queued, loadNow]);

  const openRelated = (gameId: string) => {
    setShown(null);
    navigate(resourceLink(gameId));
  };

  const updated = cachedAt ? Date.parse(cachedAt) : Number.NaN;
  return (
    <section className="announcements-page" aria-label={texts.pageTitle}>
      <header className="announcements-page__head">
        <div>
          <h2 className="announcements-page__title">{texts.pageTitle}</h2>
          <p className="announcements-page__subtitle">
            {list && Number.isFinite(updated) ? texts.updatedAt(dateText(cachedAt!)) : texts.pageSubtitle}
          </p>
        </div>
        <button type="button" className="button button--quiet" aria-label={texts.pageRefreshLabel} onClick={load}>
          {texts.pageRefresh}
        </button>
      </header>
      {error !== null && !list ? (
        <div className="announcements-page__state" role="alert">
          <p className="announcements-page__state-title">{texts.loadFailed}</p>
          <p>{error}</p>
          <button type="button" className="button button--primary" onClick={load}>
            {texts.reload}
          </button>
        </div>
      ) : list === null ? (
        <ul className="announcements-page__skeleton" aria-busy="true">
          {[0, 1, 2, 3].map((row) => (
            <li key={row} className="skeleton-row" />
          ))}
        </ul>
      ) : list.length === 0 ? (
        <div className="announcements-page__state">
          <p className="announcements-page__state-title">{texts.empty}</p>
          <p>{texts.emptyHint}</p>
        </div>
      ) : (
        groupByMonth(list).map((group) => (
          <section className="announcement-group" key={group.month}>
            <h3 className="announcement-group__month">{group.month}</h3>
            <ul className="announcement-group__list">
              {group.items.map((announcement) => (
                <li key={announcement.id} className="announcement-card">
                  <button type="button" className="announcement-card__main" onClick={() => setShown(announcement)}>
                    <span className="announcement-card__icon" aria-hidden="true" />
                    <span className="announcement-card__text">
                      <span className="announcement-card__title">{announcement.title}</span>
                      <span className="announcement-card__summary">{announcement.summary || texts.noSummary}</span>
                    </span>
                    <span className="announcement-card__date">{dateText(announcement.publishedAt)}</span>
                    <span className="announcement-card__arrow" aria-hidden="true">
                      ›
                    </span>
                  </button>
                  {announcement.resourceGameId ? (
                    <button type="button" className="button button--quiet" onClick={() => openRelated(announcement.resourceGameId!)}>
                      {texts.relatedResource}
                    </button>
                  ) : null}
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
      <ModalDialog open={shown !== null} onDismiss={() => setShown(null)} className="announcement-detail" labelledBy={titleId}>
        <h2 className="modal__title" id={titleId}>
          {shown?.title}
        </h2>
        <p className="announcement-detail__date">{shown ? dateText(shown.publishedAt) : ""}</p>
        <p className="announcement-detail__text">{shown ? shown.detail || shown.summary || texts.noDetail : ""}</p>
        <div className="modal__buttons">
          <button type="button" className="button button--quiet" onClick={() => setShown(null)}>
            {texts.close}
          </button>
          {shown?.resourceGameId ? (
            <button type="button" className="button button--primary" onClick={() => openRelated(shown.resourceGameId!)}>
              {texts.openRelated}
            </button>
          ) : null}
        </div>
      </ModalDialog>
    </section>
  );
}
