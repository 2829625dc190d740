// The update reminder of the login window and the workspace: checks for a newer launcher on its own
// schedule, reminds with a toast, a pill (workspace) and a dialog, installs on request, and in the
// workspace also raises the "平台新公告" pill.
import "./UpdateReminder.css";

import { useEffect, useId, useRef, useState } from "react";

import { checkNewAnnouncements, markAnnouncementsSeen, type AnnouncementPill } from "../announcements/announcements";
import { insideLauncher } from "../bridge";
import { showToast } from "../events";
import { formatDate } from "../format";
import { ModalDialog } from "../overlays/ModalDialog";
import { createContentClient } from "../platform/contentClient";
import { navigate, pageLink } from "../router";
import type { Session } from "../state/session";
import { announcementTexts, updateTexts } from "../texts";
import {
  automaticCheck,
  installUpdate,
  manifestPlatform,
  putOff,
  readRunningVersion,
  reminderToast,
  startUpdateSchedule,
  updateChannel,
  updateTiming,
  type Reminder,
} from "./updateCheck";

type InstallStatus = "idle" | "downloading" | "installing" | "done" | "error";

// Newest announcement times already toasted during this page's life.
const toastedAnnouncements = new Set<string>();

interface UpdateReminderProps {
  mode: "login" | "workspace";
  session: Session | null;
}

export function UpdateReminder({ mode, session }: UpdateReminderProps) {
  const [reminder, setReminder] = useState<Reminder | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [install, setInstall] = useState<{ status: InstallStatus; text: string }>({ status: "idle", text: "" });
  const [pill, setPill] = useState<AnnouncementPill | null>(null);
  const userId = mode === "workspace" ? (session?.user.id ?? null) : null;
  const accessToken = mode === "workspace" ? (session?.accessToken ?? null) : null;
  const latestToken = useRef(accessToken);
  latestToken.current = accessToken;
  // Versions already toasted during this reminder's life (a new access token keeps it; a new mode, which
  // mounts another reminder, starts afresh).
  const toasted = useRef(new Set<string>());

  useEffect(() => {
    let live = true;
    let stop = () => {};
    let client: ReturnType<typeof createContentClient>;
    try {
      client = createContentClient({ accessToken: accessToken ?? "", userId: userId ?? "" });
    } catch {
      return; // No usable platform address: nothing to check against.
    }
    const source = () => client.getLauncherManifest(updateChannel, manifestPlatform, accessToken ?? undefined);

    const announcementCheck = async () => {
      if (mode !== "workspace" || !userId || !accessToken) return;
      try {
        const found = await checkNewAnnouncements(client);
        if (!live) return;
        setPill(found);
        if (found && !toastedAnnouncements.has(found.newest)) {
          toastedAnnouncements.add(found.newest);
          showToast(announcementTexts.newToast(found.newestTitle), "info");
        }
      } catch {
        // The pill stays as it was.
      }
    };

    void readRunningVersion().then(({ version }) => {
      if (!live) return;
      const check = async () => {
        const next = await automaticCheck(source, version);
        if (!live) return;
        if (next !== undefined) {
          setReminder(next);
          if (next) {
            if (mode === "login" || next.mandatory) setDialogOpen(true);
            if (!toasted.current.has(next.manifest.version)) {
              toasted.current.add(next.manifest.version);
              showToast(reminderToast(next), "info");
            }
          }
        }
        await announcementCheck();
      };
      stop = startUpdateSchedule(mode === "login" ? updateTiming.firstCheckLoginMs : updateTiming.firstCheckWorkspaceMs, () => void check());
    });
    return () => {
      live = false;
      stop();
    };
  }, [mode, userId, accessToken]);

  const busy = install.status === "downloading" || install.status === "installing";

  const later = () => {
    if (!reminder || busy) return;
    putOff(reminder.manifest);
    setDialogOpen(false);
  };

  const dismiss = () => {
    if (reminder && !reminder.mandatory) later();
  };

  const start = async () => {
    if (!reminder || busy) return;
    if (!insideLauncher()) return setInstall({ status: "error", text: updateTexts.outsideShell });
    try {
      await installUpdate(reminder.manifest, latestToken.current ?? "", {
        downloading: () => setInstall({ status: "downloading", text: updateTexts.downloading }),
        installing: () => setInstall({ status: "installing", text: updateTexts.verified }),
      });
      setInstall({ status: "done", text: updateTexts.done });
    } catch (failure) {
      setInstall({ status: "error", text: (failure as { text: string }).text });
    }
  };

  const openAnnouncements = () => {
    if (!pill) return;
    markAnnouncementsSeen(pill.newest);
    setPill(null);
    navigate(pageLink("announcements"));
  };

  return (
    <>
      {mode === "workspace" && (reminder || pill) ? (
        <div className="reminder-pills">
          {reminder ? (
            <span className="reminder-pill reminder-pill--update">
              <button
                type="button"
                className="reminder-pill__main"
                onClick={() => {
                  setInstall({ status: "idle", text: "" });
                  setDialogOpen(true);
                }}
              >
                {updateTexts.pill(reminder.manifest.version)}
                {reminder.blocked ? updateTexts.pillBlocked : reminder.mandatory ? updateTexts.pillMandatory : ""}
              </button>
              {reminder.mandatory ? null : (
                <button
                  type="button"
                  className="reminder-pill__close"
                  aria-label={updateTexts.putOff}
                  data-hint={updateTexts.putOff}
                  onClick={() => {
                    putOff(reminder.manifest);
                    setReminder(null);
                  }}
                >
                  ×
                </button>
              )}
            </span>
          ) : null}
          {pill ? (
            <button type="button" className="reminder-pill reminder-pill--news" onClick={openAnnouncements}>
              {announcementTexts.pill}
              {pill.count >= 2 ? announcementTexts.pillCount(pill.count) : ""}
            </button>
          ) : null}
        </div>
      ) : null}
      <UpdateDialog
        open={dialogOpen && reminder !== null}
        reminder={reminder}
        install={install}
        onLater={later}
        onDismiss={dismiss}
        onInstall={() => void start()}
      />
    </>
  );
}

