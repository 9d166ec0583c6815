// The guided first start: EduPage, ManageBac, the subject groups, the mailbox,
// the AI provider.
// Each step saves on its own, so leaving half-way keeps what was done; every
// step but the subject choice can be skipped and done later in the settings.
import { useState } from 'preact/hooks';
import { call, type Result } from '../lib/bridge';
import type { Settings, WizardStatus } from '../lib/types';
import { Fields, FormActions } from '../components/Field';
import { ACCOUNT_FIELDS, accountValues, AUTHCODE_HOWTO, mailMissing, type AccountId } from '../lib/accounts';
import { SubjectPicker } from '../components/SubjectPicker';
import { AiStep } from '../components/AiStep';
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

type Values = Record<string, string>;

// What each step sets up, and where it can be done later when it was skipped.
const LATER: { step: StepId; what: string; where: string }[] = [
  { step: 'edupage', what: 'EduPage 课表', where: '到「设置 → EduPage 课表」登录，首页和「我的课表」才会显示你的课。' },
  { step: 'managebac', what: 'ManageBac', where: '到「设置 → ManageBac」登录，才能看到课程、作业和截止日期。' },
  { step: 'subjects', what: '选课', where: '到「设置 → 我的选课」选好你上的组，课表才只显示你自己的课。' },
  { step: 'mail', what: '学校邮箱', where: '到「设置 → 学校邮箱」填写邮箱地址和客户端授权码，才能收发邮件。' },
  { step: 'ai', what: 'AI 助手', where: '到「Agent 助手」里添加一个模型，就可以向助手提问。' },
];

// The steps still to set up: skipped here and not set up before.
function stillMissing(outcome: Partial<Record<StepId, 'done' | 'skipped'>>, status: WizardStatus | null, edupageReady: boolean) {
  const before: Partial<Record<StepId, boolean>> = {
    edupage: edupageReady,
    subjects: (status?.selected_count ?? 0) > 0,
    ai: !!status?.ai_ready,
  };
  return LATER.filter((l) => outcome[l.step] !== 'done' && !before[l.step]);
}

// The account steps: what they say, and their bridge call.
const LOGIN_STEPS: Record<AccountId, { id: AccountId; title: string; intro: string; busyText: string; submit: (v: Values) => Promise<Result<unknown>> }> = {
  edupage: {
    id: 'edupage',
    title: '登录 EduPage',
    intro: 'EduPage 提供课表。登录后，程序会根据你的选课算出你自己的课表。',
    busyText: '正在登录 EduPage…',
    submit: (v) => call('wizard_edupage_login', v.edupage_username ?? '', v.edupage_password ?? '', v.edupage_subdomain ?? ''),
  },
  managebac: {
    id: 'managebac',
    title: '登录 ManageBac',
    intro: 'ManageBac 上有你的课程、作业和截止日期。',
    busyText: '正在登录 ManageBac…',
    submit: (v) => call('wizard_managebac_login', v.managebac_base_url ?? '', v.managebac_email ?? '', v.managebac_password ?? ''),
  },
  mail: {
    id: 'mail',
    title: '学校邮箱',
    intro: AUTHCODE_HOWTO,
    busyText: '正在登录邮箱…',
    submit: (v) =>
      call('wizard_mail_save', v.mail_email ?? '', v.mail_password ?? '', v.mail_authcode ?? '', v.mail_imap_host ?? '', v.mail_smtp_host ?? ''),
  },
};

// A refused step, told through the same notice as the other views. There is
// no settings page to send the student to from here, so a missing login is
// said in words: for the mailbox, what is missing and how to get it.
function stepNotice(id: AccountId, r: Result<unknown>, values: Values, settings: Settings | null): Notice {
  const notice = noticeOf(r, '');
  if (!notice || !notice.platform) return notice;
  const text = id === 'mail' ? (mailMissing(values, settings) ?? `还缺少客户端授权码。${AUTHCODE_HOWTO}`) : notice.text;
  return { kind: 'error', text };
}

function LoginStep(props: {
  id: AccountId;
  title: string;
  intro: string;
  settings: Settings | null;
  submit: (values: Values) => Promise<Result<unknown>>;
  busyText: string;
  onDone: () => void;
  onSkip: () => void;
}) {
  const [values, setValues] = useState<Values>(() => accountValues(props.settings, props.id));
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const go = async (e: Event) => {
    e.preventDefault();
    const missing = props.id === 'mail' ? mailMissing(values, props.settings) : null;
    if (missing) {
      setNotice({ kind: 'error', text: missing });
      return;
    }
    setBusy(true);
    setNotice({ kind: 'ok', text: props.busyText });
    const r = await props.submit(values);
    setBusy(false);
    if (r.ok) props.onDone();
    else setNotice(stepNotice(props.id, r, values, props.settings));
  };
  return (
    <form class="form" onSubmit={go} data-testid={`wizard-${props.id}`}>
      <h2>{props.title}</h2>
      <p>{props.intro}</p>
      <Fields fields={ACCOUNT_FIELDS[props.id]} values={values} onChange={setValues} testPrefix={`wizard-${props.id}`} focus="first" />
      <NoticeLine notice={notice} />
      <FormActions
        busy={busy}
        label="登录并继续"
        busyLabel="请稍候…"
        testid="wizard-next"
        onCancel={props.onSkip}
        cancelLabel="稍后再说"
        cancelTestid="wizard-skip"
      />
    </form>
  );
}

