import type { HistoryEntry } from '../protocol';

export const HISTORY_PAGE_SIZE = 8;

// The stored list is oldest first; the table shows the newest first.
export function newestFirst(entries: HistoryEntry[]): HistoryEntry[] {
  return [...entries].reverse();
}

// The target column: a delivery to a slot keeps a copy of that slot; a
// delivery into the focused field has no slot but its description; a saved
// edit has neither.
export function entrySlotWord(entry: HistoryEntry): string {
  if (entry.target) return `슬롯 ${entry.target.number}`;
  if (entry.targetInfo !== '') return '현재 입력칸';
  return '미배정';
}

export function entryTargetText(entry: HistoryEntry): string {
  if (entry.target) return `슬롯 ${entry.target.number} · ${entry.target.name}`;
  if (entry.targetInfo !== '') return '현재 입력칸 · 등록 없음';
  return '편집 저장 · 대상 미배정';
}

export const NO_RECORD = '기록 없음';

export function entryProgram(entry: HistoryEntry): string | null {
  const p = entry.target?.locator?.program ?? '';
  return p === '' ? null : p;
}

export function entryWindow(entry: HistoryEntry): string | null {
  const w = entry.target?.locator?.window ?? '';
  return w === '' ? null : w;
}

export function entryText(entry: HistoryEntry): string {
  const t = entry.transcript?.edited ?? '';
  return t === '' ? '(빈 내용)' : t;
}

const timeFormat = new Intl.DateTimeFormat('ko-KR', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

export function entryTime(ms: number): string {
  return timeFormat.format(new Date(ms));
}

// Equality for the screen's selector. Entries rarely change once written
// (a delivery's status does), but everything shown is compared.
export function sameHistory(a: HistoryEntry[], b: HistoryEntry[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (
      x.id !== y.id ||
      x.createdAt !== y.createdAt ||
      x.status !== y.status ||
      x.targetInfo !== y.targetInfo ||
      x.transcript.edited !== y.transcript.edited ||
      x.transcript.raw !== y.transcript.raw ||
      x.transcript.correction !== y.transcript.correction ||
      (x.target === null) !== (y.target === null) ||
      (x.target !== null &&
        y.target !== null &&
        (x.target.number !== y.target.number ||
          x.target.name !== y.target.name ||
          x.target.locator?.program !== y.target.locator?.program ||
          x.target.locator?.window !== y.target.locator?.window))
    ) {
      return false;
    }
  }
  return true;
}
