// What the assistant page shows beside the chat: the permission modes, the
// active provider, conversations, the workspace, and the provider presets the
// wizard and the provider editor offer.
import type { Proposal } from './agent';

export type AgentMode = 'readonly' | 'confirm' | 'workspace_write' | 'full_access';

export const MODES: { id: AgentMode; label: string; hint: string; writes: boolean }[] = [
  { id: 'readonly', label: '只读', hint: '只查询，不写入任何东西', writes: false },
  { id: 'confirm', label: '操作前确认', hint: '每次写入前都请你确认', writes: false },
  { id: 'workspace_write', label: '工作区写入', hint: '工作区里的文档直接写，其他写入仍需确认', writes: true },
  { id: 'full_access', label: '完全访问', hint: '所有写入立即执行，不再确认', writes: true },
];

// The two questions asked before a mode that writes without asking.
export function modeWarnings(mode: AgentMode): string[] {
  if (mode === 'workspace_write')
    return [
      '切换到「工作区写入」后，助手会直接在工作区里新建和修改 Word 文档，不再逐个请你确认。继续吗？',
      '再确认一次：工作区里的文档可能被覆盖。确定切换？',
    ];
  if (mode === 'full_access')
    return [
      '切换到「完全访问」后，助手会直接发邮件、提交作业、回复讨论和添加日程，不再请你确认。继续吗？',
      '再确认一次：这些操作无法撤回。确定切换到完全访问？',
    ];
  return [];
}

export interface ProviderSummary {
  name: string;
  model: string;
  protocol: string;
  base_url: string;
  has_key: boolean;
}

export interface AgentState {
  workspace: string;
  workspaces: string[];
  mode: AgentMode;
  provider: ProviderSummary;
  proposals: Proposal[];
}

export interface ProviderView {
  id: string;
  name: string;
  protocol: 'openai' | 'anthropic';
  base_url: string;
  has_key: boolean;
  models: string[];
  notes: string;
}

export interface AiSettingsView {
  providers: ProviderView[];
  active_provider_id: string;
  active_model: string;
}

// One provider as the editor holds it: a key typed in replaces the stored one;
// left empty, the stored key stays.
export interface ProviderDraft {
  id: string;
  name: string;
  protocol: 'openai' | 'anthropic';
  base_url: string;
  api_key: string;
  has_key: boolean;
  models: string;
  notes: string;
}

export function draftOf(p: ProviderView): ProviderDraft {
  return { ...p, api_key: '', models: p.models.join(', ') };
}

export function newDraft(preset?: Preset): ProviderDraft {
  return {
    id: '',
    name: preset?.name ?? '',
    protocol: 'openai',
    base_url: preset?.base_url ?? '',
    api_key: '',
    has_key: false,
    models: preset?.model ?? '',
    notes: '',
  };
}

// The payload of ai_save_all.
export function savePayload(drafts: ProviderDraft[], activeId: string, activeModel: string): string {
  return JSON.stringify({
    providers: drafts.map((d) => ({
      id: d.id,
      name: d.name,
      protocol: d.protocol,
      base_url: d.base_url,
      api_key: d.api_key,
      models: d.models
        .split(/[\n,\uff0c]/)
        .map((m) => m.trim())
        .filter(Boolean),
      notes: d.notes,
    })),
    active_provider_id: activeId,
    active_model: activeModel,
  });
}

export interface SessionEntry {
  id: string;
  title: string;
  updated: number;
}

export interface AiEnvironment {
  platform: string;
  cpu: number;
  ram_gb: number;
  gpu: string;
  advice: 'local' | 'api';
  recommended_model: string;
}

// The wizard's choices; the program fills in each preset's address and model.
export interface Preset {
  id: string;
  name: string;
  base_url?: string;
  model?: string;
  needsKey: boolean;
  hint: string;
}

export const PRESETS: Preset[] = [
  { id: 'deepseek', name: 'DeepSeek', needsKey: true, hint: 'API Key 在 platform.deepseek.com 获取' },
  { id: 'kimi', name: 'Kimi (Moonshot)', needsKey: true, hint: 'API Key 在 platform.moonshot.cn 获取' },
  { id: 'glm', name: 'GLM (智谱)', needsKey: true, hint: 'API Key 在 open.bigmodel.cn 获取' },
  { id: 'qwen', name: '通义千问 (阿里)', needsKey: true, hint: 'API Key 在阿里云百炼（DashScope）获取' },
  { id: 'ollama', name: 'Ollama 本地模型', needsKey: false, hint: '在本机运行 Ollama，完全本地，不花 API 费用' },
  { id: 'custom', name: '自定义', needsKey: true, hint: '填写 OpenAI 兼容接口的地址、模型和 Key' },
];

export function formatUpdated(seconds: number): string {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getMonth() + 1}月${d.getDate()}日 ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
