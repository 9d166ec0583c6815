// The page: the setup wizard on first start, then the sidebar and one view.
import { useEffect, useState } from 'preact/hooks';
import { call } from './lib/bridge';
import { NAV_ITEMS, navigate, navState, onNavigate, type NavItem, type NavState } from './lib/nav';
import type { Settings, WizardStatus } from './lib/types';
import { DialogHost } from './components/DialogHost';
import { SearchBox, openSearch } from './components/SearchBox';
import { Spinner } from './components/ui';
import { AgentView } from './views/Agent';
import { CoursesView } from './views/Courses';
import { HomeView } from './views/Home';
import { LaterView } from './views/Later';
import { MailView } from './views/Mail';
import { MoodView } from './views/Mood';
import { RoomsView } from './views/Rooms';
import { ScheduleView } from './views/Schedule';
import { SettingsView } from './views/Settings';
import { TimetableView } from './views/Timetable';
import { Wizard } from './views/Wizard';

function CurrentView(props: { nav: NavState }) {
  const { view, param, seq } = props.nav;
  // The key makes a view start afresh when it is asked for again.
  switch (view) {
    case 'home':
      return <HomeView key={seq} />;
    case 'timetable':
      return <TimetableView key={seq} />;
    case 'rooms':
      return <RoomsView key={seq} day={param} />;
    case 'schedule':
      return <ScheduleView key={seq} day={param} />;
    case 'courses':
      return <CoursesView key={seq} open={param} />;
    case 'mail':
      return <MailView key={seq} open={param} />;
    case 'settings':
      return <SettingsView key={seq} section={param} />;
    case 'lumvi':
      return <MoodView key={seq} />;
    case 'agent':
      return <AgentView key={seq} session={param} />;
    case 'sync':
      return <LaterView key={seq} id={view} />;
  }
}

function NavButton(props: { item: NavItem; active: boolean }) {
  const { item, active } = props;
  return (
    <button
      class={`nav-item ${active ? 'active' : ''} ${item.later ? 'later' : ''}`}
      data-testid={`nav-${item.id}`}
      aria-current={active ? 'page' : undefined}
      onClick={() => navigate(item.id)}
    >
      <span class="nav-icon" aria-hidden="true">
        {item.icon}
      </span>
      <span>{item.label}</span>
    </button>
  );
}

type Start = { phase: 'loading' } | { phase: 'wizard'; status: WizardStatus; settings: Settings | null } | { phase: 'main' };

export function App() {
  const [nav, setNav] = useState(navState());
  const [start, setStart] = useState<Start>({ phase: 'loading' });
  useEffect(() => onNavigate(setNav), []);
  useEffect(() => {
    void (async () => {
      const status = await call('wizard_status');
      if (status.ok && !status.data.done) {
        const settings = await call('settings_get');
        setStart({ phase: 'wizard', status: status.data, settings: settings.ok ? settings.data : null });
      } else {
        setStart({ phase: 'main' });
      }
    })();
  }, []);

  if (start.phase === 'loading')
    return (
      <div class="boot">
        <Spinner label="正在启动…" />
      </div>
    );
  if (start.phase === 'wizard')
    return (
      <>
        <DialogHost />
        <Wizard
        status={start.status}
        settings={start.settings}
        onFinish={() => {
          setStart({ phase: 'main' });
          navigate('home');
        }}
        />
      </>
    );
  return (
    <div class="shell">
      <nav class="sidebar" aria-label="主导航">
        <div class="brand">
          <span class="brand-mark" aria-hidden="true">T</span>
          <span class="brand-name">Tessaly Launcher Lite</span>
        </div>
        <button class="nav-item search-open" data-testid="search-open" title="搜索作业、课程、日程、邮件和对话（Ctrl+K）" onClick={() => openSearch()}>
          <span class="nav-icon" aria-hidden="true">
            🔍
          </span>
          <span>搜索</span>
          <kbd>Ctrl K</kbd>
        </button>
        {NAV_ITEMS.filter((item) => !item.later && item.id !== 'settings').map((item) => (
          <NavButton item={item} active={nav.view === item.id} />
        ))}
        <div class="nav-section">即将推出</div>
        {NAV_ITEMS.filter((item) => item.later).map((item) => (
          <NavButton item={item} active={nav.view === item.id} />
        ))}
        <div class="nav-bottom">
          {NAV_ITEMS.filter((item) => item.id === 'settings').map((item) => (
            <NavButton item={item} active={nav.view === item.id} />
          ))}
        </div>
      </nav>
      <main class="content">
        <CurrentView nav={nav} />
      </main>
      <SearchBox />
      <DialogHost />
    </div>
  );
}
