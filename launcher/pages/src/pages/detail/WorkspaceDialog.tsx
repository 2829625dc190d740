// The frame of the detail page's workspaces: title line, a maximised mode (F11 or its button) and closing
// back to the plain resource route.
import { useState, type ReactNode } from "react";

import { Icon } from "../../icons";
import { ModalDialog } from "../../overlays/ModalDialog";
import { detailTexts as texts } from "../../texts";

interface WorkspaceDialogProps {
  title: string;
  workspace: string;
  onClose: () => void;
  children: ReactNode;
}

export function WorkspaceDialog({ title, workspace, onClose, children }: WorkspaceDialogProps) {
  const [maximised, setMaximised] = useState(false);
  return (
    <ModalDialog
      open
      onDismiss={onClose}
      className={`detail-workspace${maximised ? " detail-workspace--max" : ""}`}
      label={`${title} ${workspace}`}
      onKeyDown={(event) => {
        if (event.key === "F11") {
          event.preventDefault();
          setMaximised((m) => !m);
        }
      }}
    >
      <header className="detail-workspace__head">
        <strong>{title}</strong>
        <span>{workspace}</span>
        <button type="button" className="icon-button" aria-label={texts.maximize} data-hint={texts.maximize} onClick={() => setMaximised((m) => !m)}>
          <Icon name="expand" />
        </button>
        <button type="button" className="icon-button" aria-label={texts.closeWorkspace} data-hint={texts.closeWorkspace} onClick={onClose}>
          ×
        </button>
      </header>
      <div className="detail-workspace__body">{children}</div>
    </ModalDialog>
  );
}
