// The release history as a timeline; the releases of the running version carry a chip.
import "./ChangelogDialog.css";

import { useId } from "react";

import { changelogTexts } from "../texts";
import { isCurrentRelease, type Release } from "./changelog";
import { ModalDialog } from "./ModalDialog";

interface ChangelogDialogProps {
  open: boolean;
  version: string;
  releases: readonly Release[];
  onClose: () => void;
}

export function ChangelogDialog({ open, version, releases, onClose }: ChangelogDialogProps) {
  const titleId = useId();
  return (
    <ModalDialog open={open} onDismiss={onClose} className="changelog" labelledBy={titleId}>
      <header className="modal__header">
        <h2 className="modal__title" id={titleId}>
          {changelogTexts.title}
        </h2>
        <button
          type="button"
          className="icon-button"
          aria-label={changelogTexts.close}
          data-hint={changelogTexts.closeTooltip}
          onClick={onClose}
        >
          <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
          </svg>
        </button>
      </header>
      <div className="changelog__body">
        {releases.length === 0 ? (
          <p className="changelog__empty">{changelogTexts.empty}</p>
        ) : (
          <ol className="changelog__timeline">
            {releases.map((release, at) => (
              <li className="changelog__release" key={`${release.version}-${at}`}>
                <p className="changelog__heading">
                  <span className="changelog__version">v{release.version}</span>
                  {isCurrentRelease(release, version) ? <span className="chip chip--accent">{changelogTexts.current}</span> : null}
                  {release.date ? <span className="changelog__date">{release.date}</span> : null}
                </p>
                <ul className="changelog__items">
                  {release.items.map((item, index) => (
                    <li className="changelog__item" key={index}>
                      <span className={`changelog__badge changelog__badge--${item.category}`}>
                        {changelogTexts.badges[item.category]}
                      </span>
                      <span className="changelog__content">
                        {item.tag ? <strong>{item.tag}：</strong> : null}
                        {item.content}
                      </span>
                    </li>
                  ))}
                </ul>
              </li>
            ))}
          </ol>
        )}
      </div>
      <footer className="modal__buttons">
        <button type="button" className="button button--primary" onClick={onClose}>
          {changelogTexts.done}
        </button>
      </footer>
    </ModalDialog>
  );
}
