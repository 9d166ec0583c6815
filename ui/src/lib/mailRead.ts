// Mails read in this run of the page. The program holds its answers for a
// while (the mail list 45 s, home 60 s, the unread count five minutes), so an
// answer may still call a mail unread that the student has just read. The page
// remembers each read until every such answer has been renewed, and shows the
// mail read everywhere meanwhile: in the list and in home's unread count.

const LIST_CACHE_MS = 45_000;
const HOME_CACHE_MS = 60_000;
const UNREAD_CACHE_MS = 300_000;
// Long enough for a count held by the program to reach home and leave again.
export const READ_MEMORY_MS = Math.max(LIST_CACHE_MS, HOME_CACHE_MS + UNREAD_CACHE_MS);

interface Read {
  at: number;
  wasUnread: boolean;
}

const reads = new Map<string, Read>();

// The unread count home showed last, and when the program made it (as far as
// the page can tell).
let lastCount: { count: number; madeAt: number } | null = null;

function forgetOld(now: number): void {
  for (const [uid, read] of reads) if (now - read.at >= READ_MEMORY_MS) reads.delete(uid);
}

// The student opened a mail; `wasUnread` says whether the list showed it unread.
export function noteRead(uid: string, wasUnread: boolean, now = Date.now()): void {
  forgetOld(now);
  const earlier = reads.get(uid);
  // A mail read twice was unread only before the first reading.
  reads.set(uid, { at: earlier?.at ?? now, wasUnread: earlier ? earlier.wasUnread : wasUnread });
}

export function readLately(uid: string, now = Date.now()): boolean {
  forgetOld(now);
  return reads.has(uid);
}

// Home's unread count less the mails read since the program counted. The
// count comes from a cache of its own: an unchanged count within that cache's
// lifetime is taken to be the same count, made when it was first seen.
export function unreadShown(count: number, builtAt: number, now = Date.now()): number {
  forgetOld(now);
  const madeAt =
    lastCount && lastCount.count === count && builtAt >= lastCount.madeAt && builtAt - lastCount.madeAt < UNREAD_CACHE_MS
      ? lastCount.madeAt
      : builtAt;
  lastCount = { count, madeAt };
  let since = 0;
  for (const read of reads.values()) if (read.wasUnread && read.at > madeAt) since += 1;
  return Math.max(0, count - since);
}

// For tests: a new run of the page.
export function forgetReads(): void {
  reads.clear();
  lastCount = null;
}
