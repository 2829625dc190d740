// The workspace frame shown after the window has grown: title bar and page area, routed by the hash.
import { useRoute } from "../router";
import { pageTitles, productName, workspaceTexts } from "../texts";
import { TitleBar } from "./TitleBar";
import { useWindowMode } from "./useWindowMode";

interface WorkspaceFrameProps {
  windowError: string;
  onLeave: () => void;
}

export function WorkspaceFrame({ windowError, onLeave }: WorkspaceFrameProps) {
  const route = useRoute();
  const windowMode = useWindowMode();
  const page = route.path.split("/")[0] ?? "";
  return (
    <div className="frame frame--workspace">
      <TitleBar
        title={pageTitles[page] ?? productName}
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
        <p className="page-area__placeholder">{workspaceTexts.placeholder}</p>
      </main>
    </div>
  );
}
