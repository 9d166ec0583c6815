import { describe, expect, it } from 'vitest';
import { addressOf, matchContacts, nameOf, validAddress } from '../src/lib/contacts';
import { moveItem, siteUrl, taskKey } from '../src/lib/order';
import { selectionKey } from '../src/lib/selection';

describe('reordering', () => {
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c', 'd']],
    [1, 9, ['a', 'b', 'c', 'd']],
  ])('moving %i to %i', (from, to, expected) => {
    const list = ['a', 'b', 'c', 'd'];
    expect(moveItem(list, from, to)).toEqual(expected);
    expect(list).toEqual(['a', 'b', 'c', 'd']);
  });

  it('keys a task by title and due time, as the program dismisses and orders it', () => {
    expect(taskKey({ title: 'Essay', due_at: '2026-12-18T23:59:00' })).toBe('Essay|2026-12-18T23:59:00');
    expect(taskKey({ title: 'Essay', due_at: null })).toBe('Essay|');
  });

  it('joins site paths', () => {
    expect(siteUrl('https://school.managebac.cn/', '/student/ib/activity/cas')).toBe('https://school.managebac.cn/student/ib/activity/cas');
    expect(siteUrl('', '/student')).toBe('');
    expect(siteUrl('https://a.example', 'https://b.example/x')).toBe('https://b.example/x');
  });
});

describe('contacts', () => {
  const contacts = [
    { name: '王老师', email: 'wang@school.cn', custom: true },
    { name: 'Anna Li', email: 'anna.li@school.cn' },
    { name: '', email: 'office@school.cn' },
  ];
  it('completes by name or address, case-insensitively, in list order', () => {
    expect(matchContacts(contacts, 'ANNA').map((c) => c.email)).toEqual(['anna.li@school.cn']);
    expect(matchContacts(contacts, '王').map((c) => c.email)).toEqual(['wang@school.cn']);
    expect(matchContacts(contacts, 'school.cn', 2).length).toBe(2);
    expect(matchContacts(contacts, '  ').length).toBe(3);
  });

  it('finds the address in a From header', () => {
    expect(addressOf('"Anna Li" <anna.li@school.cn>')).toBe('anna.li@school.cn');
    expect(addressOf('office@school.cn')).toBe('office@school.cn');
  });

  it.each([
    ['"Anna Li" <anna.li@school.cn>', 'Anna Li'],
    ['王老师 <wang@school.cn>', '王老师'],
    ['<office@school.cn>', 'office@school.cn'],
    ['office@school.cn', 'office@school.cn'],
    ['"" <x@school.cn>', 'x@school.cn'],
  ])('the list names the sender of %s as %s', (from, name) => {
    expect(nameOf(from)).toBe(name);
  });

  it.each([
    ['a@b.cn', true],
    ['a@b', false],
    ['a b@c.cn', false],
    ['a@b.cn, c@d.cn', false],
    ['@b.cn', false],
  ])('%s is valid: %s', (address, ok) => {
    expect(validAddress(address)).toBe(ok);
  });
});

describe('subject selection', () => {
  it('matches a stored group to its option despite surrounding blanks', () => {
    expect(selectionKey({ subject: 'History HL/SL2 ', teacher: 'T1', group: ' B' })).toBe(
      selectionKey({ subject: 'History HL/SL2', teacher: 'T1', group: 'B' }),
    );
    expect(selectionKey({ subject: 'History', teacher: 'T1', group: 'B' })).not.toBe(
      selectionKey({ subject: 'History', teacher: 'T2', group: 'B' }),
    );
  });
});
