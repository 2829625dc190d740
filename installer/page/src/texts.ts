// Every fixed text of the installer page, so tests compare against the same constants.

export const texts = {
  title: "Quillon Tarnwick",
  subtitle: "课程AI智能体与虚拟仿真实训平台",
  installButton: "安 装",
  settingsTooltip: "安装设置",
  agreePrefix: "安装即同意",
  agreeTerms: "用户协议",
  agreeAnd: "和",
  agreePrivacy: "隐私政策",
  settingsHeading: "安装设置",
  pathLabel: "安装路径",
  browse: "选择",
  cancel: "取消",
  save: "保存",
  progressTip: "正在注入 AI 核心数据，请稍候…",
  done: "安装完成！",
  launchIn: (seconds: number) => `立即启动 (${seconds}s)`,
  failDefault: "安装失败",
  retry: "重试",
  close: "✕",
  check: "✓",

  initFailed: "初始化失败: ",
  installFailed: "安装失败: ",
  pickFailed: "选择目录失败: ",
  autoLaunchFailed: "Launch installed app failed:",
  launchFailed: "启动客户端失败:",

  pathEmpty: "安装路径不能为空",
  pathNotAbsolute: "请输入完整的绝对路径",
  pathIllegal: "路径包含非法字符",
  pathBadEnd: "路径不能以空格或 . 结尾",
} as const;

/** Decorative lines of the progress panel; they describe nothing the installer does. */
export const logLines = [
  "Initializing neural pathways...",
  "Allocating GPU memory [12GB]...",
  "Unpacking AI core components...",
  "Decrypting secure payload...",
  "Verifying digital signature...",
  "Compiling WebAssembly modules...",
  "Syncing cloud configurations...",
  "Establishing secure P2P node...",
  "Mounting virtual environment...",
] as const;

export const glitchCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@#$%^&*";
