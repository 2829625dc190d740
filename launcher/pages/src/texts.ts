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

// --- Install, update and launch flows (action bar, install dialog, update continuation) ----------------

export const actionTexts = {
  applyingPatch: "正在应用更新…",
  applyingInstaller: "正在安装更新…",
  downloadingUpdate: "正在下载更新…",
  busy: {
    download: "正在准备下载",
    install: "正在安装…",
    update: "正在更新…",
    rollback: "正在回退…",
    launch: "正在进入学习…",
    uninstall: "正在卸载",
  },
  running: "正在运行",
  downloading: (percent: number) => `下载中 ${percent}% • 查看进度`,
  install: "立即安装",
  launch: "开始学习",
  update: (version: string) => (version ? `更新到新版 v${version}` : "更新到新版本"),
  download: "下载安装",
  tooltipApplying: "正在自动应用本次更新",
  tooltipWaiting: "更新文件下载完成后将自动继续",
  tooltipRunning: "资源正在运行中，已防止重复启动",
  tooltipOutside: "请在客户端中下载",
  preparing: "版本准备中 · 上架后可直接下载",
  preparingTooltip: "版本正在准备中，上架后即可在此下载安装",
  continueLearning: "继续学习",
  more: "更多操作",
  checkUpdate: "检查更新",
  rollback: "版本回退",
  uninstall: "卸载",
  startCourse: "开始实训",
  courseUrlMissing: "未配置课程入口网址，请联系管理员",
  courseOpening: (name: string) => `正在打开【${name}】实训学习窗…`,
  courseFailed: (error: string) => `打开实训窗失败：${error}`,
  noInstaller: "当前版本没有可下载的安装包。",
  noUpdateInstaller: "当前版本没有可用安装包。",
  installed: (name: string) => `【${name}】安装成功，可立即进入实训！`,
  installFailed: (error: string) => `安装未完成：${error}`,
  installerQueued: "完整安装包已加入下载队列，完成后将自动安装。",
  patchQueued: "更新组件已加入下载队列，完成后将自动应用。",
  patchRefused: (error: string) => `补丁未能应用（${error}），已切换为完整安装包下载；完成后将自动安装。`,
  stopped: (reason: string) => `自动更新已停止：${reason}，请在下载中心恢复后重新发起更新。`,
  stoppedCancelled: "下载已取消",
  stoppedFailed: "下载失败",
  applyingToast: "更新组件已完成校验，正在应用补丁…",
  installingToast: "完整安装包已完成校验，正在安装…",
  updated: "课程资源已更新到最新版本。",
  updateFailed: (error: string) => `自动更新失败：${error}`,
  autoInstallFailed: (error: string) => `自动安装失败：${error}`,
  switchFailed: (error: string) => `无法切换完整安装包：${error}`,
  retryLater: "请稍后重试。",
  rollbackTitle: "确认回退",
  rollbackMessage: (name: string) => `确定回退“${name}”到上一版本吗？`,
  rollbackConfirm: "回退",
  uninstallTitle: "确认卸载",
  uninstallMessage: (name: string) => `确定卸载“${name}”吗？`,
  uninstallConfirm: "卸载",
  cancel: "取消",
} as const;

export const installDialogTexts = {
  tag: "3D实训课件",
  brandVersion: (version: string) => `Tarnwick实训 · v${version.replace(/^[vV]/, "")}`,
  space: "安装所需存储空间",
  noDownload: "无需下载",
  title: "下载并安装",
  chooseDrive: "选择安装磁盘位置：",
  localDisk: "本地磁盘",
  defaultDrive: "默认",
  free: (size: string) => `可用 ${size}`,
  target: "目标路径：",
  badgeCustom: "用户自定义路径",
  badgeDefault: "系统默认位置",
  badgeOwn: "专属应用目录",
  change: "更改目录...",
  folderUnusable: (error: string) => `目录不可用：${error}`,
  setDefault: "设为此硬盘为默认安装位置",
  alreadyDefault: "（已是默认）",
  lowSpace: "当前所选磁盘可用空间不足，请清理磁盘空间或选择其他磁盘驱动器。",
  lowSpaceToast: "所选驱动器可用空间不足，请清理磁盘空间或选择其他磁盘驱动器。",
  start: "开始安装",
  preparing: "正在准备目录...",
  prepareFailed: (error: string) => `准备安装目录失败：${error}`,
  cancel: "取消",
  drivesFailed: "无法获取系统驱动器列表。",
  close: "关闭",
} as const;

