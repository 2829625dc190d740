// The about section: build information, the changelog, the manual update check with its install, the
// redacted log export and the help row.
import { useEffect, useState } from "react";

import { BrandLogo } from "../../app/BrandLogo";
import { insideLauncher, invoke } from "../../bridge";
import type { BuildInfo } from "../../commands";
import { formatSize } from "../../format";
import { ChangelogDialog } from "../../overlays/ChangelogDialog";
import { shippedReleases } from "../../overlays/changelog";
import { failureMessage } from "../../platform/contentClient";
import { aboutTexts, makerName, productName, slogan, updateTexts } from "../../texts";
import {
  browserDownloadAddress,
  idleManualState,
  installUpdate,
  manifestPlatform,
  manualCheck,
  manualInstallable,
  updateChannel,
  type ManualState,
} from "../../update/updateCheck";
import { MessageLine, SettingRow, useSessionClient, type Message } from "./parts";

export function AboutSection() {
  const { session, client } = useSessionClient();
  const [build, setBuild] = useState<BuildInfo | null>(null);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [update, setUpdate] = useState<ManualState>(idleManualState);
  const [exportedPath, setExportedPath] = useState<string | null>(null);
  const [logMessage, setLogMessage] = useState<Message | null>(null);

  useEffect(() => {
    let live = true;
    invoke("get_launcher_build_info")
      .then((info) => {
        if (live && info) setBuild(info);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const working = update.status === "checking" || update.status === "downloading" || update.status === "installing";

  const check = async () => {
    if (!build || working) return;
    setUpdate({ status: "checking", text: "", manifest: null, step: null });
    const source = async () => {
      if (!client) throw new Error(updateTexts.outsideShell);
      return client.getLauncherManifest(updateChannel, manifestPlatform, session?.accessToken);
    };
    setUpdate(await manualCheck(source, build.version));
  };

  const install = async () => {
    const manifest = update.manifest;
    if (!manifest || !manualInstallable(update)) return;
    const held = { manifest, step: null };
    setUpdate({ ...held, status: "downloading", text: updateTexts.preparing });
    if (!insideLauncher()) {
      window.open(browserDownloadAddress(), "_blank", "noopener");
      setUpdate({ ...held, status: "available", text: updateTexts.browserDownload });
      return;
    }
    try {
      await installUpdate(manifest, session?.accessToken ?? "", {
        downloading: () => undefined,
        installing: () => setUpdate({ ...held, status: "installing", text: updateTexts.verifiedManual }),
      });
      setUpdate({ ...held, status: "installing", text: updateTexts.doneManual });
    } catch (failure) {
      const { step, text } = failure as { step: "download" | "install"; text: string };
      setUpdate({ manifest, status: "error", text, step });
    }
  };

  const exportLog = async () => {
    try {
      // A cancelled file dialog (no path) changes nothing, the last message included.
      const path = await invoke("export_redacted_logs");
      if (typeof path !== "string" || path === "") return;
      setExportedPath(path);
      setLogMessage({ text: aboutTexts.exported, tone: "success" });
    } catch (error) {
      setLogMessage({ text: failureMessage(error), tone: "error" });
    }
  };

  const reveal = () => {
    if (!exportedPath) return;
    invoke("reveal_exported_log", { path: exportedPath }).catch((error: unknown) =>
      setLogMessage({ text: failureMessage(error), tone: "error" }),
    );
  };

  const manifest = update.manifest;
  const updateMessage: Message | null = update.text
    ? { text: update.text, tone: update.status === "error" || update.status === "blocked" ? "error" : "success" }
    : null;

  return (
    <div className="settings-card">
      <div className="about-hero">
        <BrandLogo size={56} />
        <div className="about-hero__text">
          <p className="about-hero__name">
            {productName} <span className="chip chip--accent">{aboutTexts.official}</span>
          </p>
          <p className="about-hero__slogan">{slogan}</p>
          <p className="about-hero__version">
            {build ? `v${build.version} (${build.buildId})` : aboutTexts.reading}
            <button type="button" className="link-button" data-hint={aboutTexts.changelogTooltip} onClick={() => setChangelogOpen(true)}>
              {aboutTexts.changelog}
            </button>
          </p>
        </div>
        <div className="about-hero__buttons">
          <button type="button" className="button button--quiet" onClick={() => setChangelogOpen(true)}>
            {aboutTexts.changelog}
          </button>
          <button type="button" className="button button--primary" disabled={!build || working} onClick={() => void check()}>
            {update.status === "checking" ? aboutTexts.checking : aboutTexts.check}
          </button>
        </div>
      </div>
      {manifest ? (
        <div className="update-box" aria-label={aboutTexts.newVersion + manifest.version}>
          <p className="update-box__title">
            {aboutTexts.newVersion}
            {manifest.version}
            <span className="update-box__size">{formatSize(manifest.size)}</span>
          </p>
          {manifest.notes ? <p className="update-box__notes">{manifest.notes}</p> : null}
          <button type="button" className="button button--primary" disabled={!manualInstallable(update)} onClick={() => void install()}>
            {update.status === "downloading" ? aboutTexts.downloading : update.status === "installing" ? aboutTexts.installing : aboutTexts.install}
          </button>
        </div>
      ) : null}
      <MessageLine message={updateMessage} />
      <SettingRow label={aboutTexts.maker}>
        <span className="setting-row__value">{makerName}</span>
      </SettingRow>
      <SettingRow label={aboutTexts.environment}>
        <span className="setting-row__value">{build?.environment || "production"}</span>
      </SettingRow>
      <SettingRow label={aboutTexts.diagnostics} hint={aboutTexts.diagnosticsHint}>
        {exportedPath ? (
          <button type="button" className="button button--quiet" onClick={reveal}>
            {aboutTexts.reveal}
          </button>
        ) : null}
        <button type="button" className="button button--quiet" onClick={() => void exportLog()}>
          {aboutTexts.exportLog}
        </button>
      </SettingRow>
      <MessageLine message={logMessage} />
      <SettingRow label={aboutTexts.help} hint={aboutTexts.helpHint}>
        <span className="setting-row__value">{aboutTexts.noLink}</span>
      </SettingRow>
      <ChangelogDialog open={changelogOpen} version={build?.version ?? ""} releases={shippedReleases()} onClose={() => setChangelogOpen(false)} />
    </div>
  );
}
