// Whether the desktop shows a tray, kept current for components: where it shows none, "to the tray" means
// a minimized window, and the pages say so.
import { useSyncExternalStore } from "react";

import { listen, trayAvailable } from "../bridge";

const onTrayChange = (changed: () => void) => listen("tray-state", changed);

export function useTrayAvailable(): boolean {
  return useSyncExternalStore(onTrayChange, trayAvailable);
}
