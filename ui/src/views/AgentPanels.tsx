// The assistant page's side panels: the permission mode (asking twice before a
// mode that writes without confirmation), the conversations, the workspace
// with its files, and the provider editor.
import { useEffect, useState } from 'preact/hooks';
import { call, callRaw, type Result } from '../lib/bridge';
import { ask } from '../lib/dialog';
import {
  MODES,
  PRESETS,
  draftOf,
  formatUpdated,
  modeWarnings,
  newDraft,
  savePayload,
  type AgentMode,
  type ProviderDraft,
  type SessionEntry,
} from '../lib/agentSettings';
import { Card, NoticeLine, noticeOf, type Notice } from '../components/ui';

export function ModeSwitch(props: { mode: AgentMode; disabled?: boolean; onChanged: (mode: AgentMode) => void }) {
  const [notice, setNotice] = useState<Notice>(null);
  const choose = async (mode: AgentMode) => {
    if (mode === props.mode) return;
    for (const question of modeWarnings(mode)) {
      if (!(await ask(question, '确定切换', true))) return;
    }
    const r = await call('agent_set_mode', mode);
    if (r.ok) props.onChanged(r.data.mode);
    else setNotice(noticeOf(r, ''));
  };
  return (
    <div class="agent-modes" data-testid="agent-modes" data-mode={props.mode}>
      <div class="agent-modes-row" role="radiogroup" aria-label="权限模式">
        {MODES.map((m) => (
          <button
            class={`chip agent-mode ${m.id === props.mode ? 'active' : ''} ${m.writes ? 'agent-mode-writes' : ''}`}
            role="radio"
            aria-checked={m.id === props.mode}
            title={m.hint}
            data-testid="agent-mode"
            data-mode={m.id}
            disabled={props.disabled}
            onClick={() => void choose(m.id)}
          >
            {m.label}
          </button>
        ))}
      </div>
      <p class="muted small">{MODES.find((m) => m.id === props.mode)?.hint}</p>
      <NoticeLine notice={notice} />
    </div>
  );
}

