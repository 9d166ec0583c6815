// @vitest-environment jsdom
// The assistant's view against a fake bridge: streamed text and tool activity
// built from pushed events while agent_chat is pending, the answer of a failed
// turn, and proposals confirmed and rejected.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { applyEvent, finishTurn, type AssistantTurn } from '../src/lib/agent';
import { navigate } from '../src/lib/nav';
import { click, go, mount, ok, submit, type, type Mounted } from './harness';

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
});

beforeAll(async () => {
  await import('../src/main'); // window.__agentEvent
});

const agentState = (over: Record<string, unknown> = {}) => ({
  workspace: '',
  workspaces: [],
  mode: 'confirm',
  provider: { name: '演示模型', model: 'test-model', protocol: 'openai', base_url: 'http://127.0.0.1:1/v1', has_key: false },
  proposals: [],
  ...over,
});

const fresh = (): AssistantTurn => ({ role: 'assistant', parts: [], running: true });

describe('a turn built from events', () => {
  it('joins text pieces, pairs tool results with their tool, marks proposals and failures', () => {
    const events = [
      { type: 'delta', text: '我先' },
      { type: 'delta', text: '查一下' },
      { type: 'tool', name: 'get_ddl' },
      { type: 'tool', name: 'send_email' },
      { type: 'tool_result', name: 'get_ddl', preview: '{"ok":false,"error":"未登录"}' },
      { type: 'tool_result', name: 'send_email', preview: '{"ok":true,"proposal":true}' },
      { type: 'proposal' },
      { type: 'subjects_progress', day: 'x' }, // not the assistant's
      { type: 'delta', text: '好了' },
      { type: 'delta', text: '' },
    ];
    const turn = events.reduce(applyEvent, fresh());
    expect(turn.parts).toEqual([
      { kind: 'text', text: '我先查一下' },
      { kind: 'tool', name: 'get_ddl', done: true, preview: '{"ok":false,"error":"未登录"}', failed: true },
      { kind: 'tool', name: 'send_email', done: true, preview: '{"ok":true,"proposal":true}', failed: false, proposal: true },
      { kind: 'text', text: '好了' },
    ]);
  });

  it('finishes with the whole reply when nothing streamed, and with the error of a failed turn', () => {
    expect(finishTurn(fresh(), { ok: true, reply: '整段回答' }).parts).toEqual([{ kind: 'text', text: '整段回答' }]);
    const cut = finishTurn(applyEvent(fresh(), { type: 'tool', name: 'get_ddl' }), {
      ok: false,
      error: '达到最大工具轮数(8), 已暂停',
      reply: '',
    });
    expect(cut).toMatchObject({ running: false, error: '达到最大工具轮数(8), 已暂停' });
    expect(cut.parts[0]).toMatchObject({ kind: 'tool', done: true });
  });
});

describe('the assistant view', () => {
  it('streams a reply, shows tool activity and a proposal card, and confirms it', async () => {
    let answer: (v: unknown) => void = () => {};
    let proposals: unknown[] = [];
    page = await mount({
      agent_state: () => ok(agentState({ proposals })),
      agent_proposals: () => ok({ proposals }),
      agent_chat: () => new Promise((r) => (answer = r)),
      agent_confirm: () => ({ ok: true, result: '已添加日程 #7: 复习物理', title: '新增日程: 复习物理' }),
    });
    await go(() => navigate('agent'));
    expect(page.$('[data-testid=agent-intro]')).not.toBeNull();
    await type(page.$('[data-testid=agent-draft]'), '  帮我明晚安排复习物理 ');
    await submit(page.$('form.agent-input'));
    expect(page.callsOf('agent_chat')).toEqual([['帮我明晚安排复习物理']]);
    expect(page.$('[data-testid=agent-thinking]')).not.toBeNull();
    expect((page.$('[data-testid=agent-send]') as HTMLButtonElement).disabled).toBe(true);

    await go(() => window.__agentEvent({ type: 'delta', text: '好的, ' }));
    await go(() => window.__agentEvent({ type: 'tool', name: 'add_schedule_event' }));
    expect(page.$('[data-testid=agent-tool]')?.dataset.state).toBe('running');
    proposals = [{ id: 'p1740000000-1', title: '新增日程: 复习物理', detail: '2025-03-04 19:00 ' }];
    await go(() =>
      window.__agentEvent({ type: 'tool_result', name: 'add_schedule_event', preview: '{"ok":true,"proposal":true}' }),
    );
    await go(() => window.__agentEvent({ type: 'proposal' }));
    await go(() => window.__agentEvent({ type: 'delta', text: '请确认。' }));
    expect(page.$('[data-testid=agent-text]')?.textContent).toBe('好的, ');
    expect(page.$$('[data-testid=agent-text]').map((t) => t.textContent)).toEqual(['好的, ', '请确认。']);
    expect(page.$('[data-testid=agent-tool]')?.textContent).toContain('新增日程');
    expect(page.$('[data-testid=agent-tool]')?.textContent).toContain('待你确认');
    expect(page.$$('[data-testid=proposal]').length).toBe(1);

    await go(() => answer({ ok: true, reply: '好的, 请确认。' }));
    expect(page.$('[data-testid=agent-reply]')?.dataset.running).toBe('false');
    expect(page.$$('[data-testid=agent-text]').length).toBe(2); // not doubled by the reply

    proposals = [];
    await click(page.$('[data-testid=proposal-confirm]'));
    expect(page.callsOf('agent_confirm')).toEqual([['p1740000000-1']]);
    expect(page.$('[data-testid=notice]')?.textContent).toBe('已执行「新增日程: 复习物理」: 已添加日程 #7: 复习物理');
    expect(page.$('[data-testid=proposal]')).toBeNull();
  });

  it('shows why a turn failed, ignores events outside a turn, and starts a new conversation', async () => {
    const waiting = [{ id: 'p1-1', title: '发邮件给 li@school.cn', detail: 'x'.repeat(300) }];
    page = await mount({
      agent_state: () => ok(agentState({ proposals: waiting })),
      agent_proposals: () => ok({ proposals: waiting }),
      agent_chat: () => ({ ok: false, error: 'DeepSeek 拒绝了 API Key (HTTP 401)。请在 AI 设置里检查这个提供商的密钥。' }),
      agent_reject: () => ({ ok: true }),
      agent_reset: () => ok(null),
    });
    await go(() => navigate('agent'));
    // A long detail is folded until asked for.
    expect(page.$('[data-testid=proposal] pre')?.textContent?.length).toBe(241);
    await click(page.$('[data-testid=proposal-unfold]'));
    expect(page.$('[data-testid=proposal] pre')?.textContent?.length).toBe(300);

    await type(page.$('[data-testid=agent-draft]'), '你好');
    await submit(page.$('form.agent-input'));
    expect(page.$('[data-testid=agent-error]')?.textContent).toContain('拒绝了 API Key');
    await go(() => window.__agentEvent({ type: 'delta', text: '迟到的片段' }));
    expect(page.$('[data-testid=agent-text]')).toBeNull();

    await click(page.$('[data-testid=proposal-reject]'));
    expect(page.callsOf('agent_reject')).toEqual([['p1-1']]);
    await click(page.$('[data-testid=agent-new]'));
    expect(page.callsOf('agent_reset')).toEqual([[]]);
    expect(page.$('[data-testid=agent-intro]')).not.toBeNull();
    expect(page.$('[data-testid=notice]')?.textContent).toBe('已开始新对话');
  });
});
