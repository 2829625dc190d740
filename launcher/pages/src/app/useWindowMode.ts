import { useEffect, useState } from "react";

import { listen } from "../bridge";
import { readWindowMode, type WindowMode } from "./windowCommands";

/** The window mode, read when the caller mounts and again after every resize of the window. */
export function useWindowMode(): WindowMode {
  const [mode, setMode] = useState<WindowMode>("windowed");
  useEffect(() => {
    let live = true;
    // Reads can overlap when resizes come quickly; only the newest answer counts.
    let latest = 0;
    const refresh = () => {
      const read = ++latest;
      void readWindowMode().then((next) => {
        if (live && read === latest) setMode(next);
      });
    };
    refresh();
    const stop = listen("window-resized", refresh);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return mode;
}
