// The workspace's routes: one row per page with the hash pattern it answers to, its title and the
// component that shows it. Parsing the hash is the router's (router.ts).
import type { ComponentType } from "react";

import { AnnouncementsPage } from "./announcements/AnnouncementsPage";
import { CatalogPage } from "./pages/catalog/CatalogPage";
import { DetailPage } from "./pages/detail/DetailPage";
import { DownloadsPage } from "./pages/downloads/DownloadsPage";
import { HomePage } from "./pages/home/HomePage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import type { Route, RouteId } from "./router";
import { pageTitles } from "./texts";

export interface PageProps<R extends Route = Route> {
  route: R;
}

export interface RouteEntry {
  id: RouteId;
  /** The hash pattern, for readers; aliases rewrite to it. */
  pattern: string;
  title: string;
  component: ComponentType<PageProps>;
  /** How the page is hosted: kept mounted from the start, mounted on first show and kept, or only while shown. */
  hosting: "always" | "once-shown" | "while-shown";
}

export const routeTable: Readonly<Record<RouteId, RouteEntry>> = {
  home: { id: "home", pattern: "home", title: pageTitles.home, component: HomePage, hosting: "always" },
  catalog: {
    id: "catalog",
    pattern: "catalog?query=<text> (alias: library)",
    title: pageTitles.catalog,
    component: CatalogPage,
    hosting: "once-shown",
  },
  downloads: {
    id: "downloads",
    pattern: "downloads",
    title: pageTitles.downloads,
    component: DownloadsPage,
    hosting: "while-shown",
  },
  announcements: {
    id: "announcements",
    pattern: "announcements",
    title: pageTitles.announcements,
    component: AnnouncementsPage,
    hosting: "while-shown",
  },
  settings: {
    id: "settings",
    pattern: "settings (alias: about)",
    title: pageTitles.settings,
    component: SettingsPage,
    hosting: "while-shown",
  },
  resource: {
    id: "resource",
    pattern: "resource/<id>[/videos|manuals|operations]?item=<id>&tab=operations|materials",
    title: pageTitles.resource,
    component: DetailPage,
    hosting: "while-shown",
  },
};
