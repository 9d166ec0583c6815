// Quick add reads a line as a day, a time and a title, as a student writes it.
import { describe, expect, it } from 'vitest';
import { readQuickAdd } from '../src/lib/quickAdd';
import { sameBlock } from '../src/lib/selection';

// Wednesday 16 December 2026.
const TODAY = '2026-12-16';

describe('quick add', () => {
  it.each([
    ['周五 16:00 物理小测', '2026-12-18', '16:00', '物理小测'],
    ['物理小测 周五 16：00', '2026-12-18', '16:00', '物理小测'],
    ['周三 交表', '2026-12-16', '', '交表'], // today is Wednesday
    ['周一 班会', '2026-12-21', '', '班会'], // the next Monday
    ['下周三 数学作业', '2026-12-23', '', '数学作业'],
    ['本周一 补交', '2026-12-14', '', '补交'],
    ['明天下午3点半 交实验报告', '2026-12-17', '15:30', '交实验报告'],
    ['后天 晚上七点 钢琴课', '2026-12-18', '19:00', '钢琴课'],
    ['大后天 上午9点 体检', '2026-12-19', '09:00', '体检'],
    ['12月24日 平安夜晚会', '2026-12-24', '', '平安夜晚会'],
    ['1月5号 开学', '2027-01-05', '', '开学'], // a date past this year is next year's
    ['2027-03-01 9:05 模考', '2027-03-01', '09:05', '模考'],
    ['3/2 报名截止', '2027-03-02', '', '报名截止'],
    ['20号 交表', '2026-12-20', '', '交表'],
    ['8号 交表', '2027-01-08', '', '交表'],
    ['背单词', TODAY, '', '背单词'], // no day: today
    ['中午12点 社团', TODAY, '12:00', '社团'],
  ])('%s', (line, day, time, title) => {
    const read = readQuickAdd(line, TODAY);
    expect(read).toEqual({ ok: true, entry: { day, time, title, dayGiven: day !== TODAY || /今|周三/.test(line) } });
  });

  it.each([
    ['', '请写下要记的事，例如「周五 16:00 物理小测」。'],
    ['周五 16:00', '还缺要做的事，例如「周五 16:00 物理小测」。'],
    ['2月30日 聚会', '没有 2 月 30 日这一天，请检查日期。'],
    ['周五 25:99 物理小测', '没有 25:99 这个时间，请检查时间。'],
  ])('%s is refused', (line, error) => {
    expect(readQuickAdd(line, TODAY)).toEqual({ ok: false, error });
  });
});

describe('blocks of the timetable', () => {
  const option = (...slots: [string, string][]) => ({ times: slots.map(([day, start]) => ({ day, start, end: '' })) });
  it('tells two groups that meet at the same time from two that do not', () => {
    expect(sameBlock(option(['周一', '10:10'], ['周三', '08:00']), option(['周三', '08:00']))).toBe(true);
    expect(sameBlock(option(['周一', '10:10']), option(['周一', '11:05']))).toBe(false);
    expect(sameBlock(option(), option(['周一', '10:10']))).toBe(false);
  });
});
