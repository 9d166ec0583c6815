// @vitest-environment jsdom
// The method catalogue types every call: the build's type check fails on a
// call the program would refuse or on a field it never sends (each
// `@ts-expect-error` below must meet an error, or the check fails too).
import { afterEach, describe, expect, it } from 'vitest';
import { call, callRaw } from '../src/lib/bridge';
import { METHOD_NAMES, METHODS } from '../src/lib/methods';
import { installApi, ok } from './harness';

afterEach(() => {
  delete window.api;
});

describe('method catalogue', () => {
  it('names each method once, as the bridge spells them', () => {
    expect(new Set(METHOD_NAMES).size).toBe(METHOD_NAMES.length);
    for (const name of METHOD_NAMES) expect(name).toMatch(/^[a-z]+(_[a-z]+)*$/);
    expect(Object.keys(METHODS)).toEqual(METHOD_NAMES);
  });

  it('types the arguments and the data of every call', async () => {
    const calls = installApi({
      mail_list: () => ok({ mails: [], shared: false }),
      schedule_range: () => ok({ events: [] }),
    });
    const list = await call('mail_list', true, 30);
    if (list.ok) {
      const shared: boolean = list.data.shared;
      expect(shared).toBe(false);
      // @ts-expect-error: the list has no count
      expect(list.data.count).toBeUndefined();
    }
    await call('schedule_range', '2026-12-14', '2026-12-20');
    expect(calls).toEqual([
      ['mail_list', true, 30],
      ['schedule_range', '2026-12-14', '2026-12-20'],
    ]);

    const wrong = async () => {
      // @ts-expect-error: a method the program does not have
      await call('mail_delete', '3');
      // @ts-expect-error: the uid travels as text
      await call('mail_read', 3);
      // @ts-expect-error: a range needs its last day
      await call('schedule_range', '2026-12-14');
      // @ts-expect-error: home takes no arguments
      await call('home_data', 'today');
      // @ts-expect-error: dialogs too are typed
      await callRaw('task_pick_and_submit', '1');
    };
    expect(typeof wrong).toBe('function');
  });
});
