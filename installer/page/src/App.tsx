// The installer page: a figure of three circles on a transparent window, five panels on it (exactly one
// shown), the close button, and the animation layer behind the panels.
import { useEffect, useSyncExternalStore, type KeyboardEvent } from "react";

import type { InstallerPage, Panel, PageState } from "./controller";
import { texts } from "./texts";

function panelClass(state: PageState, panel: Panel): string {
  return state.panel === panel ? "panel panel--active" : "panel";
}

function Figure() {
  return (
    <svg className="figure" viewBox="0 0 460 460" aria-hidden="true">
      <defs>
        <linearGradient id="figure-fill" x1="0" y1="0" x2="1" y2="0">
          <stop offset="0" stopColor="#a2c8ff" />
          <stop offset="1" stopColor="#0a3a99" />
        </linearGradient>
        <clipPath id="figure-clip" clipPathUnits="objectBoundingBox">
          <circle cx={85 / 460} cy={70 / 460} r={65 / 460} />
          <circle cx={375 / 460} cy={70 / 460} r={65 / 460} />
          <circle cx={0.5} cy={0.5} r={210 / 460} />
        </clipPath>
      </defs>
      <g fill="url(#figure-fill)">
        <circle cx="85" cy="70" r="65" />
        <circle cx="375" cy="70" r="65" />
        <circle cx="230" cy="230" r="210" />
      </g>
    </svg>
  );
}

function AnimationLayer({ state }: { state: PageState }) {
  const hidden = 100 - state.progress;
  return (
    <div id="tech-mask" className={state.animationVisible ? "tech tech--visible" : "tech"} aria-hidden="true">
      <div id="tech-bg" className="tech__grid" style={{ clipPath: `inset(${hidden}% 0 0 0)` }} />
      <div className="tech__streaks" />
      <div id="scan-line" className="tech__scan" style={{ top: `${hidden}%` }} />
    </div>
  );
}

export function App({ page }: { page: InstallerPage }) {
  const state = useSyncExternalStore(page.subscribe, page.getSnapshot);
  useEffect(() => {
    void page.start();
  }, [page]);

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") page.saveSettings();
    if (event.key === "Escape") page.cancelSettings();
  };

  return (
    <div className="stage">
      <Figure />
      <AnimationLayer state={state} />

      <section id="panel-home" className={panelClass(state, "home")} aria-hidden={state.panel !== "home"}>
        <div className="logo-card">
          <img src="/logo.svg" alt="" width={96} height={96} />
        </div>
        <h1 className="title">{texts.title}</h1>
        <p className="subtitle">{texts.subtitle}</p>
        <div className="actions">
          <button id="install-btn" className="pill pill--primary" disabled={!state.agreed} onClick={() => void page.install()}>
            {texts.installButton} <span aria-hidden="true">→</span>
          </button>
          <button id="gear-btn" className="round" title={texts.settingsTooltip} aria-label={texts.settingsTooltip} onClick={() => page.openSettings()}>
            <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
              <path
                fill="currentColor"
                d="M19.4 13a7.7 7.7 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.6 7.6 0 0 0-1.7-1L15 3h-4l-.4 2.9a7.6 7.6 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.7 7.7 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1a7.6 7.6 0 0 0 1.7 1L11 21h4l.4-2.9a7.6 7.6 0 0 0 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"
              />
            </svg>
          </button>
        </div>
        <label className="agree">
          <input id="agree" type="checkbox" checked={state.agreed} onChange={(event) => page.setAgreed(event.target.checked)} />
          <span>
            {texts.agreePrefix}
            <b>{texts.agreeTerms}</b>
            {texts.agreeAnd}
            <b>{texts.agreePrivacy}</b>
          </span>
        </label>
      </section>

      <section id="panel-settings" className={panelClass(state, "settings")} aria-hidden={state.panel !== "settings"}>
        <h2 className="heading">{texts.settingsHeading}</h2>
        <label className="field-label" htmlFor="path-input">
          {texts.pathLabel}
        </label>
        <div className="field-row">
          <input id="path-input" readOnly value={state.fieldText} onClick={() => void page.browse()} onKeyDown={onFieldKey} />
          <button id="browse-btn" className="pill" onClick={() => void page.browse()}>
            {texts.browse}
          </button>
        </div>
        <p id="path-error" className="error" role="alert">
          {state.pathError}
        </p>
        <div className="actions">
          <button id="settings-cancel" className="pill pill--ghost" onClick={() => page.cancelSettings()}>
            {texts.cancel}
          </button>
          <button id="settings-save" className="pill pill--primary" onClick={() => page.saveSettings()}>
            {texts.save}
          </button>
        </div>
      </section>

      <section id="panel-progress" className={panelClass(state, "progress")} aria-hidden={state.panel !== "progress"}>
        <div id="status-text" className="status">
          {state.statusText}
        </div>
        <p className="tip">{texts.progressTip}</p>
        <div id="terminal-logs" className={state.logsVisible ? "logs" : "logs logs--hidden"}>
          {state.logs.map((line, index) => (
            <div key={`${index}:${line}`}>{line}</div>
          ))}
        </div>
      </section>

      <section id="panel-done" className={panelClass(state, "done")} aria-hidden={state.panel !== "done"}>
        <div className="badge">{texts.check}</div>
        <p className="done-text">{texts.done}</p>
        <button id="launch-btn" className="pill pill--primary" onClick={() => void page.launch()}>
          {texts.launchIn(state.countdown ?? 3)}
        </button>
      </section>

      <section id="panel-fail" className={panelClass(state, "fail")} aria-hidden={state.panel !== "fail"}>
        <p id="fail-text" className="fail-text">
          {state.failText}
        </p>
        <button id="retry-btn" className="pill pill--primary" onClick={() => void page.install()}>
          {texts.retry}
        </button>
      </section>

      <button id="close-btn" className="close" aria-label={texts.close} disabled={state.installing} onClick={() => page.close()}>
        {texts.close}
      </button>
    </div>
  );
}
