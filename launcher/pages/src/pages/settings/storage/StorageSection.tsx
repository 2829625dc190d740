// The storage section: the three managed folders (open, change) and the two cache categories (sizes,
// clearing), with the storage dialog for drives and installed applications.
import { useCallback, useContext, useEffect, useRef, useState } from "react";

import { invoke } from "../../../bridge";
import type { DeviceSettings } from "../../../commands";
import { showToast } from "../../../events";
import { formatSize } from "../../../format";
import { failureMessage } from "../../../platform/contentClient";
import { ResourceStateContext } from "../../../resources/useResourceState";
import { storageTexts } from "../../../texts";
import { MessageLine, type Message } from "../parts";
import { StorageDialog } from "./StorageDialog";
import { clearingMessage, type ClearedCategory, type InstalledApplication } from "./storageLogic";

type FolderKey = (typeof storageTexts.folders)[number]["key"];
type CacheKey = (typeof storageTexts.caches)[number]["key"];
type CacheStats = { downloadTemporaryBytes: number; resourceCacheBytes: number };

const minimumFreeBytes = 1073741824;
const openBusyMs = 600;

export function StorageSection() {
  const [settings, setSettings] = useState<DeviceSettings | null>(null);
  const [status, setStatus] = useState<"loading" | "idle" | "saving" | "error">("loading");
  const [message, setMessage] = useState<Message | null>(null);
  const [freeBytes, setFreeBytes] = useState<Partial<Record<FolderKey, number>>>({});
  const [stats, setStats] = useState<CacheStats | null>(null);
  const [cacheStatus, setCacheStatus] = useState<"loading" | "idle" | "clearing" | "error">("loading");
  const [cacheMessage, setCacheMessage] = useState<Message | null>(null);
  const [ticked, setTicked] = useState<Set<CacheKey>>(
    () => new Set(storageTexts.caches.filter((row) => row.ticked).map((row) => row.key)),
  );
  const [installed, setInstalled] = useState<{ count: number; bytes: number }>({ count: 0, bytes: 0 });
  const [opening, setOpening] = useState<FolderKey | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadStats = useCallback(() => {
    setCacheStatus("loading");
    return invoke("get_cache_stats")
      .then((answer) => {
        if (!live.current) return;
        setStats(answer ?? { downloadTemporaryBytes: 0, resourceCacheBytes: 0 });
        setCacheStatus("idle");
      })
      .catch((error: unknown) => {
        if (!live.current) return;
        setCacheStatus("error");
        setCacheMessage({ text: failureMessage(error), tone: "error" });
      });
  }, []);

  const load = useCallback(() => {
    setStatus("loading");
    setMessage(null);
    setCacheMessage(null);
    invoke("get_device_settings")
      .then((answer) => {
        if (!live.current) return;
        if (answer) setSettings(answer);
        setStatus("idle");
      })
      .catch((error: unknown) => {
        if (!live.current) return;
        setStatus("error");
        setMessage({ text: failureMessage(error), tone: "error" });
      });
    void loadStats();
    invoke("get_installed_applications_storage")
      .then((answer) => {
        if (!live.current) return;
        const apps = (answer ?? []) as InstalledApplication[];
        setInstalled({ count: apps.length, bytes: apps.reduce((sum, app) => sum + (Number(app.sizeBytes) || 0), 0) });
      })
      .catch(() => {});
  }, [loadStats]);

  useEffect(load, [load]);

  const openFolder = async (key: FolderKey, label: string, path: string) => {
    if (path === "" || opening !== null) return;
    setOpening(key);
    try {
      await invoke("open_local_directory", { path });
    } catch {
      try {
        await invoke("open_download_directory", { path });
      } catch (error) {
        showToast(storageTexts.openFailed(label, failureMessage(error)), "error");
      }
    }
    setTimeout(() => {
      if (live.current) setOpening(null);
    }, openBusyMs);
  };

  const changeFolder = async (key: FolderKey) => {
    if (!settings || status !== "idle") return;
    setStatus("saving");
    setMessage(null);
    try {
      const chosen = await invoke("select_settings_directory", { initial: settings[key], minimumFreeBytes });
      if (chosen) {
        const next = { ...settings, [key]: chosen.path };
        setSettings(next);
        setFreeBytes((current) => ({ ...current, [key]: chosen.availableBytes }));
        await invoke("save_device_settings", { settings: next });
        // Running tasks keep the folders they started with; a new folder applies to new tasks only.
        setMessage({ text: storageTexts.pathChanged(formatSize(chosen.availableBytes)), tone: "success" });
      }
      setStatus("idle");
    } catch (error) {
      setStatus("error");
      setMessage({ text: failureMessage(error), tone: "error" });
    }
  };

  const tickedBytes = storageTexts.caches
    .filter((row) => ticked.has(row.key))
    .reduce((sum, row) => sum + (stats ? Number(stats[row.field]) || 0 : 0), 0);

  const resourceState = useContext(ResourceStateContext);

  const clear = async () => {
    if (cacheStatus !== "idle" || tickedBytes <= 0) return;
    const categories = storageTexts.caches.filter((row) => ticked.has(row.key)).map((row) => row.key);
    setCacheStatus("clearing");
    setCacheMessage(null);
    try {
      const entries = ((await invoke("clear_cache_categories", { categories })) ?? []) as ClearedCategory[];
      const outcome = clearingMessage(entries);
      if (!live.current) return;
      setCacheMessage({ text: outcome.text, tone: outcome.failed ? "error" : "success" });
      setTicked(new Set());
      // Clearing deletes download tasks with their files: the resource state takes the launcher's new view.
      void resourceState?.reloadLocal();
      await loadStats();
    } catch (error) {
      if (!live.current) return;
      setCacheStatus("error");
      setCacheMessage({ text: failureMessage(error), tone: "error" });
    }
  };

  const toggle = (key: CacheKey) =>
    setTicked((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  return (
    <div className="settings-card storage-section">
      <div className="storage-folders">
        {settings === null ? (
          <p className="storage-folders__loading">{storageTexts.loadingSettings}</p>
        ) : (
          storageTexts.folders.map((row) => {
            const path = settings[row.key] ?? "";
            const free = freeBytes[row.key];
            return (
              <div className="folder-row" key={row.key} data-folder={row.key}>
                <div className="folder-row__head">
                  <span className="folder-row__label">{row.label}</span>
                  {free !== undefined ? <span className="chip">{storageTexts.available(formatSize(free))}</span> : null}
                  {row.key === "installDirectory" && installed.count > 0 ? (
                    <span className="chip chip--accent">{storageTexts.installed(installed.count, formatSize(installed.bytes))}</span>
                  ) : null}
                </div>
                <p className="folder-row__hint">{row.hint}</p>
                <p className="folder-row__path" data-hint={path}>
                  {path}
                </p>
                <div className="folder-row__buttons">
                  <button
                    type="button"
                    className="button button--quiet"
                    data-hint={storageTexts.openTooltip(row.label)}
                    disabled={opening === row.key}
                    onClick={() => void openFolder(row.key, row.label, path)}
                  >
                    {storageTexts.open}
                  </button>
                  <button
                    type="button"
                    className="button button--quiet"
                    aria-label={`${storageTexts.change}${row.label}`}
                    disabled={status !== "idle"}
                    onClick={() => void changeFolder(row.key)}
                  >
                    {storageTexts.change}
                  </button>
                  {row.key === "installDirectory" ? (
                    <button type="button" className="button button--primary" data-hint={storageTexts.manageTooltip} onClick={() => setDialogOpen(true)}>
                      {storageTexts.manage}
                    </button>
                  ) : null}
                </div>
              </div>
            );
          })
        )}
      </div>
      <MessageLine message={message} />
      <div className="cache-group">
        {storageTexts.caches.map((row) => (
          <label className="cache-row" key={row.key}>
            <input type="checkbox" checked={ticked.has(row.key)} onChange={() => toggle(row.key)} />
            <span className="cache-row__text">
              <span className="cache-row__label">{row.label}</span>
              <span className="cache-row__hint">{row.hint}</span>
            </span>
            <span className="cache-row__size">{stats ? formatSize(Number(stats[row.field]) || 0) : "—"}</span>
          </label>
        ))}
        <div className="cache-group__buttons">
          <button type="button" className="button button--quiet" disabled={cacheStatus === "loading" || cacheStatus === "clearing"} onClick={load}>
            {storageTexts.recount}
          </button>
          <button type="button" className="button button--danger" disabled={cacheStatus !== "idle" || tickedBytes <= 0} onClick={() => void clear()}>
            {cacheStatus === "clearing" ? storageTexts.clearing : storageTexts.clear(formatSize(tickedBytes))}
          </button>
        </div>
        <MessageLine message={cacheMessage} />
      </div>
      <StorageDialog open={dialogOpen} onClose={() => setDialogOpen(false)} onChanged={load} />
    </div>
  );
}
