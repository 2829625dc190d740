// The transfer and storage panel of the downloads page: total speed, the system and storage drives with
// the courseware's share, and on demand a chart of the recent speeds. Disk figures show "—" until the
// launcher has answered.
import { formatSize } from "../../format";
import { downloadsTexts as texts } from "../../texts";

export interface DriveFigures {
  driveLabel: string;
  drivePath: string;
  availableBytes: number;
  totalBytes: number;
}

export interface DiskFigures {
  systemDrive: DriveFigures;
  storageDrive: DriveFigures;
}

interface StoragePanelProps {
  expanded: boolean;
  onToggle: () => void;
  /** What the unfinished tasks do ("{} 项任务进行中", paused, failed); empty without any. */
  summary: string[];
  totalSpeed: number;
  /** The last 14 total speeds, oldest first. */
  history: number[];
  disks: DiskFigures | null;
  courseware: number;
}

const MiB = 1024 * 1024;
const share = (part: number, total: number) => (total > 0 ? (part * 100) / total : 0);

function Chart({ values, floor, label }: { values: number[]; floor: number; label: string }) {
  const top = Math.max(floor, ...values);
  const points = values.map((v, i) => `${(i / Math.max(1, 13)) * 100},${40 - (v / top) * 40}`).join(" ");
  return (
    <svg className="storage-panel__chart" viewBox="0 0 100 40" preserveAspectRatio="none" role="img" aria-label={label}>
      <polyline points={points} />
    </svg>
  );
}

export function StoragePanel({ expanded, onToggle, summary, totalSpeed, history, disks, courseware }: StoragePanelProps) {
  const system = disks?.systemDrive;
  const storage = disks?.storageDrive;
  const speedText = totalSpeed > 0 ? `${formatSize(totalSpeed)}/s` : texts.idle;
  const used = storage ? Math.max(0, storage.totalBytes - storage.availableBytes) : 0;
  const ours = Math.min(courseware, used);
  const mib = history.map((v) => v / MiB);
  return (
    <section className={`storage-panel${expanded ? " storage-panel--expanded" : ""}`} aria-label={texts.panelTitle}>
      <header className="storage-panel__head">
        <strong>{texts.panelTitle}</strong>
        <span>{summary.length > 0 ? summary.join(" · ") : texts.noTasks}</span>
        <span>
          {texts.speed}
          {speedText}
        </span>
        <button type="button" className="button button--quiet" onClick={onToggle}>
          {expanded ? texts.collapseChart : texts.expandChart}
        </button>
      </header>
      <div className="storage-panel__drives">
        <div className="storage-panel__drive">
          <span>
            {texts.systemDrive}
            {system?.driveLabel ?? "—"})
          </span>
          <span>
            {texts.free}
            {system ? formatSize(system.availableBytes) : "—"}
          </span>
          {expanded && system ? (
            <div className={`storage-bar${system.totalBytes > 0 && system.availableBytes / system.totalBytes < 0.15 ? " storage-bar--low" : ""}`}>
              <div className="storage-bar__used" style={{ width: `${share(system.totalBytes - system.availableBytes, system.totalBytes)}%` }} />
            </div>
          ) : null}
        </div>
        <div className="storage-panel__drive">
          <span>
            {texts.storageDrive}
            {storage?.driveLabel ?? "—"})
          </span>
          <span>
            {texts.courseware}
            {formatSize(courseware)}
            {texts.freeAfter}
            {storage ? formatSize(storage.availableBytes) : "—"}
          </span>
          {expanded && storage ? (
            <>
              <div className="storage-bar">
                <div className="storage-bar__ours" style={{ width: `${share(ours, storage.totalBytes)}%` }} />
                <div className="storage-bar__used" style={{ width: `${share(used - ours, storage.totalBytes)}%` }} />
              </div>
              <span className="storage-panel__legend">
                {texts.coursewareShare(formatSize(ours), share(ours, storage.totalBytes).toFixed(1))} · {texts.other(formatSize(used - ours))} ·{" "}
                {texts.available(formatSize(storage.availableBytes))}
              </span>
            </>
          ) : null}
        </div>
      </div>
      {expanded ? (
        <div className="storage-panel__charts">
          <Chart values={mib} floor={25} label={texts.speed} />
          <Chart values={mib} floor={50} label={texts.diskWrite} />
          <span className="storage-panel__legend">
            {texts.speed}
            {totalSpeed > 0 ? `${formatSize(totalSpeed)}/s` : texts.idleSpeed} · {texts.diskWrite}
            {totalSpeed > 0 ? `${formatSize(totalSpeed)}/s` : "0 B/s"}
          </span>
        </div>
      ) : null}
    </section>
  );
}
