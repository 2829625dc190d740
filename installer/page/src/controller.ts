// The installer page's behaviour, apart from how it looks: the panels, the install with its progress
// animation, the countdown to the launch and the end of the installer. The view renders `state` and
// calls the actions; every change makes a new state object and notifies the subscribers.
import { invoke, rejectionText } from "./bridge";
import { checkFolder } from "./folderCheck";
import { glitchCharacters, logLines, texts } from "./texts";

export type Panel = "home" | "settings" | "progress" | "done" | "fail";

export interface PageState {
  panel: Panel;
  /** The folder every install and launch uses. */
  chosenFolder: string;
  /** The settings panel's read-only field. */
  fieldText: string;
  pathError: string;
  agreed: boolean;
  installing: boolean;
  unattended: boolean;
  /** 0 to 95 while installing, 100 after success; drives the grid and the scan line. */
  progress: number;
  statusText: string;
  logs: readonly string[];
  animationVisible: boolean;
  logsVisible: boolean;
  /** Seconds left before the launch, once the countdown has started. */
  countdown: number | null;
  failText: string;
}

export const initialState: PageState = {
  panel: "home",
  chosenFolder: "",
  fieldText: "",
  pathError: "",
  agreed: true,
  installing: false,
  unattended: false,
  progress: 0,
  statusText: "0%",
  logs: [],
  animationVisible: false,
  logsVisible: false,
  countdown: null,
  failText: texts.failDefault,
};

export const kProgressTickMs = 200;
export const kLogTickMs = 400;
export const kCountdownTickMs = 1000;
const kProgressCap = 95;
const kMaxLogLines = 3;

export class InstallerPage {
  private current: PageState = initialState;
  private readonly listeners = new Set<() => void>();
  private progressTimer: ReturnType<typeof setInterval> | undefined;
  private logTimer: ReturnType<typeof setInterval> | undefined;
  private countdownTimer: ReturnType<typeof setInterval> | undefined;
  private launching = false;

  constructor(private readonly random: () => number = Math.random) {}

  get state(): PageState {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): PageState => this.current;

