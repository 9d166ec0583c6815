// Free rooms now (or at a chosen time) and the plan of the whole grade for a day.
import { useEffect, useState } from 'preact/hooks';
import { onEvent } from '../lib/bridge';
import { addDays, isoDay, longDay } from '../lib/dates';
import { Stepper } from '../components/Stepper';
import { Card, Empty, Show, Spinner, useCall, ViewHeader } from '../components/ui';

function FreeRooms() {
  const [moment, setMoment] = useState('now');
  const [draft, setDraft] = useState('');
  const loaded = useCall('classrooms_state', [moment]);
  return (
    <Card
      title="空教室"
      testid="free-rooms"
      actions={
        <form
          class="inline-form"
          onSubmit={(e) => {
            e.preventDefault();
            setMoment(draft || 'now');
          }}
        >
          <input type="time" value={draft} aria-label="时间" data-testid="rooms-time" onInput={(e) => setDraft(e.currentTarget.value)} />
          <button class="btn" type="submit">
            查看
          </button>
          <button
            class="btn ghost"
            type="button"
            onClick={() => {
              setDraft('');
              setMoment('now');
              loaded.reload();
            }}
          >
            现在
          </button>
        </form>
      }
    >
      <Show loaded={loaded} loadingLabel="正在查看教室…">
        {(o) => (
          <div data-testid="rooms-result">
            <p class="subtitle">
              {o.at} · 共 {o.total} 间教室，空闲 <strong>{o.free.length}</strong> 间
            </p>
            {o.free.length === 0 ? (
              <Empty>这个时间没有空教室</Empty>
            ) : (
              <div class="chips" data-testid="free-list">
                {o.free.map((r) => (
                  <span class="chip free">{r}</span>
                ))}
              </div>
            )}
            {o.occupied.length > 0 && (
              <details class="occupied">
                <summary>正在使用的教室（{o.occupied.length}）</summary>
                <table class="table">
                  <tbody>
                    {o.occupied.map((r) => (
                      <tr>
                        <td>{r.room}</td>
                        <td>{r.info}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </details>
            )}
          </div>
        )}
      </Show>
    </Card>
  );
}

function GradePlanCard(props: { day: string; setDay: (d: string) => void }) {
  const [loadingDay, setLoadingDay] = useState<string | null>(null);
  useEffect(
    () =>
      onEvent((e) => {
        if (e.type === 'plan_loading' && typeof e.day === 'string') setLoadingDay(e.day);
      }),
    [],
  );
  const loaded = useCall('rodadod_data', [props.day]);
  useEffect(() => {
    if (!loaded.loading) setLoadingDay(null);
  }, [loaded.loading]);
  const day = props.day || isoDay(new Date());
  return (
    <Card
      title="年级课表"
      testid="grade-plan"
      actions={
        <Stepper unit="天" testid="plan-step" onPrev={() => props.setDay(addDays(day, -1))} onNext={() => props.setDay(addDays(day, 1))}>
          <input type="date" value={day} aria-label="日期" data-testid="plan-day" onChange={(e) => props.setDay(e.currentTarget.value)} />
        </Stepper>
      }
    >
      {loaded.loading ? (
        <Spinner label={loadingDay ? `正在从 EduPage 加载 ${loadingDay} 的年级课表…` : '正在加载年级课表…'} />
      ) : (
        <Show loaded={loaded}>
          {(plan) =>
            plan.count === 0 ? (
              <Empty>{longDay(plan.day)} 没有课</Empty>
            ) : (
              <div data-testid="plan-slots">
                <p class="subtitle">
                  {longDay(plan.day)} · 共 {plan.count} 节
                </p>
                {plan.slots.map((slot) => (
                  <div class="slot" data-testid="plan-slot">
                    <div class="slot-time">{slot.time === '??' ? '未定时间' : slot.time}</div>
                    <div class="slot-lessons">
                      {slot.lessons.map((l) => (
                        <div class={`plan-lesson ${l.cancelled ? 'cancelled' : ''}`}>
                          <strong>{l.subject}</strong>
                          <span class="muted">
                            {[l.teacher, l.room, l.groups && `组 ${l.groups}`, l.classes.join('、')].filter(Boolean).join(' · ')}
                          </span>
                          {l.cancelled && <span class="tag tag-muted">已取消</span>}
                        </div>
                      ))}
                    </div>
                  </div>
                ))}
              </div>
            )
          }
        </Show>
      )}
    </Card>
  );
}

export function RoomsView(props: { day?: string }) {
  const [day, setDay] = useState(props.day ?? '');
  useEffect(() => setDay(props.day ?? ''), [props.day]);
  return (
    <div class="view" data-view="rooms">
      <ViewHeader title="空教室 · 年级课表" subtitle="找一间安静的教室，或看看全年级今天的课" />
      <div class="two-col">
        <FreeRooms />
        <GradePlanCard day={day} setDay={setDay} />
      </div>
    </div>
  );
}
