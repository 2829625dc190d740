// The title bar's bell: the unread count of the current announcements and a modal list of them.
import "./Announcements.css";

import { useCallback, useEffect, useId, useState } from "react";

import { formatDate } from "../format";
import { ModalDialog } from "../overlays/ModalDialog";
import type { ContentClient } from "../platform/contentClient";
import { navigate, pageLink, resourceLink } from "../router";
import { announcementTexts as texts } from "../texts";
import { getAnnouncements, getCachedAnnouncements, markAnnouncementsRead, readAnnouncementIds, type Announcement } from "./announcements";

export function AnnouncementBell({ client }: { client: ContentClient | null }) {
  const [list, setList] = useState<Announcement[]>([]);
  const [loading, setLoading] = useState(false);
  const [read, setRead] = useState<Set<string>>(readAnnouncementIds);
  const [open, setOpen] = useState(false);
  const titleId = useId();

  const load = useCallback(
    (force: boolean) => {
      if (!client) return () => {};
      let live = true;
      const cached = getCachedAnnouncements(client);
      if (cached) setList(cached);
      else setLoading(true);
      getAnnouncements(client, force)
        .then((fresh) => {
          if (live) setList(fresh);
        })
        .catch(() => {})
        .finally(() => {
          if (live) setLoading(false);
        });
      return () => {
        live = false;
      };
    },
    [client],
  );

  useEffect(() => load(false), [load]);

  const unread = list.filter((announcement) => !read.has(announcement.id));
  const label = unread.length > 0 ? texts.bellUnread(unread.length) : texts.bell;

  const viewAll = () => {
    setOpen(false);
    navigate(pageLink("announcements"));
  };

  const openCard = (announcement: Announcement) => {
    setRead(markAnnouncementsRead([announcement.id]));
    if (announcement.resourceGameId) {
      setOpen(false);
      navigate(resourceLink(announcement.resourceGameId));
    } else {
      viewAll();
    }
  };

  return (
    <>
      <button type="button" className="icon-button bell" aria-label={label} data-hint={label} onClick={() => setOpen(true)}>
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
          <path d="M4 11V7a4 4 0 0 1 8 0v4l1.2 1.5H2.8zM6.5 14h3" />
        </svg>
        {unread.length > 0 ? <span className="bell__badge">{unread.length > 9 ? "9+" : unread.length}</span> : null}
      </button>
      <ModalDialog open={open} onDismiss={() => setOpen(false)} className="bell-modal" labelledBy={titleId}>
        <header className="modal__header bell-modal__head">
          <h2 className="modal__title" id={titleId}>
            {texts.modalTitle}
          </h2>
          {unread.length > 0 ? <span className="chip chip--accent">{texts.unreadChip(unread.length)}</span> : null}
          <span className="bell-modal__spacer" />
          <button type="button" className="button button--quiet" disabled={loading} onClick={() => load(true)}>
            {texts.refresh}
          </button>
          {unread.length > 0 ? (
            <button type="button" className="button button--quiet" onClick={() => setRead(markAnnouncementsRead(list.map((a) => a.id)))}>
              {texts.markAll}
            </button>
          ) : null}
          <button type="button" className="icon-button" aria-label={texts.closeModal} data-hint={texts.closeModal} onClick={() => setOpen(false)}>
            <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
              <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
            </svg>
          </button>
        </header>
        <div className="bell-modal__body">
          {loading && list.length === 0 ? (
            <p className="bell-modal__note">{texts.loading}</p>
          ) : list.length === 0 ? (
            <p className="bell-modal__note">{texts.none}</p>
          ) : (
            <ul className="bell-modal__list">
              {list.map((announcement) => (
                // The way to the related application is a control of its own, which Tab reaches; the card
                // itself leads there too.
                <li key={announcement.id} className="notice-item">
                  <button type="button" className="notice-card" onClick={() => openCard(announcement)}>
                    {read.has(announcement.id) ? null : <span className="notice-card__dot" aria-hidden="true" />}
                    <span className="notice-card__title">{announcement.title}</span>
                    <span className="notice-card__date">{dateText(announcement.publishedAt)}</span>
                    <span className="notice-card__summary">{announcement.summary}</span>
                  </button>
                  {announcement.resourceGameId ? (
                    <button type="button" className="notice-card__related" onClick={() => openCard(announcement)}>
                      {texts.related}
                    </button>
                  ) : null}
                </li>
              ))}
            </ul>
          )}
        </div>
        <footer className="modal__buttons">
          <button type="button" className="button button--quiet" onClick={viewAll}>
            {texts.viewAll}
          </button>
          <button type="button" className="button button--primary" onClick={() => setOpen(false)}>
            {texts.close}
          </button>
        </footer>
      </ModalDialog>
    </>
  );
}

/** The date of a publication time in the Chinese form, or the text itself when it is not a date. */
export function dateText(value: string): string {
  const time = Date.parse(value);
  return Number.isFinite(time) ? formatDate(time) : value;
}
