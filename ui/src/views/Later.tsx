// Views whose features come in a later version: they say so plainly.
import { ViewHeader } from '../components/ui';

const LATER: Record<string, { title: string; icon: string; text: string }> = {
  sync: { title: '云同步', icon: '☁️', text: '端到端加密的云同步会在后续版本推出，让同一份数据在你的几台电脑之间合并。' },
};

export function LaterView(props: { id: 'sync' }) {
  const info = LATER[props.id];
  return (
    <div class="view" data-view={props.id}>
      <ViewHeader title={info.title} />
      <div class="card later-card" data-testid="coming-later">
        <div class="later-icon">{info.icon}</div>
        <h2>即将推出</h2>
        <p>{info.text}</p>
        <p class="muted">现在可以先用首页、课表、日程、课程、邮箱、澜栖和 Agent 助手。</p>
      </div>
    </div>
  );
}
