// The workspace's sidebar: brand, the four main pages with their shortcuts, the downloads badge and the
// user card with its menu. Collapsed to a rail until the user pins it open; pointing at the rail opens
// it for as long as the pointer stays.
import "./Sidebar.css";

import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { onPageEvent } from "../events";
import { navigate, pageLink, type RouteId } from "../router";
import { productName, sidebarItems, sidebarTexts } from "../texts";
import { BrandLogo } from "./BrandLogo";

export interface SidebarUser {
  displayName: string;
  /** The profile's department, else the account name. */
  detail: string;
}

interface SidebarProps {
  activeId: RouteId;
  /** The signed-in user's download tasks (the resource state's): another user's never count. */
  tasks: readonly { state: string }[];
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  user: SidebarUser | null;
  signingOut: boolean;
  onSignOut: () => void;
}

/** The sidebar item a route marks: resource pages belong to the catalog. */
export function sidebarItemOf(id: RouteId): string {
  return id === "resource" ? "catalog" : id;
}

const activeStates = new Set(["downloading", "queued", "paused"]);

export function Sidebar({ activeId, tasks, collapsed, onCollapsedChange, user, signingOut, onSignOut }: SidebarProps) {
  const [hovered, setHovered] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  // Each arrival restarts the bounce: the count keys the icon, the flag holds the class for 500 ms.
  const [bounces, setBounces] = useState(0);
  const [bouncing, setBouncing] = useState(false);
  const activeCount = tasks.filter((task) => activeStates.has(task.state)).length;
  const pausedCount = tasks.filter((task) => task.state === "paused").length;
  const downloading = tasks.some((task) => task.state === "downloading");
  const open = !collapsed || hovered || menuOpen;
  const marked = sidebarItemOf(activeId);
  const markedIndex = sidebarItems.findIndex((item) => item.id === marked);

  useEffect(() => {
    const stop = onPageEvent("downloads-absorbed", () => {
      setBounces((n) => n + 1);
      setBouncing(true);
    });
    return stop;
  }, []);

  useEffect(() => {
    if (!bouncing) return;
    const timer = setTimeout(() => setBouncing(false), 500);
    return () => clearTimeout(timer);
  }, [bouncing, bounces]);

  const pin = () => {
    if (collapsed) onCollapsedChange(false);
  };
  const pinByKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      pin();
    }
  };

  const className = ["sidebar", open ? "sidebar--open" : "sidebar--rail", collapsed ? "sidebar--collapsed" : ""]
    .filter(Boolean)
    .join(" ");

  return (
    <aside className={className} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      <div
        className="sidebar__brand"
        role={collapsed ? "button" : undefined}
        tabIndex={collapsed ? 0 : undefined}
        aria-label={collapsed ? sidebarTexts.pin : undefined}
        data-hint={collapsed ? sidebarTexts.pin : undefined}
        onClick={pin}
        onKeyDown={collapsed ? pinByKey : undefined}
      >
        <BrandLogo />
        <span className="sidebar__name">{productName}</span>
      </div>
      <nav className="sidebar__nav" aria-label={sidebarTexts.navigation}>
        {markedIndex >= 0 ? (
          <span
            className="sidebar__highlight"
            aria-hidden="true"
            style={{ transform: `translateY(calc(${markedIndex} * (var(--item-height) + var(--item-gap))))` }}
          />
        ) : null}
        {sidebarItems.map((item) => {
          const isDownloads = item.id === "downloads";
          const badge = isDownloads && activeCount > 0 ? (activeCount > 99 ? "99+" : String(activeCount)) : null;
          const label = `${item.name}（Ctrl+${item.key}）`;
          const tooltip = isDownloads && badge && !open ? sidebarTexts.downloadsTooltip(activeCount - pausedCount, pausedCount) : label;
          const itemClass = [
            "sidebar__item",
            marked === item.id ? "sidebar__item--active" : "",
            isDownloads && downloading ? "sidebar__item--pulsing" : "",
            isDownloads && bouncing ? "sidebar__item--bounce" : "",
          ]
            .filter(Boolean)
            .join(" ");
          return (
            <button
              key={item.id}
              type="button"
              className={itemClass}
              aria-label={label}
              aria-current={marked === item.id ? "page" : undefined}
              data-hint={tooltip}
              onClick={() => navigate(pageLink(item.id))}
            >
              <span className="sidebar__icon" aria-hidden="true" key={isDownloads ? bounces : undefined}>
                <ItemIcon id={item.id} />
              </span>
              <span className="sidebar__label">{item.name}</span>
              {badge ? (
                <span className="sidebar__badge" aria-label={sidebarTexts.taskCount(activeCount)}>
                  {badge}
                </span>
              ) : null}
            </button>
          );
        })}
      </nav>
      <button
        type="button"
        className="sidebar__collapse"
        aria-label={collapsed ? sidebarTexts.expand : sidebarTexts.collapse}
        data-hint={collapsed ? sidebarTexts.expand : sidebarTexts.collapse}
        onClick={() => onCollapsedChange(!collapsed)}
      >
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d={collapsed ? "M6 3.5l4.5 4.5L6 12.5" : "M10 3.5L5.5 8l4.5 4.5"} />
        </svg>
      </button>
      {user ? (
        <UserCard user={user} open={menuOpen} onOpenChange={setMenuOpen} signingOut={signingOut} onSignOut={onSignOut} />
      ) : null}
    </aside>
  );
}