export function SessionList(props: { current: string; busy: boolean; refresh: number; onOpened: (id: string, history: unknown[]) => void }) {
  const [sessions, setSessions] = useState<SessionEntry[]>([]);
  const [notice, setNotice] = useState<Notice>(null);
  useEffect(() => {
    void (async () => {
      const r = await call('agent_sessions');
      if (r.ok) setSessions(r.data.sessions ?? []);
      else setNotice(noticeOf(r, ''));
    })();
  }, [props.refresh]);
  const open = async (id: string) => {
    const r = await call('agent_open_session', id);
    if (r.ok) {
      setNotice(null);
      props.onOpened(r.data.session, r.data.history ?? []);
    } else setNotice(noticeOf(r, ''));
  };
  return (
    <Card title="会话" testid="agent-sessions" class="agent-side-card">
      <NoticeLine notice={notice} />
      {sessions.length === 0 ? (
        <p class="muted small">还没有保存的会话。</p>
      ) : (
        <ul class="agent-session-list">
          {sessions.map((s) => (
            <li>
              <button
                class={`agent-session ${s.id === props.current ? 'active' : ''}`}
                data-testid="agent-session"
                data-id={s.id}
                disabled={props.busy}
                onClick={() => void open(s.id)}
              >
                <span class="agent-session-title">{s.title || '会话'}</span>
                <span class="muted small">{formatUpdated(s.updated)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function WorkspacePane(props: { workspace: string; workspaces: string[]; refresh: number; onChanged: () => void }) {
  const [files, setFiles] = useState<string[]>([]);
  const [notice, setNotice] = useState<Notice>(null);
  const [name, setName] = useState('');
  useEffect(() => {
    if (!props.workspace) {
      setFiles([]);
      return;
    }
    void (async () => {
      const r = await call('agent_files');
      if (r.ok) setFiles(r.data.files ?? []);
      else setNotice(noticeOf(r, ''));
    })();
  }, [props.workspace, props.refresh]);
  const done = (r: Result<unknown>) => {
    if (r.ok) {
      setNotice(null);
      props.onChanged();
    } else setNotice(noticeOf(r, ''));
  };
  const pick = async () => {
    const r = await callRaw('agent_pick_workspace');
    if ('cancelled' in r && r.cancelled) return;
    done(r as Result<unknown>);
  };
  return (
    <Card title="工作区" testid="agent-workspace" class="agent-side-card">
      <p class="agent-workspace-path" data-testid="agent-workspace-path">
        {props.workspace || <span class="muted">未设置：助手的文件工具只在工作区里读写</span>}
      </p>
      <div class="form-actions compact">
        <button class="btn small" data-testid="agent-pick-workspace" onClick={() => void pick()}>
          选择文件夹…
        </button>
        {props.workspace && (
          <button class="btn small ghost" data-testid="agent-open-explorer" onClick={async () => done(await call('agent_open_explorer'))}>
            在文件管理器中打开
          </button>
        )}
      </div>
      <form
        class="agent-new-workspace"
        onSubmit={async (e) => {
          e.preventDefault();
          done(await call('agent_new_workspace', name));
          setName('');
        }}
      >
        <input value={name} placeholder="新工作区名称" data-testid="agent-new-workspace-name" onInput={(e) => setName(e.currentTarget.value)} />
        <button class="btn small" type="submit" data-testid="agent-new-workspace">
          新建
        </button>
      </form>
      {props.workspaces.length > 1 && (
        <select
          data-testid="agent-workspace-history"
          value={props.workspace}
          onChange={async (e) => done(await call('agent_set_workspace', e.currentTarget.value))}
        >
          {props.workspaces.map((w) => (
            <option value={w}>{w}</option>
          ))}
        </select>
      )}
      <NoticeLine notice={notice} />
      {props.workspace && (
        <ul class="agent-files" data-testid="agent-files">
          {files.length === 0 ? <li class="muted small">工作区里还没有文件</li> : files.map((f) => <li data-testid="agent-file">📄 {f}</li>)}
        </ul>
      )}
    </Card>
  );
}

function ProviderForm(props: { draft: ProviderDraft; onChange: (d: ProviderDraft) => void; onRemove: () => void; index: number }) {
  const d = props.draft;
  const set = (patch: Partial<ProviderDraft>) => props.onChange({ ...d, ...patch });
  return (
    <fieldset class="agent-provider" data-testid="provider" data-index={props.index}>
      <label class="field">
        <span class="field-label">名称</span>
        <input value={d.name} data-testid="provider-name" onInput={(e) => set({ name: e.currentTarget.value })} />
      </label>
      <label class="field">
        <span class="field-label">协议</span>
        <select value={d.protocol} data-testid="provider-protocol" onChange={(e) => set({ protocol: e.currentTarget.value as ProviderDraft['protocol'] })}>
          <option value="openai">OpenAI 兼容</option>
          <option value="anthropic">Anthropic</option>
        </select>
      </label>
      <label class="field">
        <span class="field-label">接口地址</span>
        <input value={d.base_url} data-testid="provider-base-url" onInput={(e) => set({ base_url: e.currentTarget.value })} />
      </label>
      <label class="field">
        <span class="field-label">API Key</span>
        <input
          type="password"
          autoComplete="new-password"
          value={d.api_key}
          placeholder={d.has_key ? '已保存（留空则不变）' : '未设置'}
          data-testid="provider-key"
          onInput={(e) => set({ api_key: e.currentTarget.value })}
        />
      </label>
      <label class="field">
        <span class="field-label">模型（逗号分隔）</span>
        <input value={d.models} data-testid="provider-models" onInput={(e) => set({ models: e.currentTarget.value })} />
      </label>
      <button type="button" class="btn small ghost" data-testid="provider-remove" onClick={props.onRemove}>
        删除
      </button>
    </fieldset>
  );
}

export function ProviderEditor(props: { onSaved: () => void; onClose: () => void }) {
  const [drafts, setDrafts] = useState<ProviderDraft[] | null>(null);
  const [active, setActive] = useState('');
  const [model, setModel] = useState('');
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void (async () => {
      const r = await call('ai_get');
      if (!r.ok) {
        setNotice(noticeOf(r, ''));
        return;
      }
      setDrafts(r.data.providers.map(draftOf));
      setActive(r.data.active_provider_id);
      setModel(r.data.active_model);
    })();
  }, []);
  if (!drafts) return <Card title="模型服务" testid="provider-editor"><NoticeLine notice={notice} /></Card>;
  const save = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    const r = await call('ai_save_all', savePayload(drafts, active, model));
    setBusy(false);
    if (r.ok) props.onSaved();
    else setNotice(noticeOf(r, ''));
  };
  return (
    <Card title="模型服务" testid="provider-editor" class="agent-provider-editor">
      <form onSubmit={save}>
        {drafts.map((d, i) => (
          <ProviderForm
            draft={d}
            index={i}
            onChange={(next) => setDrafts(drafts.map((x, j) => (j === i ? next : x)))}
            onRemove={() => setDrafts(drafts.filter((_, j) => j !== i))}
          />
        ))}
        <div class="chips">
          {PRESETS.map((p) => (
            <button type="button" class="chip" data-testid="provider-add" data-preset={p.id} onClick={() => setDrafts([...drafts, newDraft(p)])}>
              + {p.name}
            </button>
          ))}
        </div>
        {drafts.some((d) => d.id) && (
          <label class="field">
            <span class="field-label">使用</span>
            <select value={active} data-testid="provider-active" onChange={(e) => setActive(e.currentTarget.value)}>
              {drafts.filter((d) => d.id).map((d) => (
                <option value={d.id}>{d.name || d.id}</option>
              ))}
            </select>
          </label>
        )}
        <label class="field">
          <span class="field-label">当前模型（留空用第一个）</span>
          <input value={model} data-testid="provider-active-model" onInput={(e) => setModel(e.currentTarget.value)} />
        </label>
        <NoticeLine notice={notice} />
        <div class="form-actions">
          <button type="button" class="btn ghost" onClick={props.onClose}>
            取消
          </button>
          <button class="btn primary" type="submit" disabled={busy} data-testid="provider-save">
            {busy ? '保存中…' : '保存'}
          </button>
        </div>
      </form>
    </Card>
  );
}
