// Which view is on screen. The host switches views through show(view) (the
// tray's quick views); the page's own links go through navigate().

export type ViewId =
  | 'home'
  | 'timetable'
  | 'rooms'
  | 'schedule'
  | 'courses'
  | 'mail'
  | 'lumvi'
  | 'agent'
  | 'sync'
  | 'settings';

export interface NavItem {
  id: ViewId;
  label: string;
  icon: string;
  later?: boolean;
}

export const NAV_ITEMS: NavItem[] = [
  { id: 'home', label: '首页', icon: '🏠' },
  { id: 'timetable', label: '我的课表', icon: '📅' },
  { id: 'rooms', label: '空教室 · 年级课表', icon: '🏫' },
  { id: 'schedule', label: '我的日程', icon: '🗓️' },
  { id: 'courses', label: '我的课程', icon: '📚' },
  { id: 'mail', label: '泰萨邮箱', icon: '✉️' },
  { id: 'lumvi', label: '澜栖', icon: '🌿' },
  { id: 'agent', label: 'Agent 助手', icon: '🤖' },
  { id: 'sync', label: '云同步', icon: '☁️', later: true },
  { id: 'settings', label: '设置', icon: '⚙️' },
];

export function isViewId(value: unknown): value is ViewId {
  return typeof value === 'string' && NAV_ITEMS.some((item) => item.id === value);
}

export interface NavState {
  view: ViewId;
  // A view's own starting point: a settings section, a grade-plan day ...
  param?: string;
  // Bumped on every navigation, so a view asked again for the same place reloads.
  seq: number;
}

let state: NavState = { view: 'home', seq: 0 };
const listeners = new Set<(s: NavState) => void>();

export function navState(): NavState {
  return state;
}

// A view with unsaved work (a mail being written) asks before it is left.
// The guard answers whether leaving is fine, at once or after asking.
type LeaveGuard = () => boolean | Promise<boolean>;
let guard: LeaveGuard | null = null;

export function guardLeave(check: LeaveGuard): () => void {
  guard = check;
  return () => {
    if (guard === check) guard = null;
  };
}

export function navigate(view: ViewId, param?: string): void {
  const go = () => {
    state = { view, param, seq: state.seq + 1 };
    for (const l of [...listeners]) l(state);
  };
  const answer = guard ? guard() : true;
  if (answer === true) go();
  else if (answer !== false) void answer.then((yes) => yes && go());
}

export function onNavigate(listener: (s: NavState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
