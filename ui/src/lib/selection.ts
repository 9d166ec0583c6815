// A stored lesson group and a subject option name the same group when their
// subject, teacher and group agree (surrounding blanks aside).
export function selectionKey(item: { subject: string; teacher: string; group: string }): string {
  return [item.subject, item.teacher, item.group].map((s) => (s ?? '').trim()).join('\u0001');
}

// Two options of one subject that meet at the same time belong to one block
// of the school's timetable: a student is in one of them, never both.
export function sameBlock(a: { times: { day: string; start: string }[] }, b: { times: { day: string; start: string }[] }): boolean {
  const slots = new Set(a.times.map((t) => `${t.day}|${t.start}`));
  return b.times.some((t) => slots.has(`${t.day}|${t.start}`));
}
