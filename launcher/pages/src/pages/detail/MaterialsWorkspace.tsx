// The materials workspace: a list of one type of material, each brought into the local cache only when
// asked for, and a viewer that plays a video from the launcher's loopback address or shows a manual in a
// frame from the media scheme.
import { useCallback, useEffect, useRef, useState } from "react";

import { insideLauncher, invoke, mediaAddress } from "../../bridge";
import type { DownloadTaskView } from "../../events";
import type { Actor } from "../../flows/actor";
import { taskPercent } from "../../flows/releasePlan";
import { formatSize } from "../../format";
import type { ReleaseResource } from "../../platform/checks";
import { detailTexts as texts } from "../../texts";
import {
  addressAnswers,
  fetchMaterial,
  materialsOf,
  materialWord,
  taskOfMaterial,
  TokenError,
  tokenOf,
  type MaterialList,
  type MaterialType,
} from "./materials";

interface MaterialsWorkspaceProps {
  actor: Actor | null;
  gameId: string;
  type: MaterialType;
  list: MaterialList | null;
  downloads: readonly DownloadTaskView[];
  itemId: string | null;
  onSelect: (resourceId: string) => void;
}

export function MaterialsWorkspace({ actor, gameId, type, list, downloads, itemId, onSelect }: MaterialsWorkspaceProps) {
  const materials = materialsOf(list, type);
  const [chosen, setChosen] = useState<string | null>(null);
  const [addresses, setAddresses] = useState<Record<string, string>>({});
  const [posters, setPosters] = useState<Record<string, string>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const [asked, setAsked] = useState<Set<string>>(new Set());
  const [listCollapsed, setListCollapsed] = useState(false);
  const pending = useRef(new Set<string>());
  const selectedId = chosen ?? (materials.some((m) => m.resourceId === itemId) ? itemId : null) ?? materials[0]?.resourceId ?? null;
  const selected = materials.find((m) => m.resourceId === selectedId);
  const isVideo = type === "video";
  const failedText = isVideo ? texts.videoFailed : texts.manualFailed;
  const taskOf = useCallback((id: string) => (list ? taskOfMaterial(downloads, gameId, list, id) : undefined), [downloads, gameId, list]);

  const setError = (id: string, text: string) => setErrors((e) => ({ ...e, [id]: text }));

  // A manual's address is shown only once it answers; a poster's goes under its video.
  const takeAddress = useCallback(
    async (id: string, address: string, poster: boolean, forVideo: string) => {
      if (!poster && !isVideo && !(await addressAnswers(address))) {
        setErrors((e) => ({ ...e, [id]: texts.manualShowFailed }));
        return;
      }
      (poster ? setPosters : setAddresses)((a) => ({ ...a, [forVideo]: address }));
    },
    [isVideo],
  );

  const resolveAddress = useCallback(
    async (id: string, poster: boolean, forVideo: string) => {
      if (!actor || !list || pending.current.has(id)) return;
      pending.current.add(id);
      try {
        const token = await tokenOf(actor, gameId, list, id);
        const address = mediaAddress(token, poster || !isVideo ? "fetch" : "stream");
        if (address) await takeAddress(id, address, poster, forVideo);
      } catch {
        if (!poster) setError(id, isVideo ? texts.videoVerifyFailed : texts.manualVerifyFailed);
      } finally {
        pending.current.delete(id);
      }
    },
    [actor, gameId, isVideo, list, takeAddress],
  );

  const fetchOne = async (material: ReleaseResource, force: boolean, poster = false, forVideo = material.resourceId) => {
    if (!actor || !list) return;
    const task = taskOf(material.resourceId);
    const token = await fetchMaterial(actor, gameId, list, material, task, force);
    if (token) {
      const address = mediaAddress(token, poster || !isVideo ? "fetch" : "stream");
      if (address) await takeAddress(material.resourceId, address, poster, forVideo);
    }
  };

  const press = async () => {
    if (!selected || busy || !list) return;
    const id = selected.resourceId;
    setAsked((set) => new Set(set).add(id));
    if (!insideLauncher()) {
      setError(id, texts.outsideShell);
      return;
    }
    const task = taskOf(id);
    const force = Boolean(errors[id]) && task?.state === "completed";
    setBusy(id);
    setError(id, "");
    setAddresses((a) => {
      const { [id]: _dropped, ...rest } = a;
      return rest;
    });
    try {
      await fetchOne(selected, force);
      const poster = selected.posterResourceId ? list.resources.find((r) => r.resourceId === selected.posterResourceId) : undefined;
      if (isVideo && poster && taskOf(poster.resourceId)?.state !== "completed") await fetchOne(poster, false, true, id).catch(() => {});
    } catch (reason) {
      setError(id, reason instanceof TokenError ? (isVideo ? texts.videoVerifyFailed : texts.manualVerifyFailed) : failedText);
    }
    setBusy(null);
  };

  // An asked-for material (and its poster) gets its address as soon as its download completes.
  useEffect(() => {
    if (!list) return;
    for (const id of asked) {
      const material = materials.find((m) => m.resourceId === id);
      if (!material) continue;
      if (taskOf(id)?.state === "completed" && !addresses[id] && !errors[id] && busy !== id) void resolveAddress(id, false, id);
      const poster = material.posterResourceId;
      if (isVideo && poster && taskOf(poster)?.state === "completed" && !posters[id]) void resolveAddress(poster, true, id);
    }
  }, [asked, downloads, addresses, posters, errors, busy, list, materials, isVideo, resolveAddress, taskOf]);

  if (materials.length === 0) {
    return (
      <div className="detail-materials__empty">
        <strong>{isVideo ? texts.noVideos : texts.noManuals}</strong>
        <p>{isVideo ? texts.noVideosText : texts.noManualsText}</p>
      </div>
    );
  }

  const task = selected ? taskOf(selected.resourceId) : undefined;
  const address = selected ? addresses[selected.resourceId] : undefined;
  const error = selected ? (errors[selected.resourceId] ?? "") : "";
  const under = task?.state === "queued" || task?.state === "downloading";
  const broken = task?.state === "failed" || task?.state === "cancelled";
  const label = error
    ? texts.redownload
    : broken
      ? texts.retryDownload
      : address
        ? isVideo
          ? texts.replay
          : texts.reread
        : isVideo
          ? texts.playVideo
          : texts.readManual;

  return (
    <div className={`detail-materials${listCollapsed ? " detail-materials--collapsed" : ""}`}>
      <aside className="detail-materials__list">
        <button type="button" className="button button--quiet" onClick={() => setListCollapsed((c) => !c)}>
          {listCollapsed ? texts.expandList : texts.collapseList}
        </button>
        {listCollapsed
          ? null
          : materials.map((m) => {
              const t = taskOf(m.resourceId);
              const word = materialWord(errors[m.resourceId] ?? "", busy === m.resourceId, t, addresses[m.resourceId]);
              return (
                <button
                  key={m.resourceId}
                  type="button"
                  className={`detail-materials__entry${m.resourceId === selectedId ? " detail-materials__entry--selected" : ""}`}
                  aria-current={m.resourceId === selectedId}
                  onClick={() => {
                    setChosen(m.resourceId);
                    onSelect(m.resourceId);
                  }}
                >
                  <strong>{m.title ?? m.resourceId}</strong>
                  <span>{formatSize(m.size)}</span>
                  <span className={`detail-materials__word detail-materials__word--${word}`}>{texts.words[word]}</span>
                  {word === "downloading" ? (
                    <span className="downloads-bar">
                      <span className="downloads-bar__fill" style={{ width: `${taskPercent(t)}%` }} />
                    </span>
                  ) : null}
                </button>
              );
            })}
      </aside>
      <div className="detail-materials__viewer">
        {under ? (
          <div className="detail-materials__progress">
            <strong>{texts.caching}</strong>
            <div className="downloads-bar" role="progressbar" aria-label={texts.progressLabel} aria-valuenow={taskPercent(task)}>
              <div className="downloads-bar__fill" style={{ width: `${taskPercent(task)}%` }} />
            </div>
            <span>{taskPercent(task)}%</span>
          </div>
        ) : address ? (
          isVideo ? (
            <video
              className="detail-materials__video"
              src={address}
              controls
              autoPlay
              poster={selected ? posters[selected.resourceId] : undefined}
              onError={() => selected && setError(selected.resourceId, texts.videoPlayFailed)}
            />
          ) : (
            <iframe
              className="detail-materials__frame"
              src={address}
              title={selected?.title ?? selected?.resourceId ?? ""}
              onError={() => selected && setError(selected.resourceId, texts.manualShowFailed)}
            />
          )
        ) : (
          <div className="detail-materials__placeholder">
            <strong>{error || broken ? texts.unavailable : isVideo ? texts.readyToPlay : texts.readyToRead}</strong>
            <p>{error || (broken ? failedText : isVideo ? texts.videoHint : texts.manualHint)}</p>
          </div>
        )}
        {/* Over a shown video or manual, the placeholder that carries the error is not there. */}
        {address && error ? (
          <p className="detail-materials__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="detail-materials__actions">
          <button type="button" className="button button--primary" disabled={!selected || busy !== null || under} onClick={() => void press()}>
            {label}
          </button>
          {!isVideo && task?.state === "completed" && actor && list && selected ? (
            <button
              type="button"
              className="button button--quiet"
              onClick={() =>
                invoke("open_cached_manual", {
                  userId: actor.userId,
                  gameId,
                  releaseId: list.releaseId,
                  resourceId: selected.resourceId,
                  scope: list.scope,
                }).catch(() => setError(selected.resourceId, texts.readerFailed))
              }
            >
              {texts.openInReader}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
