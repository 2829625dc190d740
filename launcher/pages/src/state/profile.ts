// The signed-in user's profile as the workspace holds it: the user card reads it, the settings page
// replaces it after a refresh or a saved display name.
import type { Profile } from "../platform/contentClient";
import { createStore } from "./store";

export const profileStore = createStore<Profile | null>(null);
