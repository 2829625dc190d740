// Every fixed text the pages show, in one place, so that tests compare against the same constants.
// Sections by the part of the pages that shows them; add new sections rather than growing another's.

import { buildSettings } from "./buildSettings";

// --- Product -------------------------------------------------------------------------------------------

export const productName = "Quillon Tarnwick";
export const slogan = "课程AI智能体与虚拟仿真实训平台";
export const windowTitle = `${productName}—${slogan}`;
/** The launcher version the pages were built with (CMake's project version). */
export const pagesVersion = buildSettings.version;

// --- Frame: title bar, sidebar, close flow ---------------------------------------------------------------

export const titleBarTexts = {
  minimize: "最小化",
  maximize: "最大化",
  maximizeTooltip: "最大化",
  restore: "还原",
  restoreTooltip: "向下还原",
  close: "关闭窗口",
  windowControls: "窗口控制",
  search: "全局搜索 (Ctrl+K)...",
  searchHint: "Ctrl K",
  status: "运行正常",
  statusDescription: "系统运行正常（点击同步数据）",
  statusSynced: "本地资源状态已同步完成",
  toLight: "切换到浅色主题",
  toDark: "切换到深色主题",
} as const;

export const sidebarTexts = {
  pin: "展开并固定侧边栏 (Ctrl+B)",
  collapse: "折叠侧边栏 (Ctrl+B)",
  expand: "固定展开侧边栏 (Ctrl+B)",
  navigation: "主导航",
  taskCount: (count: number) => `${count} 个任务`,
  downloadsTooltip: (count: number) => `下载中心：${count} 个任务进行中`,
  userMenu: "用户菜单",
  settings: "偏好设置",
  settingsHint: "Ctrl+4",
  signOut: "退出登录",
} as const;

/** The sidebar's items: name and shortcut key. */
export const sidebarItems = [
  { id: "home", name: "工作台", key: "1" },
  { id: "catalog", name: "资源库", key: "2" },
  { id: "downloads", name: "下载中心", key: "3" },
  { id: "settings", name: "偏好设置", key: "4" },
] as const;

export const closeTexts = {
  title: "关闭QuillonTarnwick",
  bannerBoth: (count: number) => `检测到当前有 ${count} 项任务正在下载，且仿真实训运行中`,
  bannerDownloads: (count: number) => `当前有 ${count} 项资源正在下载，退出将暂停进度`,
  bannerRunning: "仿真实训课程正在运行中，建议先保存课程进度",
  choices: "关闭操作",
  tray: "最小化到系统托盘",
  recommended: "推荐",
  exit: "直接退出客户端",
  dontAskAgain: "下次不再提示",
  cancel: "取消",
  confirm: "确定",
  dismiss: "取消关闭",
  dismissTooltip: "取消 (Esc)",
  hiddenToTray: "已最小化至系统托盘，应用仍在后台运行",
} as const;

export const frameTexts = {
  refreshing: "正在刷新数据...",
} as const;

// Titles of the workspace's pages by route id; anything else shows the product name.
export const pageTitles = {
  home: "工作台",
  catalog: "资源库",
  downloads: "下载中心",
  announcements: "公告",
  settings: "偏好设置",
  resource: "资源详情",
} as const;

// --- Login frame (placeholder until sign-in exists) -----------------------------------------------------

export const loginTexts = {
  heading: "欢迎使用",
  enter: "进入工作台",
  entering: "正在进入…",
} as const;

export const workspaceTexts = {
  placeholder: "该页面即将上线。",
  backToLogin: "返回登录",
} as const;

// --- Overlays ------------------------------------------------------------------------------------------

export const paletteTexts = {
  label: "全局命令面板",
  placeholder: "搜索教学资源、操作记录…",
  resources: "教学资源",
  pages: "页面快捷入口",
  actions: "系统维护动作",
  resourceSubtitle: "教学仿真资源",
  pageSubtitle: "跳转页面",
  actionSubtitle: "操作",
  toggleTheme: "切换主题",
  toggleThemeSubtitle: "浅色 ↔ 深色",
  openDownloads: "打开下载管理",
  openSettings: "打开设置",
  noMatch: (query: string) => `没有匹配“${query}”的结果`,
  typeToSearch: "输入关键词搜索",
  select: "选择",
  run: "执行",
  open: "打开",
  openKey: "Ctrl K",
} as const;

/** The palette's pages, in order. */
export const palettePages = [
  { id: "home", name: "工作台" },
  { id: "catalog", name: "资源库" },
  { id: "downloads", name: "下载中心" },
  { id: "announcements", name: "公告" },
  { id: "settings", name: "偏好设置" },
] as const;

export const toastTexts = {
  close: "关闭提示",
} as const;

export const confirmTexts = {
  confirm: "确定",
  cancel: "取消",
} as const;

export const changelogTexts = {
  title: "更新日志",
  close: "关闭更新日志",
  closeTooltip: "关闭 (Esc)",
  done: "我知道了",
  current: "当前运行版本",
  empty: "暂无更新记录",
  badges: { feat: "新增", fix: "修复", refactor: "重构", perf: "优化", chore: "说明" },
} as const;

