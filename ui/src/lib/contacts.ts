// Address completion for the compose form: the merged contact list, searched
// the way the program's own contact search works (name and address together,
// case-insensitive), best first.
import type { Contact } from './types';

export function matchContacts(contacts: readonly Contact[], query: string, limit = 8): Contact[] {
  const q = query.trim().toLowerCase();
  if (!q) return contacts.slice(0, limit);
  const out: Contact[] = [];
  for (const c of contacts) {
    if (`${c.name} ${c.email}`.toLowerCase().includes(q)) {
      out.push(c);
      if (out.length >= limit) break;
    }
  }
  return out;
}

// The address inside a From header such as "Name <a@b.c>".
export function addressOf(from: string): string {
  const m = /<([^>]+)>/.exec(from);
  if (m) return m[1].trim();
  const bare = /[^\s<>"']+@[^\s<>"']+/.exec(from);
  return bare ? bare[0] : from.trim();
}

// The name in a From header ("王老师 <wang@school.cn>" gives "王老师"), or the
// address when the header names nobody.
export function nameOf(from: string): string {
  const m = /^\s*"?([^"<]*?)"?\s*<[^>]*>\s*$/.exec(from);
  const name = m ? m[1].trim() : '';
  return name || addressOf(from);
}

// Checked like the program checks a contact's address, so the form can say
// what is wrong before sending.
export function validAddress(address: string): boolean {
  const a = address.trim();
  const at = a.lastIndexOf('@');
  return at > 0 && a.slice(at + 1).includes('.') && !/\s/.test(a);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}