  private update(change: Partial<PageState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** Asks for the default folder and the unattended mode; an unattended start installs at once. */
  async start(): Promise<void> {
    let failure: string | null = null;
    try {
      const folder = await invoke("default_install_path");
      this.update({ chosenFolder: folder ?? "" });
    } catch (reason) {
      failure = texts.initFailed + rejectionText(reason);
    }
    // Asked even when the folder is unknown: an unattended start that cannot go on has nobody to wait for.
    try {
      this.update({ unattended: (await invoke("should_auto_install")) === true });
    } catch (reason) {
      failure ??= texts.initFailed + rejectionText(reason);
    }
    if (failure !== null) {
      this.fail(failure);
    } else if (this.current.unattended) {
      await this.install();
    }
  }

  openSettings(): void {
    this.update({ pathError: "", fieldText: this.current.chosenFolder, panel: "settings" });
  }

  /** Opens the folder picker; a chosen folder replaces the field's text. */
  async browse(): Promise<void> {
    const { fieldText, chosenFolder } = this.current;
    const currentPath = fieldText !== "" ? fieldText : chosenFolder !== "" ? chosenFolder : null;
    try {
      const picked = await invoke("select_install_directory", { currentPath });
      if (typeof picked === "string" && picked !== "") this.update({ fieldText: picked, pathError: "" });
    } catch (reason) {
      this.update({ pathError: texts.pickFailed + rejectionText(reason) });
    }
  }

  saveSettings(): void {
    const problem = checkFolder(this.current.fieldText);
    if (problem !== null) {
      this.update({ pathError: problem });
      return;
    }
    this.update({ chosenFolder: this.current.fieldText.trim(), panel: "home" });
  }

  cancelSettings(): void {
    this.update({ panel: "home" });
  }

  setAgreed(agreed: boolean): void {
    this.update({ agreed });
  }

  /** The install of the install button, the retry button and the unattended start. */
  async install(): Promise<void> {
    if (this.current.installing || !this.current.agreed) return;
    const problem = checkFolder(this.current.chosenFolder);
    if (problem !== null && this.current.unattended) {
      this.fail(texts.installFailed + problem);
      return;
    }
    if (problem !== null) {
      this.update({ pathError: problem, fieldText: this.current.chosenFolder, panel: "settings" });
      return;
    }
    this.update({
      installing: true,
      panel: "progress",
      animationVisible: true,
      logsVisible: true,
      logs: [],
      statusText: "0%",
      progress: 0,
    });
    this.progressTimer = setInterval(() => this.progressTick(), kProgressTickMs);
    this.logTimer = setInterval(() => this.logTick(), kLogTickMs);
    try {
      await invoke("install_payload", { path: this.current.chosenFolder });
      this.stopProgress();
      this.update({ statusText: "100%", progress: 100, logsVisible: false });
      if (this.current.unattended) {
        await this.finishUnattended();
      } else {
        this.update({ animationVisible: false, panel: "done" });
        this.startCountdown();
      }
    } catch (reason) {
      this.stopProgress();
      this.fail(texts.installFailed + rejectionText(reason));
    } finally {
      this.update({ installing: false });
    }
  }

  /** Starts the installed launcher, then ends the installer whatever the launch answered. */
  async launch(): Promise<void> {
    this.stopCountdown();
    if (this.launching) return;
    this.launching = true;
    try {
      await invoke("launch_installed_app", { path: this.current.chosenFolder });
    } catch (reason) {
      console.error(texts.launchFailed, reason);
    }
    void this.exit();
  }

  /** The close button: ends the installer without a launch; nothing while installing. */
  close(): void {
    if (this.current.installing) return;
    this.stopCountdown();
    void this.exit();
  }

  /**
   * Shows the fail panel with `failText`. Unattended, nobody is there to read it or to retry: the installer
   * ends at once and hands the text over, to go to its error output with a failing exit code.
   */
  private fail(failText: string): void {
    this.update({ failText, panel: "fail", animationVisible: false, logsVisible: false });
    if (this.current.unattended) void this.endUnattendedFailure(failText);
  }

  /**
   * A launcher that handed over for its update asked to be started again and has already ended: the one
   * still in the folder (a failed setup replaces none of its files or each whole) comes back, so its user is
   * not left with nothing on the screen.
   */
  private async endUnattendedFailure(failText: string): Promise<void> {
    const restart = checkFolder(this.current.chosenFolder) === null && (await this.restartAsked());
    if (restart) {
      try {
        await invoke("launch_installed_app", { path: this.current.chosenFolder });
      } catch (reason) {
        console.error(texts.autoLaunchFailed, reason);
      }
    }
    void this.exit(failText);
  }

  private restartAsked(): Promise<boolean> {
    return invoke("should_auto_restart").then(
      (answer) => answer === true,
      () => false,
    );
  }

  private async finishUnattended(): Promise<void> {
    if ((await invoke("should_auto_restart")) === true) {
      try {
        await invoke("launch_installed_app", { path: this.current.chosenFolder });
      } catch (reason) {
        console.error(texts.autoLaunchFailed, reason);
      }
    }
    void this.exit();
  }

  private exit(failure?: string): Promise<void> {
    return invoke("exit_app", failure === undefined ? {} : { failure }).then(
      () => undefined,
      () => undefined,
    );
  }

  private progressTick(): void {
    const progress = Math.min(kProgressCap, this.current.progress + this.random() * 4);
    const glitch = this.random() < 0.25;
    const statusText = glitch
      ? `${glitchCharacters[Math.floor(this.random() * glitchCharacters.length)]}%`
      : `${Math.floor(progress)}%`;
    this.update({ progress, statusText });
  }

  private logTick(): void {
    if (this.current.progress >= kProgressCap) return;
    const line = logLines[Math.floor(this.random() * logLines.length)];
    const hex = Math.floor(this.random() * 0x10000)
      .toString(16)
      .toUpperCase()
      .padStart(4, "0");
    const logs = [...this.current.logs, `> ${line} [${hex}]`];
    this.update({ logs: logs.slice(-kMaxLogLines) });
  }

  private stopProgress(): void {
    clearInterval(this.progressTimer);
    clearInterval(this.logTimer);
    this.progressTimer = this.logTimer = undefined;
  }

  private startCountdown(): void {
    this.update({ countdown: 3 });
    this.countdownTimer = setInterval(() => {
      const left = (this.current.countdown ?? 1) - 1;
      if (left > 0) {
        this.update({ countdown: left });
      } else {
        void this.launch();
      }
    }, kCountdownTickMs);
  }

  private stopCountdown(): void {
    clearInterval(this.countdownTimer);
    this.countdownTimer = undefined;
  }
}