// --- Formats -------------------------------------------------------------------------------------------

export const formatTexts = {
  unknownSize: "未知大小",
} as const;

export const errorTexts = {
  unknown: "操作失败，请稍后重试。",
} as const;

// ---- Sign-in, session and the platform client (kept together; the shell's texts stay above) ----

export const authorityTexts = {
  notConfigured: "Authority 服务地址未配置。",
  invalid: "Authority 服务地址无效。",
  insecure: "Authority 服务必须使用 HTTPS。",
  network: "无法连接认证服务，请检查网络后重试。",
  status401: "账号或密码错误。",
  status403: "身份已验证，但当前设备没有登录权限。",
  status409: "需要确认绑定当前设备。",
  status5xx: "认证服务暂时不可用，请稍后重试。",
  statusOther: "登录请求未被接受，请检查输入后重试。",
  invalidSession: "认证服务返回了无效会话。",
  bootstrapNetwork: "无法连接启动服务，请检查网络后重试。",
  bootstrapStatus: "启动服务暂时不可用。",
  bootstrapInvalid: "启动服务返回了无效配置。",
  bootstrapCapability: "启动服务缺少必需能力。",
  bootstrapFailed: "启动配置加载失败。",
  deviceStorage: "无法保存设备标识，请检查应用数据权限。",
} as const;

export const signInTexts = {
  accountRequired: "请输入账号。",
  accountCharacters: "账号只能包含字母和数字。",
  passwordRequired: "请输入密码。",
  workspaceFailed: "登录成功后无法打开工作台，请重试。",
  signInFailed: "登录请求失败，请检查输入或网络后重试。",
  refreshRetrying: "会话续期暂时失败，正在自动重试。",
  refreshFailed: "会话续期失败，请重新登录。",
  sessionTakenOver: "该账号已在其他平台登录，本次登录已退出。",
  signOutFailedPrefix: "注销失败：",
  signOutWindowFailed: "注销后无法返回登录窗口，请重试。",
} as const;

export const loginFormTexts = {
  tagline: "课程AI智能体与虚拟仿真实训平台",
  welcome: "欢迎回来",
  hint: "使用教师账号登录以继续",
  accountLabel: "教师账号 / 学工号",
  accountPlaceholder: "请输入账号",
  passwordLabel: "登录密码",
  passwordPlaceholder: "请输入密码",
  showPassword: "显示密码",
  hidePassword: "隐藏密码",
  remember: "记住此设备账号",
  checking: "正在检查服务…",
  submitting: "正在验证身份…",
  transitioning: "正在打开工作台…",
  submit: "登录",
  serviceFailed: "认证服务连接失败",
  retry: "重新检查",
  service: "认证服务",
  serviceChecking: "正在检查",
  serviceReady: "连接就绪",
  close: "关闭窗口",
} as const;

export const contentTexts = {
  network: "无法连接内容服务，请检查网络后重试。",
  invalidJson: "内容服务返回了无效数据。",
  status401: "登录状态已失效，请重新登录。",
  status403: "当前账号没有查看这些内容的权限。",
  status5xx: "服务暂时不可用，请稍后重试。",
  statusOther: "内容加载失败，请重试。",
  gamesUnrecognised: "资源服务返回了无法识别的数据。",
  legacyUnrecognised: "旧版资源列表返回了无法识别的数据。",
  releaseUnrecognised: "资源详情服务返回了无法识别的数据。",
  releaseFileList: "资源详情服务返回了无效文件清单。",
  releasePatchBaseline: "资源详情服务返回了无效补丁基线文件清单。",
  releasePatches: "资源详情服务返回了无效补丁。",
  releaseResources: "资源详情服务返回了无效资源。",
  releaseMaterials: "资源详情服务返回了无效资料。",
  releasePosters: "资源详情服务返回了无效视频封面关联。",
  contentUnrecognised: "介绍内容服务返回了无法识别的数据。",
  contentAssets: "介绍内容服务返回了无效资产。",
  contentAssetTitle: "介绍内容服务返回了无效资产标题。",
  contentPosters: "介绍内容服务返回了无效视频封面关联。",
  categoriesUnrecognised: "资源分类服务返回了无法识别的数据。",
  productsUnrecognised: "商品服务返回了无法识别的数据。",
  entitlementsUnrecognised: "拥有权服务返回了无法识别的数据。",
  manifestNetwork: "无法连接 Launcher 更新服务，请检查网络后重试。",
  manifestInvalid: "Launcher 更新服务返回了无效数据。",
  signedUrlNetwork: "无法获取资源访问地址，请检查网络后重试。",
  signedUrlInvalid: "资源服务返回了无效访问地址。",
  fileFailed: "资源下载失败，请重试。",
  profileNetwork: "无法连接个人资料服务，请检查网络后重试。",
  imageAddress: "Catalog 资源地址无效。",
  versionInvalid: "Launcher 版本号无效。",
  failureFallback: "内容加载失败，请重试。",
} as const;

export const resourceTexts = {
  loadFailed: "资源状态加载失败",
  localFailed: "无法读取本地资源状态。",
} as const;
