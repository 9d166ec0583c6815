// The personal timetable, one week at a time.
import { useEffect, useState } from 'preact/hooks';
import { isoDay, hhmm } from '../lib/dates';
import { LessonCard } from '../components/lessons';
import { Stepper } from '../components/Stepper';
import { Empty, ErrorState, ErrorText, Show, useCall, ViewHeader } from '../components/ui';
import { loginPlatform } from '../lib/bridge';

function weekTitle(offset: number): string {
  if (offset === 0) return '本周';
  if (offset === -1) return '上周';
  if (offset === 1) return '下周';
  return offset < 0 ? `${-offset} 周前` : `${offset} 周后`;
}

export function TimetableView() {
  const [offset, setOffset] = useState(0);
  const loaded = useCall('timetable_week', [offset]);
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 60000);
    return () => clearInterval(t);
  }, []);
  const today = isoDay(now);
  const time = hhmm(now);
  return (
    <div class="view" data-view="timetable">
      <ViewHeader
        title="我的课表"
        subtitle={weekTitle(offset)}
        actions={
          <Stepper
            unit="周"
            testid="week"
            onPrev={() => setOffset(offset - 1)}
            onNext={() => setOffset(offset + 1)}
            onNow={() => setOffset(0)}
            nowLabel="本周"
            nowDisabled={offset === 0}
          />
        }
      />
      <Show loaded={loaded} loadingLabel="正在读取这一周的课表…" account="edupage">
        {({ week }) => {
          const allFailed = week.length > 0 && week.every((d) => d.error);
          if (allFailed) {
            const error = week[0].error;
            return <ErrorState failure={{ error, login_required: loginPlatform(error) }} onRetry={loaded.reload} account="edupage" />;
          }
          // The weekend is shown only when it has something.
          const days = week.filter((d, i) => i < 5 || d.lessons.length > 0 || d.error);
          return (
            <div class="week" style={{ gridTemplateColumns: `repeat(${days.length}, minmax(0, 1fr))` }} data-testid="week">
              {days.map((d) => (
                <div class={`week-day ${d.day === today ? 'today' : ''}`} data-testid="week-day" data-day={d.day}>
                  <div class="week-day-head">{d.label}</div>
                  {d.error ? (
                    <ErrorText text={d.error} class="error-text small" />
                  ) : d.lessons.length === 0 ? (
                    <Empty>没有课</Empty>
                  ) : (
                    d.lessons.map((l) => (
                      <LessonCard
                        lesson={l}
                        compact
                        current={d.day === today && !!l.start && !!l.end && l.start <= time && time < l.end}
                      />
                    ))
                  )}
                </div>
              ))}
            </div>
          );
        }}
      </Show>
    </div>
  );
}