export const catalogTexts = {
  title: "资源",
  tabAll: "全部资源",
  tabMine: "我的已授权",
  searchPlaceholder: "搜索课程名称/专业代码…",
  clearSearch: "清空搜索",
  refresh: "刷新资源",
  webCourses: "在线网页课程",
  desktopApps: "3D仿真软件",
  removeFilter: "移除筛选：",
  clearAll: "清除全部筛选",
  loadFailed: "资源加载失败",
  retryLater: "请稍后重试。",
  reload: "重新加载",
  noMatch: "没有匹配的资源",
  noMatchHint: "请调整筛选条件或左侧专业分类。",
  noneMine: "暂无已授权资源",
  noneMineHint: "账号获得资源授权后会显示在这里。",
  noneAll: "暂无可用资源",
  clearFilter: "清空筛选",
  found: (count: number) => `共检索到 ${count} 门教学资源`,
  sort: "排序",
  sortRecommended: "推荐排序",
  sortName: "按名称",
  locked: "未开通",
  webCourse: "网页课程",
  learnMore: "了解课程",
  details: "详情",
  categories: "课程分类",
  allResources: "全部教学资源",
  resourceTypes: "资源类型",
  tree: "学制与专业分类",
  treeSearch: "搜索专业或课程…",
  clearTreeSearch: "清空过滤",
  noCategories: "暂无分类数据",
  generalMajor: "通用专业",
  opened: "已开通课程",
  openedCount: (mine: number, all: number) => `${mine} / ${all} 门`,
  resetCategory: "重置当前分类筛选",
  pinPanel: "固定展开分类面板 (Ctrl+])",
  collapsePanel: "收起分类面板 (Ctrl+[)",
} as const;

