// The settings page: a searchable list of six sections on the left, the chosen section on the right.
// Each section loads its own data whenever it is shown.
import "./SettingsPage.css";

import { useState } from "react";

import { settingsTexts } from "../../texts";
import { AboutSection } from "./AboutSection";
import { DisplaySection } from "./DisplaySection";
import { ProfileSection } from "./ProfileSection";
import { RuntimeSection } from "./RuntimeSection";
import { matchingSections, selectionAfterSearch, type SectionKey } from "./settingsLogic";
import { StorageSection } from "./storage/StorageSection";
import { SyncSection } from "./SyncSection";

export function SettingsPage() {
  const [selected, setSelected] = useState<SectionKey>("profile");
  const [search, setSearch] = useState("");
  const [restartBanner, setRestartBanner] = useState(false);
  const matches = matchingSections(search);
  const shownKey = selectionAfterSearch(selected, matches);
  if (shownKey !== selected) setSelected(shownKey);
  const section = matches.find((entry) => entry.key === shownKey) ?? matchingSections("").find((entry) => entry.key === shownKey)!;

  return (
    <section className="settings-page" aria-label={section.title}>
      {restartBanner ? (
        <div className="restart-banner" role="status">
          <div>
            <p className="restart-banner__title">{settingsTexts.restartTitle}</p>
            <p className="restart-banner__detail">{settingsTexts.restartDetail}</p>
          </div>
          <button type="button" className="button button--quiet" onClick={() => setRestartBanner(false)}>
            {settingsTexts.restartLater}
          </button>
          <button type="button" className="button button--primary" onClick={() => window.location.reload()}>
            {settingsTexts.restartNow}
          </button>
        </div>
      ) : null}
      <div className="settings-page__body">
        <nav className="settings-nav" aria-label={settingsTexts.sections}>
          <div className="settings-search">
            <input
              type="search"
              className="settings-input"
              placeholder={settingsTexts.searchPlaceholder}
              aria-label={settingsTexts.searchPlaceholder}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
            {search !== "" ? (
              <button type="button" className="icon-button" aria-label={settingsTexts.clearSearch} data-hint={settingsTexts.clearSearch} onClick={() => setSearch("")}>
                <svg viewBox="0 0 12 12" width="10" height="10" aria-hidden="true">
                  <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
                </svg>
              </button>
            ) : null}
          </div>
          {matches.length === 0 ? (
            <p className="settings-nav__empty">{settingsTexts.noMatch}</p>
          ) : (
            <ul className="settings-nav__list">
              {matches.map((entry) => (
                <li key={entry.key}>
                  <button
                    type="button"
                    className={entry.key === shownKey ? "settings-nav__item settings-nav__item--on" : "settings-nav__item"}
                    aria-current={entry.key === shownKey ? "page" : undefined}
                    onClick={() => setSelected(entry.key)}
                  >
                    {entry.label}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        <div className="settings-detail">
          <header className="settings-detail__head">
            <h2 className="settings-detail__title">{section.title}</h2>
            <p className="settings-detail__description">{section.description}</p>
          </header>
          <SectionContent key={shownKey} which={shownKey} onLanguageChanged={() => setRestartBanner(true)} />
        </div>
      </div>
    </section>
  );
}

function SectionContent({ which, onLanguageChanged }: { which: SectionKey; onLanguageChanged: () => void }) {
  switch (which) {
    case "profile":
      return <ProfileSection />;
    case "display":
      return <DisplaySection />;
    case "storage":
      return <StorageSection />;
    case "runtime":
      return <RuntimeSection onLanguageChanged={onLanguageChanged} />;
    case "sync":
      return <SyncSection />;
    case "about":
      return <AboutSection />;
  }
}
