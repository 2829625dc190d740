// A completed group of the downloads page: ready badge, install, launch or the continuation's note, the
// group's cleaning, and one row per component when it has several.
import { useState, type ReactNode } from "react";

import { requestConfirmation, type DownloadTaskView } from "../../events";
import { formatSize } from "../../format";
import { Icon } from "../../icons";
import type { ResourceStatus } from "../../resources/resourceState";
import { navigate, resourceLink } from "../../router";
import { actionTexts, downloadsTexts as texts } from "../../texts";
import { completedAction, isInstallerTask, kindOf, type TaskGroup, type TaskLabel } from "./downloadsModel";

interface CompletedGroupProps {
  group: TaskGroup;
  /** The installer task, else the first. */
  main: DownloadTaskView;
  name: string;
  /** A task's own version and how its release stands to the current one, or what a material is. */
  versionOf: (task: DownloadTaskView) => TaskLabel;
  cover: ReactNode;
  status: ResourceStatus | undefined;
  /** The phase of an installer continuation that holds this group's installer. */
  held: "downloading" | "applying" | null;
  busy: boolean;
  onInstall: (task: DownloadTaskView) => void;
  onLaunch: () => void;
  /** Leads to the update of an installed version that is not the current release. */
  onUpdate: () => void;
  onOpenFolder: () => void;
  onRemove: (task: DownloadTaskView) => Promise<void>;
}

export function CompletedGroup(props: CompletedGroupProps) {
  const { group, main, name, versionOf, status, held, busy, onRemove } = props;
  const [componentsOpen, setComponentsOpen] = useState(false);
  const label = versionOf(main);
  const version = label.text;
  const action = completedAction({ main, label, status, held: held !== null });
  // Offered for a task of its own: an installer of the current release while the application is not on
  // this machine, or has another version there.
  const installable = (task: DownloadTaskView) =>
    isInstallerTask(task) && versionOf(task).current && held === null && (status === undefined || !["installed", "running"].includes(status));
  const total = group.tasks.reduce((sum, t) => sum + Math.max(0, t.totalBytes), 0);
  return (
    <article className="downloads-done" aria-label={name}>
      <div className="downloads-done__cover">
        {props.cover}
        <span className="downloads-done__badge">
          <Icon name="check" size={12} />
        </span>
      </div>
      <div className="downloads-done__text">
        <strong>{name}</strong>
        <span className="downloads-done__ready">{texts.verified}</span>
        <span>
          {version} · {texts.totalSize}
          {formatSize(total)}
          {group.tasks.length > 1 ? ` · ${texts.componentCount(group.tasks.length)}` : ""}
        </span>
      </div>
      <div className="downloads-done__actions">
        {action === "held" ? (
          <span className="downloads-done__status">{held === "applying" ? texts.installing : texts.autoInstall}</span>
        ) : action === "install" ? (
          <button type="button" className="button button--primary" disabled={busy} onClick={() => props.onInstall(main)}>
            {texts.installNow}
          </button>
        ) : action === "older" || action === "other" ? (
          <span className="downloads-done__status">{action === "older" ? texts.olderInstaller : texts.otherInstaller}</span>
        ) : action === "update" ? (
          <button type="button" className="button button--primary" onClick={props.onUpdate}>
            {texts.toUpdate}
          </button>
        ) : action === "running" ? (
          <span className="hint-holder" data-hint={actionTexts.tooltipRunning}>
            <button type="button" className="button button--quiet downloads-done__running" disabled>
              {texts.running}
            </button>
          </span>
        ) : action === "launch" ? (
          <button type="button" className="button button--primary" disabled={busy} onClick={props.onLaunch}>
            {texts.launch}
          </button>
        ) : null}
        <button type="button" className="icon-button" aria-label={texts.openPackageFolder} data-hint={texts.openPackageFolder} onClick={props.onOpenFolder}>
          <Icon name="folder" />
        </button>
        <button type="button" className="button button--quiet" onClick={() => navigate(resourceLink(group.gameId))}>
          {texts.courseDetails}
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={texts.cleanTitle}
          data-hint={texts.cleanTitle}
          disabled={busy}
          onClick={async () => {
            const confirmed = await requestConfirmation({
              title: texts.cleanTitle,
              message: texts.cleanMessage(name, version),
              confirmLabel: texts.cleanConfirm,
              cancelLabel: texts.cancel,
              danger: true,
            });
            if (!confirmed) return;
            for (const task of group.tasks) await onRemove(task);
          }}
        >
          <Icon name="trash" />
        </button>
        {group.tasks.length > 1 ? (
          <button type="button" className="button button--quiet" aria-expanded={componentsOpen} onClick={() => setComponentsOpen((open) => !open)}>
            {texts.components}
          </button>
        ) : null}
      </div>
      {componentsOpen ? (
        <ul className="downloads-done__components">
          {group.tasks.map((task) => (
            <li key={task.taskId}>
              <span>{kindOf(task)}</span>
              {task.scope === "content" ? null : <span>{versionOf(task).text}</span>}
              <span>{texts.ready}</span>
              <span>{formatSize(task.downloadedBytes)} · 100%</span>
              <span>{texts.savedLocally}</span>
              {installable(task) ? (
                <button type="button" className="button button--quiet" disabled={busy} onClick={() => props.onInstall(task)}>
                  {texts.installThis}
                </button>
              ) : null}
              <button
                type="button"
                className="icon-button"
                aria-label={texts.deleteComponentTitle}
                data-hint={texts.deleteComponentTitle}
                disabled={busy}
                onClick={async () => {
                  const confirmed = await requestConfirmation({
                    title: texts.deleteComponentTitle,
                    message: texts.deleteComponentMessage(kindOf(task)),
                    confirmLabel: texts.deleteConfirm,
                    cancelLabel: texts.cancel,
                    danger: true,
                  });
                  if (confirmed) await onRemove(task);
                }}
              >
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </article>
  );
}
