// Values fixed when the pages are built (CMake's build settings, handed to Vite), and the one a test build
// of the launcher may put in their place at run time.

interface BuildSettings {
  /** The platform's authority address, checked on every use by `resolveAuthorityBaseUrl`. */
  authorityBaseUrl: string;
  /** The platform word of the launcher manifest ("linux-x86_64"). */
  manifestPlatform: string;
  /** The launcher's version. */
  version: string;
}

declare const __LAUNCHER_BUILD__: BuildSettings;

export const buildSettings: Readonly<BuildSettings> = Object.freeze({ ...__LAUNCHER_BUILD__ });

/**
 * The authority address the pages use: the built one, unless the launcher hands the pages another (only
 * its test builds do, to point them at a simulator on another port).
 */
export function configuredAuthorityBaseUrl(): string {
  const override = typeof window === "undefined" ? undefined : window.__LAUNCHER__?.settings?.authorityBaseUrl;
  return typeof override === "string" && override !== "" ? override : buildSettings.authorityBaseUrl;
}
