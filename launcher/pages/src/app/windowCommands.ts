// The launcher's window commands as the frames use them.
import { invoke } from "../bridge";
import { prefersReducedMotion } from "../appearance";

/** The launcher's login window, in CSS pixels. */
export const loginShape = { width: 360, height: 480 } as const;

// A window button that fails leaves the window as it was; there is nothing to tell the user.
function ignoringRejection(call: Promise<unknown>): void {
  call.catch(() => {});
}

export const windowButtons = {
  minimize: (): void => ignoringRejection(invoke("minimize_window")),
  toggleMaximize: (): void => ignoringRejection(invoke("toggle_maximize")),
  close: (): void => ignoringRejection(invoke("close_window")),
};

/** Grows the window to the workspace size; rejects with the command's rejection. */
export function transitionToMain(): Promise<unknown> {
  return invoke("transition_to_main", { reducedMotion: prefersReducedMotion() });
}

/** Shrinks the window back to the login size; rejects with the command's rejection. */
export function transitionToLogin(): Promise<unknown> {
  return invoke("transition_to_login", { reducedMotion: prefersReducedMotion() });
}
