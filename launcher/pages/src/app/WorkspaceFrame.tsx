// The workspace frame: sidebar, title bar and the page area routed by the hash, with the workspace's
// shortcuts, its command palette and its close flow.
import "./WorkspaceFrame.css";

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from "react";

import { AnnouncementBell } from "../announcements/AnnouncementBell";
import { invoke, listen, trayAvailable } from "../bridge";
import { showToast } from "../events";
import { ContinuationDriver } from "../flows/ContinuationDriver";
import { CommandPalette } from "../overlays/CommandPalette";
import type { PaletteEntry } from "../overlays/palette";
import { routeTable, type RouteEntry } from "../routes";
import { navigate, pageLink, registerPageArea, resourceLink, takePendingScroll, useRoute, type Route } from "../router";
import {
  appStore,
  closeActionStore,
  readCloseAction,
  readWindowMode,
  saveCloseAction,
  setCloseAction,
  updateApp,
} from "../state/app";
import { catalogGamesStore } from "../state/catalog";
import { statusChip } from "../resources/resourceState";
import { useResources } from "../resources/useResourceState";
import { loadSnapshot, processesStore } from "../state/launcherState";
import type { Session } from "../state/session";
import { useSessionClient } from "../state/sessionClient";
import { useStore } from "../state/store";
import { readLocal, storageKeys, writeLocal } from "../storage";
import { toggleTheme } from "../appearance";
import { UpdateReminder } from "../update/UpdateReminder";
import { closeTexts, paletteTexts, palettePages, titleBarTexts } from "../texts";
import { CloseDialog, type CloseChoice } from "./CloseDialog";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { windowButtons } from "./windowCommands";
import { useWorkspaceShortcuts } from "./shortcuts";
import { useProfile } from "./useProfile";

export interface WorkspaceFrameProps {
  session: Session | null;
  windowError: string;
  onSignOut: () => void;
  /** The title bar's close button: the same flow as the launcher's close request. */
  onCloseRequest: () => void;
  /** Where the frame puts its close flow for the app root's close request. */
  closeFlow: MutableRefObject<(() => void) | null>;
}

const activeStates = new Set(["downloading", "queued", "paused"]);
const noTasks: readonly { state: string }[] = [];

/** Tasks that a closing launcher would interrupt. */
function activeDownloadCount(tasks: readonly { state: string }[]): number {
  return tasks.filter((task) => activeStates.has(task.state)).length;
}

