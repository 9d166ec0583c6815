// A stored lesson group and a subject option name the same group when their
// subject, teacher and group agree (surrounding blanks aside).
export function selectionKey(item: { subject: string; teacher: string; group: string }): string {
  return [item.subject, item.teacher, item.group].map((s) => (s ?? '').trim()).join('\u0001');
}