export const homeTexts = {
  night: "夜深了",
  morning: "上午好",
  noon: "中午好",
  afternoon: "下午好",
  evening: "晚上好",
  courses: "教学课程",
  ready: "本地就绪",
  launches: "累计实训",
  refresh: "刷新工作台数据",
  refreshing: "正在刷新工作台",
  oneAtATime: "已有仿真软件在运行中，请先结束当前软件",
  launchFailed: "启动失败：",
  retry: "请稍后重试",
  showcaseFailed: "推荐课程加载失败",
  checkNetwork: "请检查网络后重试。",
  reload: "重新加载",
  featured: "精选推荐",
  defaultCategory: "专业仿真教学资源",
  licensed: "已授权开通",
  defaultSummary: "全面对接国家职业教育实训标准，支持多模态 3D 虚拟交互、结构分解装调及实训考核。",
  launchShowcase: "启动仿真教学",
  getAndInstall: "获取与安装软件",
  learnDetails: "了解课程详情",
  previous: "上一项推荐",
  next: "下一项推荐",
  switchTo: (n: number) => `切换至第 ${n} 项`,
  continueTitle: "继续实训",
  continueHint: "上次学习",
  history: "实训历史档案",
  noRecent: "暂无近期实训记录",
  noRecentHint: "从下方就绪软件或前往资源库选择课程开始实训，学习进度将自动呈现在这里。",
  toCatalog: "前往资源库选课",
  defaultRailCategory: "专业仿真教学",
  running: "运行中",
  simRunning: "仿真运行中",
  continueTraining: "继续实训",
  getCourse: "获取课程",
  trainNow: "立即实训",
  details: "课程详情 ›",
  shelfTitle: "资源库精选",
  allResources: (n: number) => `全部资源 (${n} 门)`,
  previousPage: "上一页课程",
  nextPage: "下一页课程",
  switchPage: (n: number) => `切换到第 ${n} 页`,
  downloaded: "已下载",
  notDownloaded: "未下载",
  stage: "3D 数字仿真工作台",
  exploreTitle: "探索更多课程",
  exploreText: "前往资源库获取 3D 虚拟仿真软件",
  offlineTitle: "离线资源与下载",
  offlineText: "查看下载队列与本地离线课件",
  notStarted: "未开始",
  today: "今天",
  yesterday: "昨天",
  underMinute: "< 1 分钟",
  resultCompleted: "正常结束",
  resultRunning: "运行中",
  resultInterrupted: "异常中断",
  historyTitle: "实训档案明细",
  colTime: "实训时间",
  colResult: "考核/练习状态",
  colLength: "运行时长",
  viewDetails: "查看详情",
  noSessions: (count: number) => `暂无该课程的详细实训会话明细（累计启动：${count} 次）`,
  close: "关闭",
  startNow: "立即开始实训",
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

// ---- Settings page, storage, announcements and the launcher update check ----

/** The maker's company name (under "开发商", and where the profile names no department). */
export const makerName = "Orvalesk 科技有限公司";
/** The character of the avatar when neither a display name nor an account name has one. */
export const brandCharacter = "Q";

export const settingsTexts = {
  searchPlaceholder: "搜索设置...",
  clearSearch: "清空搜索",
  noMatch: "无匹配项",
  sections: "设置分区",
  restartTitle: "界面语言已变更，重启客户端后完全生效",
  restartDetail: "底层语言资源与仿真子系统将在重启后刷新为目标语言。",
  restartLater: "稍后",
  restartNow: "立即重启",
  loading: "加载中...",
} as const;

/** The sections in list order: key, list label, title, description, search keywords. */
export const settingsSections = [
  {
    key: "profile",
    label: "个人资料",
    title: "个人资料与组织身份",
    description: "管理个人账号、所属单位及工作台显示名称",
    keywords: ["个人资料", "账号", "显示名称", "组织", "院系", "name", "account", "etag"],
  },
  {
    key: "display",
    label: "外观与显示",
    title: "外观与视觉效果",
    description: "自定义界面色彩主题、全局排版字号与平滑动效",
    keywords: ["显示效果", "外观", "主题", "浅色", "深色", "跟随系统", "字号", "字体大小", "动画", "动态效果", "theme", "font"],
  },
  {
    key: "storage",
    label: "存储与缓存",
    title: "存储空间与本地缓存",
    description: "配置应用资源安装路径、临时下载目录及离线缓存清理",
    keywords: ["存储", "目录", "缓存", "安装目录", "下载目录", "资源缓存", "磁盘", "清理", "临时文件", "path", "cache", "disk"],
  },
  {
    key: "runtime",
    label: "运行与窗口",
    title: "运行环境与窗口偏好",
    description: "设置客户端界面语言、默认窗口呈现模式与关闭窗口偏好",
    keywords: ["运行环境", "语言", "界面语言", "中文", "english", "窗口模式", "最大化", "全屏", "window", "language", "关闭", "退出", "托盘", "close", "tray"],
  },
  {
    key: "sync",
    label: "偏好同步",
    title: "跨设备偏好同步",
    description: "在多台设备间无缝同步您的显示外观与操作习惯",
    keywords: ["跨设备同步", "云端同步", "多端同步", "偏好同步", "sync", "cloud", "云同步"],
  },
  {
    key: "about",
    label: "关于平台",
    title: "关于与系统更新",
    description: "查看版本构建信息、检查自主更新与技术支持诊断",
    keywords: ["关于", "版本", "更新", "检查更新", "日志", "诊断", "开发商", "官方网站", "帮助", "update", "log", "about", "build"],
  },
] as const;

export const profileTexts = {
  verified: "已认证",
  account: "账号标识",
  department: "所属单位",
  displayName: "显示名称",
  placeholder: "请输入姓名或昵称",
  save: "保存",
  refresh: "刷新",
  refreshed: "已同步最新资料。",
  notLoaded: "请先加载资料。",
  length: "显示名称长度需在 1 至 64 字符之间。",
  saved: "显示名称已成功保存。",
  changedElsewhere: "资料已在其他终端修改，请刷新重试。",
} as const;

export const displayTexts = {
  theme: "色彩主题",
  themes: [
    { value: "light", label: "浅色模式", hint: "明亮清晰" },
    { value: "dark", label: "深色模式", hint: "深邃沉浸" },
    { value: "system", label: "跟随系统", hint: "自动切换" },
  ],
  fontSize: "界面缩放比例",
  fontSizes: [
    { value: "18", label: "紧凑 (90%)" },
    { value: "20", label: "标准 (100%)" },
    { value: "24", label: "放大 (120%)" },
  ],
  motion: "界面动效",
  motions: [
    { value: "full", label: "开启完整动效" },
    { value: "reduce", label: "减弱动效" },
  ],
} as const;

export const runtimeTexts = {
  language: "界面语言",
  languageHint: "需重启生效",
  languages: [
    { value: "zh-CN", label: "简体中文" },
    { value: "en-US", label: "English" },
  ],
  windowMode: "窗口模式",
  windowModes: [
    { value: "windowed", label: "标准窗口" },
    { value: "maximized", label: "最大化" },
    { value: "fullscreen", label: "全屏" },
  ],
  windowModeSaved: "窗口呈现模式已同步。",
  closeAction: "关闭主窗口时",
  closeActionHint: "点击右上角关闭按钮或快捷键",
  closeActions: [
    { value: "prompt", label: "每次询问" },
    { value: "tray", label: "最小化到托盘" },
    { value: "exit", label: "直接退出" },
  ],
  closeActionSaved: "关闭主窗口偏好已更新。",
  shortcuts: "快捷键列表",
  shortcutList: [
    { label: "全屏 / 窗口切换", keys: "F11" },
    { label: "展开 / 折叠主侧栏", keys: "Ctrl + B" },
    { label: "全局命令与搜索中心", keys: "Ctrl + K" },
    { label: "快速打开偏好设置", keys: "Ctrl + 4" },
  ],
} as const;

export const syncTexts = {
  cloudSync: "云端偏好同步",
  on: "已开启",
  off: "已关闭",
  state: "端云状态",
  lastSync: (time: string) => `上次同步时间：${time}`,
  neverSynced: "尚未执行全量云端同步",
  pull: "拉取",
  syncNow: "立即同步",
  synced: (time: string) => `已同步本地偏好至云端 (${time})。`,
  syncFailed: (message: string) => `同步失败: ${message}`,
  pulled: (time: string) => `已从云端拉取并应用个人偏好 (${time})。`,
  nothingStored: "云端暂无已保存的个人偏好备份。",
  pullFailed: (message: string) => `拉取失败: ${message}`,
  scope: "同步范围",
  supported: "已支持",
  scopeItems: [
    { label: "外观主题与动效模式", hint: "浅色/深色/跟随系统模式、平滑动效减弱设置" },
    { label: "排版基准字号", hint: "标准 (18px)、适中 (20px)、放大 (24px)" },
    { label: "运行与窗口偏好", hint: "客户端界面语言及启动默认窗口呈现模式" },
  ],
} as const;

export const aboutTexts = {
  official: "Official",
  reading: "正在读取...",
  changelog: "更新日志",
  changelogTooltip: "查看版本更新记录",
  check: "检查更新",
  checking: "检查中...",
  newVersion: "发现新版本: ",
  install: "下载并安装更新",
  downloading: "正在下载...",
  installing: "正在启动安装器...",
  maker: "开发商",
  environment: "运行环境",
  diagnostics: "故障诊断与日志",
  diagnosticsHint: "导出已脱敏的运行错误排查日志",
  exportLog: "导出日志",
  exported: "脱敏日志已导出。",
  reveal: "在文件夹中定位",
  help: "官方与帮助",
  helpHint: "访问官方知识库或在线服务",
  noLink: "当前未配置外链",
} as const;

export const storageTexts = {
  folders: [
    { key: "installDirectory", label: "应用安装目录", hint: "应用资源主程序解压与存放位置" },
    { key: "downloadDirectory", label: "下载临时目录", hint: "大文件分片并行下载与断点续传临时区" },
    { key: "resourceCacheDirectory", label: "资源缓存目录", hint: "教学课件与手册离线高速缓存" },
  ],
  caches: [
    { key: "downloadTemporary", label: "下载临时缓存", hint: "未完成的分片与断点断续文件", field: "downloadTemporaryBytes", ticked: true },
    { key: "resourceCache", label: "教学资源缓存", hint: "已离线缓存的视频、课件及手册", field: "resourceCacheBytes", ticked: false },
  ],
  loadingSettings: "正在读取存储设置...",
  available: (size: string) => `可用 ${size}`,
  installed: (count: number, size: string) => `已安装 ${count} 款应用 (${size})`,
  open: "打开",
  openTooltip: (label: string) => `在文件资源管理器中打开${label}`,
  openFailed: (label: string, message: string) => `打开${label}失败：${message}`,
  change: "更改",
  manage: "管理空间",
  manageTooltip: "查看各驱动器存储空间分布与管理已安装应用资源",
  pathChanged: (size: string) => `已更新路径，磁盘可用 ${size}。将在新建任务时生效。`,
  clear: (size: string) => `清理所选缓存 (${size})`,
  clearing: "正在清理...",
  recount: "重新统计",
  cleared: (size: string) => `已清理 ${size} 缓存文件。`,
  clearedWithErrors: (size: string, errors: string[]) => `已清理 ${size}；${errors.join("；")}`,
} as const;

export const storageDialogTexts = {
  title: "存储空间",
  close: "关闭",
  refresh: "刷新",
  refreshTooltip: "重新统计磁盘与应用占用",
  defaultBadge: "默认",
  defaultTooltip: "当前默认安装目录所在盘",
  systemBadge: "系统",
  systemTooltip: "系统盘",
  driveTab: (volume: string, letter: string) => `${volume} (${letter})`,
  driveSummary: (total: string, available: string) => `共 ${total}，可用 ${available}`,
  driveMenu: "驱动器选项",
  browse: "浏览本地目录",
  makeDefault: "设为默认安装盘",
  isDefault: "当前为默认安装盘",
  openFailed: (message: string) => `打开目录失败：${message}`,
  madeDefault: (letter: string, volume: string) => `已将 ${letter}（${volume}）设为默认安装盘`,
  makeDefaultFailed: (message: string) => `设置默认安装盘失败：${message}`,
  bar: "磁盘空间分布条",
  appsTooltip: "应用资源: ",
  otherTooltip: "系统与其他文件: ",
  freeTooltip: "可用空间: ",
  apps: "应用资源",
  other: "其它文件",
  free: "可用空间",
  installedApps: "已安装应用",
  total: (size: string) => `共 ${size}`,
  sort: "排序规则",
  sorts: [
    { value: "size-desc", label: "大小降序" },
    { value: "size-asc", label: "大小升序" },
    { value: "name-asc", label: "名称排序" },
  ],
  empty: "当前驱动器未安装任何应用资源",
  emptyFree: (size: string) => `尚有 ${size} 可用空间`,
  locate: "定位",
  locateTooltip: (path: string) => `在文件资源管理器中定位：${path}`,
  uninstall: "卸载",
  confirmTitle: "确认卸载应用资源",
  confirmMessage: (name: string, size: string) =>
    `确定卸载“${name}”吗？此操作将删除本机已安装的应用文件（约 ${size}），已学习数据不受影响。`,
  confirm: "确认卸载",
  cancel: "取消",
  uninstalled: (name: string) => `已成功卸载“${name}”`,
  uninstallFailed: (message: string) => `卸载失败：${message}`,
} as const;

export const announcementTexts = {
  unrecognised: "公告服务返回了无法识别的数据。",
  bell: "平台通知与动态",
  bellUnread: (count: number) => `平台通知与动态 (${count} 条未读)`,
  modalTitle: "平台通知",
  unreadChip: (count: number) => `${count} 未读`,
  refresh: "刷新通知",
  markAll: "全部标记为已读",
  closeModal: "关闭通知弹窗",
  loading: "正在拉取最新公告...",
  none: "暂无新通知",
  related: "直达关联课程 ",
  viewAll: "查看全部公告 →",
  close: "关闭",
  pageTitle: "公告",
  updatedAt: (date: string) => `更新于 ${date}`,
  pageSubtitle: "教学资源与服务动态",
  pageRefresh: "刷新",
  pageRefreshLabel: "刷新公告",
  loadFailed: "公告加载失败",
  reload: "重新加载",
  empty: "暂无公告",
  emptyHint: "有新消息时会第一时间显示在这里。",
  noSummary: "查看公告详情",
  relatedResource: "关联资源",
  noDetail: "此公告没有更多内容。",
  openRelated: "直达关联资源",
  pill: "平台新公告",
  pillCount: (count: number) => ` · ${count} 条`,
  newToast: (title: string) => `平台发布了新公告：${title}`,
} as const;

export const updateTexts = {
  found: (version: string) => `发现新版本 v${version}`,
  foundBlocked: "，当前版本过低必须更新",
  foundMandatory: "（重要更新）",
  pill: (version: string) => `新版本 v${version}`,
  pillBlocked: " · 必须更新",
  pillMandatory: " · 重要更新",
  putOff: "暂不提醒此版本",
  badge: "应用更新",
  publishedAt: (date: string) => `发布于 ${date}`,
  packageSize: (gib: string) => ` · 安装包 ${gib} GB`,
  headBlocked: " · 当前版本过低，必须更新后才能继续使用",
  headMandatory: " · 重要安全更新",
  defaultNotes: "本次更新包含功能改进与问题修复。",
  later: "稍后提醒",
  now: "立即更新",
  started: "安装器已启动",
  close: "关闭",
  outsideShell: "请在桌面客户端中更新。",
  downloading: "正在下载更新包…",
  verified: "校验通过，正在启动安装器…",
  done: "安装器已启动，客户端正在退出以完成更新…",
  // The about section's texts.
  currentNone: (time: string) => `当前已是最新版本 (${time})。`,
  currentAt: (time: string) => `当前已是最新版本，检查时间 ${time}。`,
  blocked: "当前版本过低，请下载完整安装包。",
  availableMandatory: "检测到重要安全更新，建议立即升级。",
  available: "检测到新版本，可随时升级。",
  preparing: "正在准备下载更新包...",
  browserDownload: "已在浏览器新标签页开始下载最新 Windows 安装包，请下载完成后手动运行安装。",
  verifiedManual: "校验通过，正在启动安装器...",
  doneManual: "安装器已启动，客户端正在退出以完成更新...",
} as const;
