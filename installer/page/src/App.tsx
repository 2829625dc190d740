// The installer page: a figure of three circles on a transparent window, five panels on it (exactly one
// shown), the close button, and the animation layer behind the panels.
import { useEffect, useRef, useSyncExternalStore, type KeyboardEvent } from "react";

import type { InstallerPage, Panel, PageState } from "./controller";
import { texts } from "./texts";

// A hidden panel is inert: its controls take neither clicks nor keyboard focus.
function panelProps(state: PageState, panel: Panel) {
  const active = state.panel === panel;
  return { id: `panel-${panel}`, className: active ? "panel panel--active" : "panel", "aria-hidden": !active, inert: !active };
}

// Where the keyboard goes when a panel opens: back to the settings button from the settings, else the new
// panel's first control.
function focusTarget(left: Panel, shown: Panel): HTMLElement | null {
  if (left === "settings" && shown === "home") return document.getElementById("gear-btn");
  return document.querySelector<HTMLElement>(`#panel-${shown} :is(button, input):not(:disabled)`);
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

  // Escape anywhere cancels the settings panel, as its cancel button does.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape" && page.state.panel === "settings") page.cancelSettings();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [page]);

  // Focus in a panel that closes would fall to the page itself; it follows to the panel that opens.
  const shownPanel = useRef(state.panel);
  useEffect(() => {
    const left = shownPanel.current;
    shownPanel.current = state.panel;
    if (left === state.panel) return;
    const focused = document.activeElement;
    if (focused !== document.body && !document.getElementById(`panel-${left}`)?.contains(focused)) return;
    focusTarget(left, state.panel)?.focus();
  }, [state.panel]);

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") page.saveSettings();
  };

  return (
    <div className="stage">
      <Figure />
      <AnimationLayer state={state} />

      <section {...panelProps(state, "home")}>
        <div className="logo-card">
          <img src="/logo.svg" alt="" width={96} height={96} />
        </div>
        <h1 className="title">{texts.title}</h1>
        <p className="subtitle">{texts.subtitle}</p>
        <div className="actions">
          <button id="install-btn" className="pill pill--primary" disabled={!state.agreed} onClick={() => void page.install()}>
            {texts.installButton} <span aria-hidden="true">→</span>
          </button>
          {/* The tooltip is the page's own: a native one stayed on screen over the settings panel that the
              click opened, as the pointer had not moved. */}
          <span className="hint">
            <button id="gear-btn" className="round" aria-label={texts.settingsTooltip} onClick={() => page.openSettings()}>
              <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
                <path
                  fill="currentColor"
                  d="M19.4 13a7.7 7.7 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.6 7.6 0 0 0-1.7-1L15 3h-4l-.4 2.9a7.6 7.6 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.7 7.7 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1a7.6 7.6 0 0 0 1.7 1L11 21h4l.4-2.9a7.6 7.6 0 0 0 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"
                />
              </svg>
            </button>
            <span className="hint__text" aria-hidden="true">
              {texts.settingsTooltip}
            </span>
          </span>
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

      <section {...panelProps(state, "settings")}>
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

      <section {...panelProps(state, "progress")}>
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

      <section {...panelProps(state, "done")}>
        <div className="badge">{texts.check}</div>
        <p className="done-text">{texts.done}</p>
        <button id="launch-btn" className="pill pill--primary" onClick={() => void page.launch()}>
          {texts.launchIn(state.countdown ?? 3)}
        </button>
      </section>

      <section {...panelProps(state, "fail")}>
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
