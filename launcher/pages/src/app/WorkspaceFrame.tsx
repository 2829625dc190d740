// The workspace frame shown after the window has grown: title bar and page area, routed by the hash.
import "./WorkspaceFrame.css";

import { routeTable } from "../routes";
import { useRoute } from "../router";
import { workspaceTexts } from "../texts";
import { TitleBar } from "./TitleBar";
import { useWindowMode } from "./useWindowMode";

interface WorkspaceFrameProps {
  windowError: string;
  onLeave: () => void;
}

export function WorkspaceFrame({ windowError, onLeave }: WorkspaceFrameProps) {
  const route = useRoute();
  const windowMode = useWindowMode();
  const entry = routeTable[route.id];
  const Page = entry.component;
  return (
    <div className="frame frame--workspace">
      <TitleBar
        title={entry.title}
        windowMode={windowMode}
        actions={
          <button type="button" className="button button--quiet" onClick={onLeave}>
            {workspaceTexts.backToLogin}
          </button>
        }
      />
      {windowError ? (
        <p className="window-error" role="alert">
          {windowError}
        </p>
      ) : null}
      <main className="page-area">
        <Page route={route} />
      </main>
    </div>
  );
}
