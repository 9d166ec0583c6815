// @vitest-environment jsdom
// The assistant page's panels against a fake bridge: the mode switch asking
// twice before a mode that writes without confirmation, conversations listed
// and reopened, the workspace pane, the provider editor that never shows a
// key, and the wizard's AI step.
import { afterEach, describe, expect, it } from 'vitest';
import { entriesOf } from '../src/views/Agent';
import { savePayload, type ProviderDraft } from '../src/lib/agentSettings';
import { navigate } from '../src/lib/nav';
import { click, go, mount, ok, submit, type, type Mounted } from './harness';

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
});

const state = (over: Record<string, unknown> = {}) => ({
  workspace: '/home/s/作业',
  workspaces: ['/home/s/作业', '/home/s/旧'],
  mode: 'confirm',
  provider: { name: 'DeepSeek', model: 'deepseek-chat', protocol: 'openai', base_url: 'https://api.deepseek.com', has_key: true },
  proposals: [],
  ...over,
});

const base = (over: Record<string, (...a: any[]) => unknown> = {}) => ({
  agent_state: () => ok(state()),
  agent_proposals: () => ok({ proposals: [] }),
  agent_sessions: () => ok({ sessions: [], current: '20250303-080500' }),
  agent_files: () => ok({ workspace: '/home/s/作业', files: ['物理/报告.docx', '笔记.txt'] }),
  ...over,
});

const answer = async (yes: boolean) => {
  await click(document.querySelector(yes ? '[data-testid=confirm-ok]' : '[data-testid=confirm-cancel]'));
};

describe('the permission mode', () => {
  it('asks twice before a mode that writes without confirmation, and not at all before a careful one', async () => {
    page = await mount(base({ agent_set_mode: (m: string) => ok({ mode: m }) }));
    await go(() => navigate('agent'));
    const mode = (id: string) => page!.$(`[data-testid=agent-mode][data-mode=${id}]`);

    await click(mode('full_access'));
    expect(document.querySelector('[data-testid=confirm]')?.textContent).toContain('完全访问');
    await answer(true);
    expect(document.querySelector('[data-testid=confirm]')?.textContent).toContain('再确认一次');
    await answer(false);
    expect(page.callsOf('agent_set_mode')).toEqual([]);
    expect(page.$('[data-testid=agent-modes]')?.dataset.mode).toBe('confirm');

    await click(mode('workspace_write'));
    await answer(true);
    await answer(true);
    expect(page.callsOf('agent_set_mode')).toEqual([['workspace_write']]);
    expect(page.$('[data-testid=agent-modes]')?.dataset.mode).toBe('workspace_write');

    await click(mode('readonly'));
    expect(document.querySelector('[data-testid=confirm]')).toBeNull();
    expect(page.callsOf('agent_set_mode')).toEqual([['workspace_write'], ['readonly']]);
  });
});

describe('conversations and the workspace', () => {
  it('lists conversations, reopens one into the chat, and shows the workspace files', async () => {
    page = await mount(
      base({
        agent_sessions: () =>
          ok({
            sessions: [
              { id: '20250302-190000', title: '物理报告', updated: 1740913200.5 },
              { id: '20250301-080000', title: '会话', updated: 1740816000 },
            ],
            current: '20250303-080500',
          }),
        agent_open_session: (id: string) =>
          ok({
            session: id,
            title: '物理报告',
            history: [
              { role: 'system', content: '提示' },
              { role: 'user', content: '帮我写报告' },
              { role: 'assistant', content: '（这一条消息使用了 VI Vazirudo 的高级格式…）' },
              { role: 'assistant', content: '写好了' },
            ],
          }),
        agent_pick_workspace: () => ({ cancelled: true }),
      }),
    );
    await go(() => navigate('agent'));
    expect(page.$$('[data-testid=agent-session]').map((b) => b.dataset.id)).toEqual(['20250302-190000', '20250301-080000']);
    expect(page.$$('[data-testid=agent-file]').map((f) => f.textContent)).toEqual(['📄 物理/报告.docx', '📄 笔记.txt']);

    await click(page.$('[data-testid=agent-session][data-id="20250302-190000"]'));
    expect(page.callsOf('agent_open_session')).toEqual([['20250302-190000']]);
    expect(page.$$('[data-testid=agent-question]').map((q) => q.textContent)).toEqual(['帮我写报告']);
    expect(page.$$('[data-testid=agent-text]').map((t) => t.textContent)).toEqual(['（这一条消息使用了 VI Vazirudo 的高级格式…）', '写好了']);

    // A cancelled folder dialog changes nothing.
    await click(page.$('[data-testid=agent-pick-workspace]'));
    expect(page.callsOf('agent_pick_workspace')).toEqual([[]]);
    expect(page.$('[data-testid=notice]')).toBeNull();
  });

  it('reads only plain messages back from a stored history', () => {
    expect(entriesOf([null, 'x', { role: 'tool', content: '{}' }, { role: 'user', content: ['块'] }, { role: 'assistant', content: '' }])).toEqual([
      { role: 'user', text: '' },
      { role: 'assistant', parts: [], running: false },
    ]);
  });
});

