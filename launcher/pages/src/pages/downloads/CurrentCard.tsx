// The downloads page's card of the current group: figures, progress, and its pause, resume and cancel.
import type { ReactNode } from "react";

import type { DownloadTaskView } from "../../events";
import { formatSize } from "../../format";
import { Icon } from "../../icons";
import { navigate, resourceLink } from "../../router";
import { downloadsTexts as texts } from "../../texts";
import { groupFigures, remainingText, type TaskGroup, type TaskLabel } from "./downloadsModel";

interface CurrentCardProps {
  group: TaskGroup;
  name: string;
  /** The group's version, or what its materials are; `labelText` as shown. */
  label: TaskLabel;
  labelText: string;
  cover: ReactNode;
  speeds: ReadonlyMap<string, number>;
  totalSpeed: number;
  busy: boolean;
  onNotes: () => void;
  onPause: (task: DownloadTaskView) => void;
  onResume: (task: DownloadTaskView) => void;
  onCancel: (task: DownloadTaskView) => void;
  onOpenFolder: () => void;
}

export function CurrentCard(props: CurrentCardProps) {
  const { group } = props;
  const figures = groupFigures(group, props.speeds);
  const main = group.tasks.find((t) => t.state === "downloading") ?? group.tasks[0]!;
  const speedText = figures.paused ? texts.paused : figures.speed > 0 ? `${formatSize(figures.speed)}/s` : "0 B/s";
  return (
    <article className="downloads-current" aria-label={props.name}>
      <div className="downloads-current__head">
        {props.cover}
        <div className="downloads-current__title">
          <strong>{props.name}</strong>
          <span>{props.labelText}</span>
          {/* Materials have no release notes. */}
          {props.label.material ? null : (
            <button type="button" className="downloads__link" onClick={props.onNotes}>
              {texts.notesToggle}
            </button>
          )}
        </div>
        <button type="button" className="icon-button" aria-label={texts.openFolder} data-hint={texts.openFolder} onClick={props.onOpenFolder}>
          <Icon name="folder" />
        </button>
      </div>
      <dl className="downloads-current__figures">
        <div>
          <dt>{texts.remaining}</dt>
          <dd>{remainingText(figures)}</dd>
        </div>
        <div>
          <dt>{texts.network}</dt>
          <dd>{speedText}</dd>
        </div>
        <div>
          <dt>{texts.peak}</dt>
          <dd>{formatSize(props.totalSpeed)}/s</dd>
        </div>
        <div>
          <dt>{texts.diskWrites}</dt>
          <dd>{figures.speed > 0 ? `${formatSize(figures.speed)}/s` : "0 B/s"}</dd>
        </div>
      </dl>
      <p className="downloads-current__progress-line">
        {texts.downloadingResources} {formatSize(figures.downloaded)} / {formatSize(figures.total)}{" "}
        <strong>{figures.percent.toFixed(1)}%</strong>
      </p>
      <div className="downloads-bar" role="progressbar" aria-valuenow={Math.round(figures.percent)} aria-valuemin={0} aria-valuemax={100}>
        <div className="downloads-bar__fill" style={{ width: `${figures.percent}%` }} />
      </div>
      <div className="downloads-current__actions">
        <button type="button" className="downloads__link" onClick={() => navigate(resourceLink(group.gameId))}>
          {texts.resourceDetails}
        </button>
        <span className="downloads-current__buttons">
          {main.state === "downloading" ? (
            <button type="button" className="button button--primary" disabled={props.busy} onClick={() => props.onPause(main)}>
              {texts.pause}
            </button>
          ) : (
            <button type="button" className="button button--primary" disabled={props.busy} onClick={() => props.onResume(main)}>
              {main.state === "paused" ? texts.resume : texts.start}
            </button>
          )}
          <button type="button" className="button button--danger" disabled={props.busy} onClick={() => props.onCancel(main)}>
            {texts.cancelDownload}
          </button>
        </span>
      </div>
    </article>
  );
}