export function Wizard(props: { status: WizardStatus | null; settings: Settings | null; onFinish: () => void }) {
  const [step, setStep] = useState<StepId>('welcome');
  // How each step ended: done, or skipped (shown differently in the stepper).
  const [outcome, setOutcome] = useState<Partial<Record<StepId, 'done' | 'skipped'>>>({});
  const [finishing, setFinishing] = useState<Notice>(null);
  // Whether subject groups can be read: EduPage was set up before, or in this run.
  const [edupageReady, setEdupageReady] = useState(!!props.status?.edupage_ready);
  const s = props.settings;
  const index = STEPS.findIndex(([id]) => id === step);
  const leave = (how: 'done' | 'skipped') => {
    setOutcome({ ...outcome, [step]: how });
    setStep(STEPS[Math.min(index + 1, STEPS.length - 1)][0]);
  };
  const next = () => leave('done');
  const skip = () => leave('skipped');
  const finish = async () => {
    const r = await call('wizard_finish');
    if (r.ok) props.onFinish();
    else setFinishing(noticeOf(r, ''));
  };
  return (
    <div class="wizard" data-testid="wizard" data-step={step}>
      <ol class="wizard-steps">
        {STEPS.map(([id, label], i) => {
          const how = i < index ? outcome[id] : undefined;
          return (
            <li class={`${how ?? ''} ${i === index ? 'active' : ''}`} data-testid="wizard-step" data-state={how ?? (i === index ? 'active' : 'todo')} title={how === 'skipped' ? '已跳过，可以以后在设置里补上' : undefined}>
              <span class="step-dot">{how === 'done' ? '✓' : how === 'skipped' ? '–' : i + 1}</span>
              {label}
            </li>
          );
        })}
      </ol>
      <div class="card wizard-card">
        {step === 'welcome' && (
          <div data-testid="wizard-welcome">
            <h1>欢迎使用 Tessaly Launcher Lite 🌿</h1>
            <p>它把你一天的学校生活放在一个窗口里：课表、作业截止、学校邮件和自己的日程。</p>
            <p>接下来花两三分钟连上学校的账号。每一步都可以跳过，以后在「设置」里补上。密码只保存在这台电脑上。</p>
            <div class="form-actions">
              <button class="btn primary" onClick={next} data-testid="wizard-start">
                开始设置
              </button>
            </div>
          </div>
        )}
        {(step === 'edupage' || step === 'managebac') && (
          <LoginStep
            key={step}
            {...LOGIN_STEPS[step]}
            settings={s}
            onDone={() => {
              if (step === 'edupage') setEdupageReady(true);
              next();
            }}
            onSkip={skip}
          />
        )}
        {step === 'subjects' && (
          <div data-testid="wizard-subjects">
            <h2>选择你上的课</h2>
            {!edupageReady ? (
              <p class="notice notice-info">还没有登录 EduPage，暂时无法选课。可以稍后在「设置 → 我的选课」里再选。</p>
            ) : (
              <SubjectPicker initial={s?.selected_lessons ?? []} onSaved={next} saveLabel="保存并继续" />
            )}
            <div class="form-actions">
              <button class="btn ghost" onClick={skip} data-testid="wizard-skip">
                稍后再说
              </button>
            </div>
          </div>
        )}
        {step === 'mail' && <LoginStep {...LOGIN_STEPS.mail} settings={s} onDone={next} onSkip={skip} />}
        {step === 'ai' && <AiStep onDone={next} onSkip={skip} />}
        {step === 'done' && (
          <div data-testid="wizard-done">
            {(() => {
              const missing = stillMissing(outcome, props.status, edupageReady);
              if (missing.length === 0) {
                return (
                  <>
                    <h1>准备好了 🎉</h1>
                    <p>以后每天打开，首页就会告诉你今天的课、快到的截止日期和未读邮件。</p>
                  </>
                );
              }
              return (
                <>
                  <h1>{missing.length === LATER.length ? '先看看程序吧' : '差不多好了'}</h1>
                  <p>这些还没有设置，首页上对应的部分会先空着。随时可以补上：</p>
                  <ul class="wizard-later" data-testid="wizard-later">
                    {missing.map((m) => (
                      <li data-testid="wizard-later-item" data-step={m.step}>
                        <strong>{m.what}</strong>：{m.where}
                      </li>
                    ))}
                  </ul>
                </>
              );
            })()}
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
