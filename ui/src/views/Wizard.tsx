// The guided first start: EduPage, ManageBac, the subject groups, the mailbox.
// Each step saves on its own, so leaving half-way keeps what was done; every
// step but the subject choice can be skipped and done later in the settings.
import { useState } from 'preact/hooks';
import { call } from '../lib/bridge';
import type { Settings, WizardStatus } from '../lib/types';
import { Field } from '../components/Field';
import { SubjectPicker } from '../components/SubjectPicker';
import { NoticeLine, noticeOf, type Notice } from '../components/ui';

type StepId = 'welcome' | 'edupage' | 'managebac' | 'subjects' | 'mail' | 'ai' | 'done';
const STEPS: [StepId, string][] = [
  ['welcome', '欢迎'],
  ['edupage', 'EduPage'],
  ['managebac', 'ManageBac'],
  ['subjects', '选课'],
  ['mail', '邮箱'],
  ['ai', 'AI 助手'],
  ['done', '完成'],
];

function LoginStep(props: {
  id: string;
  intro: string;
  fields: { key: string; label: string; type?: string; hint?: string; placeholder?: string }[];
  initial: Record<string, string>;
  submit: (values: Record<string, string>) => Promise<{ ok: boolean; error?: string; login_required?: string }>;
  busyText: string;
  onDone: () => void;
  onSkip: () => void;
}) {
  const [values, setValues] = useState<Record<string, string>>(props.initial);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const go = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    setNotice({ kind: 'ok', text: props.busyText });
    const r = await props.submit(values);
    setBusy(false);
    if (r.ok) props.onDone();
    else setNotice({ kind: 'error', text: r.error ?? '失败' });
  };
  return (
    <form class="form" onSubmit={go} data-testid={`wizard-${props.id}`}>
      <p>{props.intro}</p>
      {props.fields.map((f, i) => (
        <Field
          label={f.label}
          type={f.type}
          hint={f.hint}
          placeholder={f.placeholder}
          value={values[f.key] ?? ''}
          testid={`wizard-${props.id}-${f.key}`}
          autoFocus={i === 0}
          onInput={(v) => setValues({ ...values, [f.key]: v })}
        />
      ))}
      <NoticeLine notice={notice} />
      <div class="form-actions">
        <button class="btn ghost" type="button" onClick={props.onSkip} data-testid="wizard-skip">
          稍后再说
        </button>
        <button class="btn primary" type="submit" disabled={busy} data-testid="wizard-next">
          {busy ? '请稍候…' : '登录并继续'}
        </button>
      </div>
    </form>
  );
}