interface UpdateDialogProps {
  open: boolean;
  reminder: Reminder | null;
  install: { status: InstallStatus; text: string };
  onLater: () => void;
  onDismiss: () => void;
  onInstall: () => void;
}

function UpdateDialog({ open, reminder, install, onLater, onDismiss, onInstall }: UpdateDialogProps) {
  const titleId = useId();
  const manifest = reminder?.manifest;
  const busy = install.status === "downloading" || install.status === "installing";
  const published = manifest ? Date.parse(manifest.publishedAt) : Number.NaN;
  return (
    <ModalDialog open={open} onDismiss={onDismiss} className="update-dialog" labelledBy={titleId}>
      {manifest && reminder ? (
        <>
          <header className="modal__header update-dialog__head">
            <span className="chip chip--accent">{updateTexts.badge}</span>
            <h2 className="modal__title" id={titleId}>
              {updateTexts.found(manifest.version)}
            </h2>
            {reminder.mandatory ? null : (
              <button type="button" className="icon-button" aria-label={updateTexts.close} data-hint={updateTexts.close} onClick={onDismiss}>
                <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
                  <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
                </svg>
              </button>
            )}
          </header>
          <p className="update-dialog__meta">
            {updateTexts.publishedAt(Number.isFinite(published) ? formatDate(published) : manifest.publishedAt)}
            {updateTexts.packageSize((manifest.size / 1024 ** 3).toFixed(2))}
            {reminder.blocked ? updateTexts.headBlocked : reminder.mandatory ? updateTexts.headMandatory : ""}
          </p>
          <p className="update-dialog__notes">{manifest.notes || updateTexts.defaultNotes}</p>
          {install.text ? (
            <p className={`update-dialog__status${install.status === "error" ? " update-dialog__status--error" : ""}`} role="status">
              {busy ? <span className="spinner" aria-hidden="true" /> : null}
              {install.text}
            </p>
          ) : null}
          <div className="modal__buttons">
            {reminder.mandatory ? null : (
              <button type="button" className="button button--quiet" disabled={busy} onClick={onLater}>
                {updateTexts.later}
              </button>
            )}
            <button type="button" className="button button--primary" disabled={busy || install.status === "done"} onClick={onInstall}>
              {install.status === "done" ? updateTexts.started : updateTexts.now}
            </button>
          </div>
        </>
      ) : null}
    </ModalDialog>
  );
}
