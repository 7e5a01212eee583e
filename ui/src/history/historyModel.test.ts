import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../protocol';
import { slot } from '../testing/fixtures';
import {
  entryProgram,
  entrySlotWord,
  entryTargetText,
  entryText,
  entryTime,
  entryWindow,
  newestFirst,
  sameHistory,
} from './historyModel';

function entry(id: number, over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    createdAt: 1767225600000 + id,
    transcript: { raw: '', correction: null, edited: `글 ${id}`, revision: 1 },
    target: null,
    targetInfo: '',
    status: '편집 저장',
    ...over,
  };
}

describe('history order', () => {
  // Stored oldest first: ids 1..20, so id 20 is the newest.
  const entries = Array.from({ length: 20 }, (_, i) => entry(i + 1));

  it('shows the newest first without reordering the stored list itself', () => {
    expect(newestFirst(entries).map((e) => e.id)).toEqual(Array.from({ length: 20 }, (_, i) => 20 - i));
    expect(entries[0].id).toBe(1);
  });
});

describe('history entry texts', () => {
  const delivered = entry(1, { target: slot(2, true), targetInfo: '메모장 · 본문', status: '키 전송 접수 완료 · 실제 반영 미검증' });
  const focused = entry(2, { targetInfo: '브라우저 · 주소창\n위치 (1, 2)', status: '현재 입력칸 · 전송 시작' });
  const edit = entry(3);
  const noLocator = entry(4, { target: slot(4, false), targetInfo: 'x' });

  it.each([
    ['a delivery to a slot', delivered, '슬롯 2', '슬롯 2 · 대상 필드 2', 'C:\\app.exe', '창'],
    ['a delivery into the focused field', focused, '현재 입력칸', '현재 입력칸 · 등록 없음', null, null],
    ['a saved edit', edit, '미배정', '편집 저장 · 대상 미배정', null, null],
    ['a slot copy without locator', noLocator, '슬롯 4', '슬롯 4 · 입력 대상 4', null, null],
  ])('%s', (_n, e, word, target, program, window) => {
    expect(entrySlotWord(e)).toBe(word);
    expect(entryTargetText(e)).toBe(target);
    expect(entryProgram(e)).toBe(program);
    expect(entryWindow(e)).toBe(window);
  });

  it('shows an empty text as (빈 내용)', () => {
    expect(entryText(entry(5, { transcript: { raw: 'r', correction: null, edited: '', revision: 1 } }))).toBe('(빈 내용)');
    expect(entryText(entry(5))).toBe('글 5');
  });

  it('formats the time as the web view formats a Korean date and time', () => {
    // A local time: the page shows the entry in the machine's own time zone,
    // so an instant fixed in UTC reads as another day or minute elsewhere.
    const ms = new Date(2026, 0, 2, 3, 4, 5).getTime();
    expect(entryTime(ms)).toBe(new Date(ms).toLocaleString('ko-KR'));
    expect(entryTime(ms)).toMatch(/^2026\. 1\. 2\. .*:04:05$/);
  });

  it('notices a changed status and nothing else unchanged', () => {
    const list = [delivered, edit];
    expect(sameHistory(list, JSON.parse(JSON.stringify(list)))).toBe(true);
    expect(sameHistory(list, [{ ...delivered, status: '전송 전 보류: x' }, edit])).toBe(false);
    expect(sameHistory(list, [edit])).toBe(false);
  });
});