export function WorkspaceFrame({ session, windowError, onSignOut, onCloseRequest, closeFlow }: WorkspaceFrameProps) {
  const route = useRoute();
  const { windowMode, authStatus } = useStore(appStore);
  const [collapsed, setCollapsed] = useState(() => readLocal(storageKeys.sidebarCollapsed) !== "false");
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [closeDialogOpen, setCloseDialogOpen] = useState(false);
  const [initialChoice, setInitialChoice] = useState<CloseChoice>("tray");
  // The signed-in user's tasks only: another user's downloads may still run and report.
  const resources = useResources();
  const downloads = resources?.local.downloads ?? noTasks;
  const byGameId = resources?.byGameId;
  const latestDownloads = useRef(downloads);
  latestDownloads.current = downloads;
  const processes = useStore(processesStore);
  const games = useStore(catalogGamesStore);
  const activeDownloads = activeDownloadCount(downloads);
  const { client } = useSessionClient();
  const running = processes.runningGameIds.length > 0;

  const changeCollapsed = useCallback((next: boolean) => {
    setCollapsed(next);
    writeLocal(storageKeys.sidebarCollapsed, String(next));
  }, []);

  useWorkspaceShortcuts({
    toggleSidebar: () => changeCollapsed(!collapsed),
    togglePalette: () => setPaletteOpen((open) => !open),
    paletteOpen: () => paletteOpen,
  });

  // The close action of the device settings, "prompt" until (or unless) they answer.
  useEffect(() => {
    let live = true;
    setCloseAction("prompt");
    void readCloseAction().then((action) => {
      if (live && action) setCloseAction(action);
    });
    return () => {
      live = false;
    };
  }, []);

  // The window's mode, at entry and after every resize.
  useEffect(() => {
    let live = true;
    let latest = 0;
    const refresh = () => {
      const read = ++latest;
      void readWindowMode().then((mode) => {
        if (live && read === latest) updateApp({ windowMode: mode, fullscreen: mode === "fullscreen" });
      });
    };
    refresh();
    const stop = listen("window-resized", refresh);
    return () => {
      live = false;
      stop();
    };
  }, []);

  // Without a tray the window is only asked to minimize, which a window manager may grant or (where there
  // is none) ignore: the notice waits until the launcher reports the window minimized.
  const awaitingMinimized = useRef<(() => void) | null>(null);
  useEffect(() => () => awaitingMinimized.current?.(), []);
  const hideToTray = useCallback(() => {
    awaitingMinimized.current?.();
    awaitingMinimized.current = null;
    if (trayAvailable()) {
      invoke("hide_to_tray")
        .then(() => showToast(closeTexts.hiddenToTray, "info"))
        .catch(() => {});
      return;
    }
    const stop = listen("window-minimized", (state) => {
      if (!state?.minimized) return;
      stop();
      awaitingMinimized.current = null;
      showToast(closeTexts.minimized, "info");
    });
    awaitingMinimized.current = stop;
    invoke("hide_to_tray").catch(() => {
      stop();
      awaitingMinimized.current = null;
    });
  }, []);

  useEffect(() => {
    closeFlow.current = () => {
      const action = closeActionStore.get();
      const busy = activeDownloadCount(latestDownloads.current) > 0 || processesStore.get().runningGameIds.length > 0;
      if (action === "tray") hideToTray();
      else if (action === "exit" && !busy) windowButtons.close();
      else {
        setInitialChoice(action === "exit" ? "exit" : "tray");
        setCloseDialogOpen(true);
      }
    };
    return () => {
      closeFlow.current = null;
    };
  }, [closeFlow, hideToTray]);

  const confirmClose = async (choice: CloseChoice, remember: boolean) => {
    setCloseDialogOpen(false);
    if (remember) {
      setCloseAction(choice);
      // Saved before the window goes: a launcher that ends first never writes the choice.
      await saveCloseAction(choice);
    }
    if (choice === "tray") hideToTray();
    else windowButtons.close();
  };

  const sync = () => {
    const userId = session?.user.id ?? "";
    invoke("get_local_resource_snapshot", { userId })
      .then((snapshot) => {
        loadSnapshot(snapshot ?? { downloads: [], installations: [], launches: [], runningGameIds: [] });
        showToast(titleBarTexts.statusSynced, "success");
      })
      .catch(() => {});
  };

  const paletteEntries = useMemo<PaletteEntry[]>(
    () => [
      ...games.map((game) => ({
        kind: "resource" as const,
        id: game.gameId,
        name: game.displayName,
        subtitle: [game.industry, game.major].filter(Boolean).join(" · ") || paletteTexts.resourceSubtitle,
        chip: statusChip(game, byGameId?.[game.gameId]),
        run: () => navigate(resourceLink(game.gameId)),
      })),
      ...palettePages.map((page) => ({
        kind: "page" as const,
        id: page.id,
        name: page.name,
        subtitle: paletteTexts.pageSubtitle,
        run: () => navigate(pageLink(page.id)),
      })),
      {
        kind: "action",
        id: "toggle-theme",
        name: paletteTexts.toggleTheme,
        subtitle: paletteTexts.toggleThemeSubtitle,
        run: () => toggleTheme(),
      },
      {
        kind: "action",
        id: "open-downloads",
        name: paletteTexts.openDownloads,
        subtitle: paletteTexts.actionSubtitle,
        run: () => navigate(pageLink("downloads")),
      },
      {
        kind: "action",
        id: "open-settings",
        name: paletteTexts.openSettings,
        subtitle: paletteTexts.actionSubtitle,
        run: () => navigate(pageLink("settings")),
      },
    ],
    [games, byGameId],
  );

  // The profile's name and department once it has arrived, the session's before.
  const profile = useProfile(session);
  const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);
  const user = session
    ? {
        displayName: text(profile?.displayName) ?? session.user.displayName,
        detail: text(profile?.department) ?? session.user.accountName,
      }
    : null;

  return (
    <div className={`workspace${authStatus === "logging-out" ? " workspace--leaving" : ""}`}>
      <Sidebar
        activeId={route.id}
        tasks={downloads}
        collapsed={collapsed}
        onCollapsedChange={changeCollapsed}
        user={user}
        signingOut={authStatus === "logging-out"}
        onSignOut={onSignOut}
      />
      <div className="workspace__column">
        <TitleBar
          title={routeTable[route.id].title}
          windowMode={windowMode}
          onSearch={() => setPaletteOpen(true)}
          onSync={sync}
          onClose={onCloseRequest}
          bell={<AnnouncementBell client={client} />}
        />
        <UpdateReminder mode="workspace" session={session} />
        {windowError ? (
          <p className="window-error window-error--banner" role="alert">
            {windowError}
          </p>
        ) : null}
        <PageArea route={route} />
      </div>
      <ContinuationDriver />
      <CommandPalette open={paletteOpen} entries={paletteEntries} onClose={() => setPaletteOpen(false)} />
      <CloseDialog
        open={closeDialogOpen}
        initialChoice={initialChoice}
        activeDownloads={activeDownloads}
        applicationRunning={running}
        onCancel={() => setCloseDialogOpen(false)}
        onConfirm={(choice, remember) => void confirmClose(choice, remember)}
      />
    </div>
  );
}

// Hosts the pages: home is always mounted, the catalog from its first showing on, the others only while
// shown. Hidden pages keep their state.
function PageArea({ route }: { route: Route }) {
  const area = useRef<HTMLElement>(null);
  const [catalogMounted, setCatalogMounted] = useState(route.id === "catalog");
  if (route.id === "catalog" && !catalogMounted) setCatalogMounted(true);

  useEffect(() => registerPageArea(() => area.current), []);

  // Every page shares this scroll area: another page opens at its top, unless it is the page a resource
  // was opened from, which gets its offset back. A new search of the same page keeps the offset.
  const page = route.id === "resource" ? `resource:${route.resourceId}` : route.id;
  useLayoutEffect(() => {
    const offset = takePendingScroll();
    if (area.current) area.current.scrollTop = offset ?? 0;
  }, [page]);

  const hosted: RouteEntry[] = [routeTable.home];
  if (catalogMounted) hosted.push(routeTable.catalog);
  const shown = routeTable[route.id];
  if (shown.hosting === "while-shown") hosted.push(shown);

  return (
    <main className="page-area" ref={area}>
      {hosted.map((entry) => {
        const Page = entry.component;
        const visible = entry.id === route.id;
        const key = entry.id === "resource" && route.id === "resource" ? `resource:${route.resourceId}` : entry.id;
        return (
          <div key={key} className="page-area__page" hidden={!visible}>
            <Page route={route} />
          </div>
        );
      })}
    </main>
  );
}
