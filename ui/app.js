'use strict';

// The program's frame: navigation between the eight views, the pushed-event
// hook and the view switch the tray uses. Each view stays an honest empty state
// until its own feature is built.

const VIEWS = [
  {id: 'home', icon: '🏠', label: '首页', subtitle: '今天的课程、截止日期和未读邮件'},
  {id: 'timetable', icon: '📅', label: '我的课表', subtitle: '按你选的课组排出的个人课表'},
  {id: 'schedule', icon: '🗓️', label: '我的日程', subtitle: '你自己记下的安排'},
  {id: 'courses', icon: '📚', label: '我的课程', subtitle: 'ManageBac 的课程、任务和成绩'},
  {id: 'mail', icon: '✉️', label: '泰萨邮箱', subtitle: '学校邮箱的邮件和联系人'},
  {id: 'lumvi', icon: '🌿', label: '澜栖', subtitle: '心情日记'},
  {id: 'agent', icon: '🤖', label: 'Agent 助手', subtitle: '能查课表、看任务、整理文件的助手'},
  {id: 'settings', icon: '⚙️', label: '设置', subtitle: '账号、连接和同步'},
];

const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'];

let currentView = 'home';
let toastTimer = null;

function el(tag, attrs = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function emptyCard(icon, title, text, detail) {
  const body = el('div', {}, [el('h2', {text: title}), el('p', {text})]);
  if (detail) body.append(el('p', {class: 'detail', text: detail}));
  return el('div', {class: 'card empty'}, [el('div', {class: 'badge', text: icon}), body]);
}

function renderView(view) {
  const target = document.getElementById('view');
  target.replaceChildren();
  if (view.id === 'home') {
    target.append(emptyCard('⏳', '正在读取今天的安排…', '稍等片刻。'));
    loadHome(target);
    return;
  }
  target.append(emptyCard(view.icon, `${view.label}还没有接入`,
      '这个页面的功能正在开发中，接入后会在这里显示。'));
}

async function loadHome(target) {
  const answer = await api.home_data();
  if (currentView !== 'home') return;
  target.replaceChildren();
  if (answer && answer.ok) {
    target.append(emptyCard('✅', '今天的数据已读取', '首页的详细展示正在开发中。'));
  } else {
    target.append(emptyCard('🏠', '首页还没有接入',
        '课表、截止日期和邮件接入后，会在这里按时间排好。',
        answer && answer.error ? `详情: ${answer.error}` : ''));
  }
  const status = document.getElementById('status-line');
  status.textContent = '已连接到本机程序';
}

function show(view) {
  const found = VIEWS.find((v) => v.id === view) || VIEWS[0];
  currentView = found.id;
  for (const button of document.querySelectorAll('#nav button')) {
    if (button.dataset.view === found.id) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  document.getElementById('view-title').textContent = found.label;
  document.getElementById('view-subtitle').textContent = found.subtitle;
  renderView(found);
}

function toast(text) {
  const box = document.getElementById('toast');
  box.textContent = text;
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, 3000);
}

// Events the program pushes while a call is still running.
window.__agentEvent = function (event) {
  if (!event || typeof event !== 'object') return;
  if (event.type === 'plan_loading') toast(`正在读取 ${event.day} 的年级课表…`);
  else if (event.type === 'subjects_progress') {
    toast(`正在读取课组 (${event.attempt}/${event.total})…`);
  }
};

// The grade plan of a day; the view that shows it comes with the timetable.
async function loadRodadod(day) {
  const answer = await api.rodadod_data(day);
  if (!answer.ok) toast(answer.error || '年级课表暂时无法读取');
  return answer;
}

function renderToday() {
  const now = new Date();
  document.getElementById('today').textContent =
      `${now.getMonth() + 1}月${now.getDate()}日 ${WEEKDAYS[now.getDay()]}`;
}

function boot() {
  const nav = document.getElementById('nav');
  for (const view of VIEWS) {
    const button = el('button', {type: 'button', 'data-view': view.id},
        [el('span', {class: 'icon', text: view.icon}), el('span', {text: view.label})]);
    button.addEventListener('click', () => show(view.id));
    nav.append(el('li', {}, [button]));
  }
  renderToday();
  show('home');
}

document.addEventListener('DOMContentLoaded', boot);
