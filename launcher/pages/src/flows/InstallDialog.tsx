// The install dialog: which drive (or picked folder) a first download installs to, with the free-space
// check. The launcher adds the application's own folder below the base folder, so the base folder is
// what gets stored and sent; the target shown is exactly where the application lands.
import "./InstallDialog.css";

import { useEffect, useRef, useState } from "react";

import { invoke } from "../bridge";
import { showToast } from "../events";
import { formatSize } from "../format";
import { ModalDialog } from "../overlays/ModalDialog";
import type { ContentClient } from "../platform/contentClient";
import { CoverImage } from "../resources/CoverImage";
import { installDirectoryKey, writeLocalOrThrow } from "../storage";
import { installDialogTexts as texts } from "../texts";
import { messageOf } from "./actions";
import { flyToDownloads } from "./flyToDownloads";
import { useOverflowScroll } from "./overflowScroll";
import {
  badgeOf,
  baseFolderOf,
  joinFolder,
  lacksSpace,
  minimumFreeBytes,
  type BaseChoice,
  type Drive,
} from "./installFolder";

export interface InstallConfirmation {
  targetInstallDirectory: string;
  setAsDefault: boolean;
}

interface InstallDialogProps {
  gameId: string;
  displayName: string;
  coverUrl?: string;
  client: Pick<ContentClient, "getCatalogResourceUrl"> | null;
  installerSize: number;
  version: string;
  drives: Drive[];
  initial: BaseChoice;
  onConfirm: (confirmation: InstallConfirmation) => void;
  onClose: () => void;
}

export function InstallDialog(props: InstallDialogProps) {
  const { gameId, displayName, installerSize, drives, onConfirm, onClose } = props;
  const [choice, setChoice] = useState<BaseChoice>(props.initial);
  const [setAsDefault, setSetAsDefault] = useState(true);
  const [preparing, setPreparing] = useState(false);
  const startButton = useRef<HTMLButtonElement>(null);
  // The end of the target (the application's own folder) is what tells it apart: it stays in view.
  const pathScroll = useOverflowScroll(0, true);
  const base = baseFolderOf(choice);
  const target = joinFolder(base, gameId);
  const onDefaultBase = choice.kind === "drive" && choice.drive.isDefaultInstallDir;
  const lowSpace = lacksSpace(installerSize, choice);

  useEffect(() => {
    if (onDefaultBase) setSetAsDefault(true);
  }, [onDefaultBase]);

  const pick = async () => {
    try {
      const picked = await invoke("select_settings_directory", { initial: base, minimumFreeBytes: minimumFreeBytes(installerSize) });
      if (picked) setChoice({ kind: "folder", path: picked.path, availableBytes: picked.availableBytes, picked: true });
    } catch (error) {
      showToast(texts.folderUnusable(messageOf(error)), "error");
    }
  };

  const confirm = async () => {
    if (preparing) return;
    if (lowSpace) {
      showToast(texts.lowSpaceToast, "error");
      return;
    }
    setPreparing(true);
    try {
      await invoke("ensure_install_directory", { path: base });
      if (setAsDefault && !onDefaultBase) {
        try {
          const settings = await invoke("get_device_settings");
          if (settings) await invoke("save_device_settings", { settings: { ...settings, installDirectory: base } });
        } catch (error) {
          console.warn("默认安装位置保存失败:", error);
        }
      }
      writeLocalOrThrow(installDirectoryKey(gameId), base);
    } catch (error) {
      setPreparing(false);
      showToast(texts.prepareFailed(messageOf(error, String(error))), "error");
      return;
    }
    flyToDownloads(startButton.current);
    setPreparing(false);
    onConfirm({ targetInstallDirectory: base, setAsDefault });
  };

  const dismiss = () => {
    if (!preparing) onClose();
  };

  return (
    <ModalDialog open onDismiss={dismiss} className="install-dialog" labelledBy="install-dialog-title">
      <div className="install-dialog__head">
        <CoverImage
          client={props.client}
          address={props.coverUrl}
          name={displayName}
          seed={gameId}
          placeholder={gameId.toUpperCase()}
          className="install-dialog__cover"
        />
        <div>
          <span className="install-dialog__tag">{texts.tag}</span>
          <h2 className="install-dialog__name">{displayName}</h2>
          <p className="install-dialog__version">{texts.brandVersion(props.version)}</p>
          <p className="install-dialog__space">
            {texts.space} <strong>{installerSize > 0 ? formatSize(installerSize) : texts.noDownload}</strong>
          </p>
        </div>
      </div>
      <h3 id="install-dialog-title" className="install-dialog__title">
        {texts.title}
      </h3>
      <p className="install-dialog__label">{texts.chooseDrive}</p>
      <div className="install-dialog__drives" role="radiogroup" aria-label={texts.chooseDrive}>
        {drives.map((drive) => {
          const selected = choice.kind === "drive" && choice.drive.driveLetter === drive.driveLetter;
          return (
            <button
              key={drive.driveLetter}
              type="button"
              role="radio"
              aria-checked={selected}
              className={`install-dialog__drive${selected ? " install-dialog__drive--selected" : ""}`}
              disabled={preparing}
              onClick={() => setChoice({ kind: "drive", drive })}
            >
              <span className="install-dialog__drive-name">
                {drive.volumeName || texts.localDisk} ({drive.driveLetter})
                {drive.isDefaultInstallDir ? <span className="install-dialog__default">{texts.defaultDrive}</span> : null}
              </span>
              <span className="install-dialog__drive-free">{texts.free(formatSize(drive.availableBytes))}</span>
            </button>
          );
        })}
      </div>
      <p className="install-dialog__label">{texts.target}</p>
      <div className="install-dialog__target">
        <span className="install-dialog__path overflow-scroll overflow-scroll--end" data-hint={target} {...pathScroll}>
          <span className="overflow-scroll__text">{target}</span>
        </span>
        <span className="install-dialog__badge">{badgeOf(choice)}</span>
        <button type="button" className="button button--quiet" disabled={preparing} onClick={() => void pick()}>
          {texts.change}
        </button>
      </div>
      <label className="install-dialog__option">
        <input
          type="checkbox"
          checked={setAsDefault || onDefaultBase}
          disabled={onDefaultBase || preparing}
          onChange={(event) => setSetAsDefault(event.target.checked)}
        />
        {texts.setDefault}
        {onDefaultBase ? texts.alreadyDefault : null}
      </label>
      {lowSpace ? (
        <p className="install-dialog__alert" role="alert">
          {texts.lowSpace}
        </p>
      ) : null}
      <div className="install-dialog__actions">
        <button type="button" className="button button--quiet" disabled={preparing} onClick={dismiss}>
          {texts.cancel}
        </button>
        <button
          ref={startButton}
          type="button"
          className="button button--primary"
          disabled={lowSpace || preparing}
          onClick={() => void confirm()}
        >
          {preparing ? texts.preparing : texts.start}
        </button>
      </div>
    </ModalDialog>
  );
}