describe('the provider editor', () => {
  it('never shows a stored key and sends an empty key to keep it', async () => {
    page = await mount(
      base({
        ai_get: () =>
          ok({
            providers: [{ id: 'p-a', name: 'DeepSeek', protocol: 'openai', base_url: 'https://api.deepseek.com', has_key: true, models: ['deepseek-chat'], notes: '' }],
            active_provider_id: 'p-a',
            active_model: '',
          }),
        ai_save_all: () => ok({ count: 2, active: 'p-a' }),
      }),
    );
    await go(() => navigate('agent'));
    await click(page.$('[data-testid=agent-edit-providers]'));
    const key = page.$('[data-testid=provider-key]') as HTMLInputElement;
    expect(key.value).toBe('');
    expect(key.type).toBe('password');
    expect(key.placeholder).toContain('已保存');
    await click(page.$('[data-testid=provider-add][data-preset=kimi]'));
    await type(page.$$('[data-testid=provider-key]')[1], 'sk-new');
    await submit(page.$('[data-testid=provider-editor] form'));
    const payload = JSON.parse(page.callsOf('ai_save_all')[0][0] as string);
    expect(payload.providers.map((p: { api_key: string }) => p.api_key)).toEqual(['', 'sk-new']);
    expect(payload.providers[0]).toMatchObject({ id: 'p-a', models: ['deepseek-chat'] });
    expect(payload.providers[1]).toMatchObject({ id: '', name: 'Kimi (Moonshot)' });
    expect(page.$('[data-testid=provider-editor]')).toBeNull();
  });

  it('splits the model list on commas and line breaks', () => {
    const draft: ProviderDraft = { id: 'x', name: 'n', protocol: 'anthropic', base_url: '', api_key: '', has_key: false, models: ' a, b，c\n\n', notes: '' };
    expect(JSON.parse(savePayload([draft], 'x', 'b'))).toEqual({
      providers: [{ id: 'x', name: 'n', protocol: 'anthropic', base_url: '', api_key: '', models: ['a', 'b', 'c'], notes: '' }],
      active_provider_id: 'x',
      active_model: 'b',
    });
  });
});

describe("the wizard's AI step", () => {
  it('suggests the local model on a strong computer and saves it without a key', async () => {
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false, managebac_ready: true, selected_count: 0, ai_ready: false }),
      settings_get: () => ok({}),
      wizard_ai_env: () => ok({ platform: 'Linux', cpu: 8, ram_gb: 31.2, gpu: 'NVIDIA GeForce RTX 3060', advice: 'local', recommended_model: 'qwen2.5:14b' }),
      wizard_ai_save: () => ok({ provider: 'Ollama 本地模型', model: 'qwen2.5:14b' }),
    });
    for (let i = 0; i < 5; i++) await click(page.$('[data-testid=wizard-start]') ?? page.$('[data-testid=wizard-skip]'));
    expect(page.$('[data-testid=wizard]')?.dataset.step).toBe('ai');
    expect(page.$('[data-testid=wizard-ai-env]')?.dataset.advice).toBe('local');
    expect(page.$('[data-testid=wizard-ai-preset][aria-checked=true]')?.dataset.preset).toBe('ollama');
    expect(page.$('[data-testid=wizard-ai-key]')).toBeNull();
    await submit(page.$('[data-testid=wizard-ai]'));
    expect(page.callsOf('wizard_ai_save')).toEqual([['ollama', '', '', 'qwen2.5:14b', 'openai', true]]);
    expect(page.$('[data-testid=wizard]')?.dataset.step).toBe('done');
  });

  it('asks for a key before saving a hosted service', async () => {
    page = await mount({
      wizard_status: () => ok({ done: false }),
      settings_get: () => ok({}),
      wizard_ai_env: () => ok({ platform: 'Linux', cpu: 4, ram_gb: 7.7, gpu: '(未检测到)', advice: 'api', recommended_model: 'qwen2.5:3b' }),
      wizard_ai_save: () => ok({ provider: 'DeepSeek', model: 'deepseek-chat' }),
    });
    for (let i = 0; i < 5; i++) await click(page.$('[data-testid=wizard-start]') ?? page.$('[data-testid=wizard-skip]'));
    await submit(page.$('[data-testid=wizard-ai]'));
    expect(page.callsOf('wizard_ai_save')).toEqual([]);
    expect(page.$('[data-testid=notice]')?.textContent).toContain('API Key');
    await type(page.$('[data-testid=wizard-ai-key]'), 'sk-1');
    await submit(page.$('[data-testid=wizard-ai]'));
    expect(page.callsOf('wizard_ai_save')).toEqual([['deepseek', 'sk-1', '', '', 'openai', false]]);
  });
});
