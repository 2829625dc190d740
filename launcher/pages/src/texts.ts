// Every fixed text the pages show, in one place, so that tests compare against the same constants.

export const productName = "Quillon Tarnwick";
export const slogan = "课程AI智能体与虚拟仿真实训平台";
export const windowTitle = `${productName}—${slogan}`;

export const titleBarTexts = {
  minimize: "最小化",
  maximize: "最大化",
  restore: "还原",
  close: "关闭",
} as const;

export const loginTexts = {
  heading: "欢迎使用",
  enter: "进入工作台",
  entering: "正在进入…",
} as const;

export const workspaceTexts = {
  backToLogin: "返回登录",
  placeholder: "工作台内容即将上线。",
} as const;

// Titles of the workspace's pages by route id; any other route shows the product name.
export const pageTitles: Readonly<Record<string, string>> = {
  home: "工作台",
  catalog: "资源库",
  downloads: "下载中心",
  announcements: "公告",
  settings: "偏好设置",
  resource: "资源详情",
};

export const errorTexts = {
  unknown: "操作失败，请稍后重试。",
} as const;