interface UserCardProps {
  user: SidebarUser;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  signingOut: boolean;
  onSignOut: () => void;
}

function UserCard({ user, open, onOpenChange, signingOut, onSignOut }: UserCardProps) {
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!card.current?.contains(event.target as Node)) onOpenChange(false);
    };
    const escape = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") onOpenChange(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [open, onOpenChange]);

  return (
    <div className="sidebar__user" ref={card}>
      {open ? (
        <div className="user-menu" role="menu" aria-label={sidebarTexts.userMenu}>
          <button
            type="button"
            role="menuitem"
            className="user-menu__item"
            onClick={() => {
              onOpenChange(false);
              navigate(pageLink("settings"));
            }}
          >
            <span>{sidebarTexts.settings}</span>
            <kbd>{sidebarTexts.settingsHint}</kbd>
          </button>
          <button
            type="button"
            role="menuitem"
            className="user-menu__item user-menu__item--danger"
            disabled={signingOut}
            onClick={() => {
              onOpenChange(false);
              onSignOut();
            }}
          >
            {sidebarTexts.signOut}
          </button>
        </div>
      ) : null}
      <button
        type="button"
        className="sidebar__user-card"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <span className="sidebar__avatar" aria-hidden="true">
          {[...user.displayName][0] ?? ""}
        </span>
        <span className="sidebar__user-text">
          <span className="sidebar__user-name">{user.displayName}</span>
          <span className="sidebar__user-detail">{user.detail}</span>
        </span>
      </button>
    </div>
  );
}

function ItemIcon({ id }: { id: string }) {
  const paths: Record<string, string> = {
    home: "M3 8.5L10 3l7 5.5V17h-4.5v-5h-5v5H3z",
    catalog: "M3.5 3.5h5v5h-5zM11.5 3.5h5v5h-5zM3.5 11.5h5v5h-5zM11.5 11.5h5v5h-5z",
    downloads: "M10 3v9.5M6 9l4 4 4-4M4 16.5h12",
    settings: "M10 7a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM10 2.5v2M10 15.5v2M2.5 10h2M15.5 10h2M4.7 4.7l1.4 1.4M13.9 13.9l1.4 1.4M4.7 15.3l1.4-1.4M13.9 6.1l1.4-1.4",
  };
  return (
    <svg viewBox="0 0 20 20" width="18" height="18">
      <path d={paths[id] ?? ""} />
    </svg>
  );
}
