// The storage dialog: every local drive with the room that installed applications, other files and free
// space take, the default install drive, and the applications installed on the chosen drive.
import { useCallback, useEffect, useId, useRef, useState } from "react";

import { invoke } from "../../../bridge";
import { requestConfirmation, showToast } from "../../../events";
import { formatSize } from "../../../format";
import { ModalDialog } from "../../../overlays/ModalDialog";
import type { CatalogGame } from "../../../platform/checks";
import { failureMessage } from "../../../platform/contentClient";
import { CoverImage } from "../../../resources/CoverImage";
import { storageDialogTexts as texts } from "../../../texts";
import { useSessionClient } from "../parts";
import {
  chooseDrive,
  sameDrive,
  sortApplications,
  spaceShares,
  versionText,
  type Drive,
  type InstalledApplication,
  type SortOrder,
} from "./storageLogic";

interface StorageDialogProps {
  open: boolean;
  onClose: () => void;
  /** The section reloads after a change of the default drive or an uninstallation. */
  onChanged: () => void;
}

const locateBusyMs = 500;

function percentText(percent: number): string {
  return `(${percent.toFixed(1)}%)`;
}

export function StorageDialog({ open, onClose, onChanged }: StorageDialogProps) {
  const { client } = useSessionClient();
  const [drives, setDrives] = useState<Drive[]>([]);
  const [apps, setApps] = useState<InstalledApplication[]>([]);
  const [games, setGames] = useState<CatalogGame[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [order, setOrder] = useState<SortOrder>("size-desc");
  const [uninstalling, setUninstalling] = useState<string | null>(null);
  const [locating, setLocating] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const titleId = useId();

  // Until both lists have answered once since opening, the empty list would claim that nothing is
  // installed and that no space is free: the dialog says that it is reading instead.
  const [reading, setReading] = useState({ drives: true, apps: true });

  const load = useCallback(() => {
    invoke("get_system_drives")
      .then((answer) => {
        if (!answer) return;
        const list = answer as Drive[];
        setDrives(list);
        setSelected((current) => chooseDrive(list, current));
      })
      .catch(() => {})
      .finally(() => setReading((r) => ({ ...r, drives: false })));
    invoke("get_installed_applications_storage")
      .then((answer) => {
        if (answer) setApps(answer as InstalledApplication[]);
      })
      .catch(() => {})
      .finally(() => setReading((r) => ({ ...r, apps: false })));
    client
      ?.getCatalogGames()
      .then(setGames)
      .catch(() => {});
  }, [client]);

  useEffect(() => {
    if (open) load();
    else {
      setMenuOpen(false);
      setReading({ drives: true, apps: true });
    }
  }, [open, load]);

  useEffect(() => {
    if (!menuOpen) return;
    const outside = (event: MouseEvent) => {
      if (menu.current && !menu.current.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [menuOpen]);

  const close = () => {
    if (uninstalling === null) onClose();
  };

  const drive = drives.find((entry) => selected !== null && sameDrive(entry.driveLetter, selected)) ?? null;
  const gameOf = (gameId: string) => games.find((game) => game.gameId === gameId);
  const nameOf = (app: InstalledApplication) => {
    const game = gameOf(app.gameId);
    return game?.displayName || (typeof app.gameName === "string" && app.gameName) || app.gameId;
  };
  const onDrive = drive ? apps.filter((app) => sameDrive(app.driveLetter, drive.driveLetter)) : [];
  const appBytes = onDrive.reduce((sum, app) => sum + (Number(app.sizeBytes) || 0), 0);
  const listed = sortApplications(
    onDrive.map((app) => ({ app, name: nameOf(app), sizeBytes: Number(app.sizeBytes) || 0 })),
    order,
  );

  const openPath = (path: string) =>
    invoke("open_local_directory", { path }).catch((error: unknown) => showToast(texts.openFailed(failureMessage(error)), "error"));

  const makeDefault = async (target: Drive) => {
    setMenuOpen(false);
    try {
      const settings = await invoke("get_device_settings");
      if (settings) await invoke("save_device_settings", { settings: { ...settings, installDirectory: target.defaultBasePath } });
      setDrives((list) => list.map((entry) => ({ ...entry, isDefaultInstallDir: sameDrive(entry.driveLetter, target.driveLetter) })));
      showToast(texts.madeDefault(target.driveLetter, target.volumeName), "success");
      onChanged();
    } catch (error) {
      showToast(texts.makeDefaultFailed(failureMessage(error)), "error");
    }
  };

  const locate = (app: InstalledApplication) => {
    setLocating(app.gameId);
    void openPath(app.installLocation);
    setTimeout(() => setLocating((current) => (current === app.gameId ? null : current)), locateBusyMs);
  };

  const uninstall = async (app: InstalledApplication, name: string) => {
    if (uninstalling !== null) return;
    const confirmed = await requestConfirmation({
      title: texts.confirmTitle,
      message: texts.confirmMessage(name, formatSize(Number(app.sizeBytes) || 0)),
      confirmLabel: texts.confirm,
      cancelLabel: texts.cancel,
      danger: true,
    });
    if (!confirmed) return;
    setUninstalling(app.gameId);
    try {
      await invoke("uninstall_installed_game", { gameId: app.gameId });
      showToast(texts.uninstalled(name), "success");
      onChanged();
      load();
    } catch (error) {
      showToast(texts.uninstallFailed(failureMessage(error)), "error");
    } finally {
      setUninstalling(null);
    }
  };

  const shares = drive ? spaceShares(drive, appBytes) : null;
  return (
    <ModalDialog open={open} onDismiss={close} className="storage-dialog" labelledBy={titleId}>
      <header className="modal__header">
        <h2 className="modal__title" id={titleId}>
          {texts.title}
        </h2>
        <button type="button" className="button button--quiet" data-hint={texts.refreshTooltip} onClick={load}>
          {texts.refresh}
        </button>
        <button type="button" className="icon-button" aria-label={texts.close} data-hint={texts.close} disabled={uninstalling !== null} onClick={close}>
          <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
          </svg>
        </button>
      </header>
      <div className="storage-dialog__tabs" role="tablist">
        {drives.map((entry) => {
          const on = drive !== null && sameDrive(entry.driveLetter, drive.driveLetter);
          return (
            <button
              key={entry.driveLetter}
              type="button"
              role="tab"
              aria-selected={on}
              className={on ? "drive-tab drive-tab--on" : "drive-tab"}
              onClick={() => setSelected(entry.driveLetter)}
            >
              {texts.driveTab(entry.volumeName, entry.driveLetter)}
              {entry.isDefaultInstallDir ? (
                <span className="chip chip--accent" data-hint={texts.defaultTooltip}>
                  {texts.defaultBadge}
                </span>
              ) : entry.isSystem ? (
                <span className="chip" data-hint={texts.systemTooltip}>
                  {texts.systemBadge}
                </span>
              ) : null}
            </button>
          );
        })}
      </div>
      {drive && shares ? (
        <div className="drive-card">
          <div className="drive-card__head">
            <div>
              <p className="drive-card__name">{texts.driveTab(drive.volumeName, drive.driveLetter)}</p>
              <p className="drive-card__summary">{texts.driveSummary(formatSize(drive.totalBytes), formatSize(drive.availableBytes))}</p>
              <p className="drive-card__path">{drive.defaultBasePath}</p>
            </div>
            <div className="drive-menu" ref={menu}>
              <button type="button" className="icon-button" aria-label={texts.driveMenu} data-hint={texts.driveMenu} aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
                <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
                  <circle cx="3" cy="8" r="1.2" />
                  <circle cx="8" cy="8" r="1.2" />
                  <circle cx="13" cy="8" r="1.2" />
                </svg>
              </button>
              {menuOpen ? (
                <div className="drive-menu__list" role="menu">
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      void openPath(drive.defaultBasePath);
                    }}
                  >
                    {texts.browse}
                  </button>
                  <button type="button" role="menuitem" disabled={drive.isDefaultInstallDir} onClick={() => void makeDefault(drive)}>
                    {drive.isDefaultInstallDir ? texts.isDefault : texts.makeDefault}
                  </button>
                </div>
              ) : null}
            </div>
          </div>
          <div className="space-bar" role="img" aria-label={texts.bar}>
            {(
              [
                ["apps", shares.apps, texts.appsTooltip],
                ["other", shares.other, texts.otherTooltip],
                ["free", shares.free, texts.freeTooltip],
              ] as const
            ).map(([kind, share, tooltip]) =>
              share.percent > 0 ? (
                <span
                  key={kind}
                  className={`space-bar__segment space-bar__segment--${kind}`}
                  style={{ width: `${share.percent}%` }}
                  data-hint={`${tooltip}${formatSize(share.bytes)} ${percentText(share.percent)}`}
                />
              ) : null,
            )}
          </div>
          <ul className="space-legend">
            <li className="space-legend__item space-legend__item--apps">
              {texts.apps} {formatSize(shares.apps.bytes)}
            </li>
            <li className="space-legend__item space-legend__item--other">
              {texts.other} {formatSize(shares.other.bytes)}
            </li>
            <li className="space-legend__item space-legend__item--free">
              {texts.free} {formatSize(shares.free.bytes)}
            </li>
          </ul>
        </div>
      ) : null}
      <div className="installed-list">
        <div className="installed-list__head">
          <span className="installed-list__title">
            {texts.installedApps} <span className="chip">{listed.length}</span>
            {listed.length > 0 ? <span className="installed-list__total">{texts.total(formatSize(appBytes))}</span> : null}
          </span>
          <select aria-label={texts.sort} value={order} onChange={(event) => setOrder(event.target.value as SortOrder)}>
            {texts.sorts.map((sort) => (
              <option key={sort.value} value={sort.value}>
                {sort.label}
              </option>
            ))}
          </select>
        </div>
        {listed.length === 0 && (reading.drives || reading.apps) ? (
          <div className="installed-list__empty" role="status">
            <p>{texts.reading}</p>
          </div>
        ) : listed.length === 0 ? (
          <div className="installed-list__empty">
            <p>{texts.empty}</p>
            <p>{texts.emptyFree(formatSize(drive?.availableBytes ?? 0))}</p>
          </div>
        ) : (
          <ul className="installed-list__items">
            {listed.map(({ app, name }) => {
              const game = gameOf(app.gameId);
              return (
                <li className="app-card" key={app.gameId}>
                  <CoverImage client={client} address={game?.coverUrl} name={name} seed={app.gameId} className="app-card__cover" />
                  <div className="app-card__text">
                    <p className="app-card__name">{name}</p>
                    <p className="app-card__meta">
                      {versionText(game?.version, app.installedVersion ?? "")} · {formatSize(Number(app.sizeBytes) || 0)}
                    </p>
                  </div>
                  <button
                    type="button"
                    className="button button--quiet"
                    data-hint={texts.locateTooltip(app.installLocation)}
                    disabled={locating === app.gameId}
                    onClick={() => locate(app)}
                  >
                    {texts.locate}
                  </button>
                  <button
                    type="button"
                    className="button button--danger"
                    aria-label={`${texts.uninstall} ${name}`}
                    disabled={uninstalling !== null}
                    onClick={() => void uninstall(app, name)}
                  >
                    {texts.uninstall}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </ModalDialog>
  );
}