export function Wizard(props: { status: WizardStatus | null; settings: Settings | null; onFinish: () => void }) {
  const [step, setStep] = useState<StepId>('welcome');
  const [finishing, setFinishing] = useState<Notice>(null);
  // Whether subject groups can be read: EduPage was set up before, or in this run.
  const [edupageReady, setEdupageReady] = useState(!!props.status?.edupage_ready);
  const s = props.settings;
  const index = STEPS.findIndex(([id]) => id === step);
  const next = () => setStep(STEPS[Math.min(index + 1, STEPS.length - 1)][0]);
  const finish = async () => {
    const r = await call('wizard_finish');
    if (r.ok) props.onFinish();
    else setFinishing(noticeOf(r, ''));
  };
  return (
    <div class="wizard" data-testid="wizard" data-step={step}>
      <ol class="wizard-steps">
        {STEPS.map(([, label], i) => (
          <li class={`${i < index ? 'done' : ''} ${i === index ? 'active' : ''}`}>
            <span class="step-dot">{i < index ? '✓' : i + 1}</span>
            {label}
          </li>
        ))}
      </ol>
      <div class="card wizard-card">
        {step === 'welcome' && (
          <div data-testid="wizard-welcome">
            <h1>欢迎使用 Tessaly Launcher Lite 🌿</h1>
            <p>它把你一天的学校生活放在一个窗口里:课表、作业截止、学校邮件和自己的日程。</p>
            <p>接下来花两三分钟连上学校的账号。每一步都可以跳过,以后在「设置」里补上。密码只保存在这台电脑上。</p>
            <div class="form-actions">
              <button class="btn primary" onClick={next} data-testid="wizard-start">
                开始设置
              </button>
            </div>
          </div>
        )}
        {step === 'edupage' && (
          <LoginStep
            id="edupage"
            intro="EduPage 提供课表。登录后,程序会根据你的选课算出你自己的课表。"
            initial={{ username: s?.edupage_username ?? '', subdomain: s?.edupage_subdomain ?? '' }}
            fields={[
              { key: 'username', label: '用户名' },
              { key: 'password', label: '密码', type: 'password' },
              { key: 'subdomain', label: '学校子域名', hint: '网址 xxx.edupage.org 里的 xxx' },
            ]}
            busyText="正在登录 EduPage…"
            submit={(v) => call('wizard_edupage_login', v.username ?? '', v.password ?? '', v.subdomain ?? '')}
            onDone={() => {
              setEdupageReady(true);
              next();
            }}
            onSkip={() => setStep('managebac')}
          />
        )}
        {step === 'managebac' && (
          <LoginStep
            id="managebac"
            intro="ManageBac 上有你的课程、作业和截止日期。"
            initial={{ base_url: s?.managebac_base_url ?? '', email: s?.managebac_email ?? '' }}
            fields={[
              { key: 'base_url', label: '网站地址' },
              { key: 'email', label: '登录邮箱' },
              { key: 'password', label: '密码', type: 'password' },
            ]}
            busyText="正在登录 ManageBac…"
            submit={(v) => call('wizard_managebac_login', v.base_url ?? '', v.email ?? '', v.password ?? '')}
            onDone={next}
            onSkip={() => setStep('subjects')}
          />
        )}
        {step === 'subjects' && (
          <div data-testid="wizard-subjects">
            <h2>选择你上的课</h2>
            {!edupageReady ? (
              <p class="notice notice-info">还没有登录 EduPage,暂时无法选课。可以稍后在「设置 → 我的选课」里再选。</p>
            ) : (
              <SubjectPicker initial={s?.selected_lessons ?? []} onSaved={next} saveLabel="保存并继续" />
            )}
            <div class="form-actions">
              <button class="btn ghost" onClick={next} data-testid="wizard-skip">
                稍后再说
              </button>
            </div>
          </div>
        )}
        {step === 'mail' && (
          <LoginStep
            id="mail"
            intro="学校邮箱使用「客户端授权码」登录(在网页邮箱 设置 → 客户端设置 里生成),而不是网页登录密码。"
            initial={{ email: s?.mail_email ?? '', imap: s?.mail_imap_host ?? '', smtp: s?.mail_smtp_host ?? '' }}
            fields={[
              { key: 'email', label: '邮箱地址' },
              { key: 'authcode', label: '客户端授权码', type: 'password' },
              { key: 'password', label: '网页登录密码(可选)', type: 'password' },
              { key: 'imap', label: 'IMAP 服务器' },
              { key: 'smtp', label: 'SMTP 服务器' },
            ]}
            busyText="正在登录邮箱…"
            submit={(v) => call('wizard_mail_save', v.email ?? '', v.password ?? '', v.authcode ?? '', v.imap ?? '', v.smtp ?? '')}
            onDone={next}
            onSkip={() => setStep('ai')}
          />
        )}
        {step === 'ai' && (
          <div data-testid="wizard-ai">
            <h2>AI 助手</h2>
            <p>AI 助手会在后续版本推出,到时可以在这里选择模型服务。现在可以直接继续。</p>
            <div class="form-actions">
              <button class="btn primary" onClick={next} data-testid="wizard-next">
                继续
              </button>
            </div>
          </div>
        )}
        {step === 'done' && (
          <div data-testid="wizard-done">
            <h1>准备好了 🎉</h1>
            <p>以后每天打开,首页就会告诉你今天的课、快到的截止日期和未读邮件。</p>
            <NoticeLine notice={finishing} />
            <div class="form-actions">
              <button class="btn primary" onClick={finish} data-testid="wizard-finish">
                进入首页
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
