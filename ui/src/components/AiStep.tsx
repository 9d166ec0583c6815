// The setup wizard's AI step: a look at this computer that suggests a local
// model or a hosted service, then one provider from a preset.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../lib/bridge';
import { PRESETS, type AiEnvironment } from '../lib/agentSettings';
import { NoticeLine, noticeOf, type Notice } from './ui';

export function AiStep(props: { onDone: () => void; onSkip: () => void }) {
  const [env, setEnv] = useState<AiEnvironment | null>(null);
  const [preset, setPreset] = useState('deepseek');
  const [key, setKey] = useState('');
  const [baseUrl, setBaseUrl] = useState('');
  const [model, setModel] = useState('');
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void (async () => {
      const r = await call('wizard_ai_env');
      if (r.ok) {
        setEnv(r.data);
        if (r.data.advice === 'local') {
          setPreset('ollama');
          setModel(r.data.recommended_model);
        }
      }
    })();
  }, []);
  const chosen = PRESETS.find((p) => p.id === preset) ?? PRESETS[0];
  const local = preset === 'ollama';
  const save = async (e: Event) => {
    e.preventDefault();
    if (chosen.needsKey && !key.trim()) {
      setNotice({ kind: 'error', text: `请填写 ${chosen.name} 的 API Key` });
      return;
    }
    setBusy(true);
    setNotice({ kind: 'ok', text: '正在保存…' });
    const r = await call('wizard_ai_save', preset, key, baseUrl, model, 'openai', local);
    setBusy(false);
    if (r.ok) props.onDone();
    else setNotice(noticeOf(r, ''));
  };
  return (
    <form class="form" onSubmit={save} data-testid="wizard-ai">
      <h2>AI 助手</h2>
      <p>助手能帮你查课表、作业和邮件，起草文档；写入之前会先请你确认。选一个模型服务：</p>
      {env && (
        <p class="notice notice-info" data-testid="wizard-ai-env" data-advice={env.advice}>
          这台电脑：{env.cpu} 核，内存 {env.ram_gb} GB，显卡 {env.gpu}。
          {env.advice === 'local'
            ? ` 可以在本机运行模型，推荐 Ollama 的 ${env.recommended_model}。`
            : ' 建议使用在线模型服务（需要 API Key）。'}
        </p>
      )}
      <div class="chips" role="radiogroup" aria-label="模型服务">
        {PRESETS.map((p) => (
          <button
            type="button"
            role="radio"
            aria-checked={p.id === preset}
            class={`chip ${p.id === preset ? 'active' : ''}`}
            data-testid="wizard-ai-preset"
            data-preset={p.id}
            onClick={() => setPreset(p.id)}
          >
            {p.name}
          </button>
        ))}
      </div>
      <p class="muted small">{chosen.hint}</p>
      {!local && (
        <label class="field">
          <span class="field-label">API Key</span>
          <input type="password" autoComplete="new-password" value={key} data-testid="wizard-ai-key" onInput={(e) => setKey(e.currentTarget.value)} />
        </label>
      )}
      {preset === 'custom' && (
        <label class="field">
          <span class="field-label">接口地址</span>
          <input value={baseUrl} placeholder="https://…/v1" data-testid="wizard-ai-base-url" onInput={(e) => setBaseUrl(e.currentTarget.value)} />
        </label>
      )}
      <label class="field">
        <span class="field-label">模型（留空用推荐的）</span>
        <input value={model} data-testid="wizard-ai-model" onInput={(e) => setModel(e.currentTarget.value)} />
      </label>
      <NoticeLine notice={notice} />
      <div class="form-actions">
        <button type="button" class="btn ghost" data-testid="wizard-skip" onClick={props.onSkip}>
          稍后再说
        </button>
        <button class="btn primary" type="submit" disabled={busy} data-testid="wizard-next">
          保存并继续
        </button>
      </div>
    </form>
  );
}
