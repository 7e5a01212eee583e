import { describe, expect, it } from 'vitest';
import { documentOf, slot, snapshot } from '../testing/fixtures';
import { nextTarget, targetCycle, widgetView } from './widgetModel';
import { barRects, barValue, levelDbfs, maxBars, pushBar, waveCaption } from './wave';

function withSlots(registered: number[]) {
  return snapshot({ document: documentOf({ slots: [1, 2, 3, 4, 5].map((n) => slot(n, registered.includes(n))) }) });
}

describe('widget target cycling', () => {
  it.each([
    [[], 0, 0],
    [[2, 4], 4, 0],
    [[2, 4], 0, 2],
    [[2, 4], 2, 4],
    [[2, 4], 3, 0],
    [[1, 2, 3, 4, 5], 5, 0],
  ])('registered %j, target %i -> %i', (registered, current, next) => {
    expect(nextTarget(targetCycle(withSlots(registered)), current)).toBe(next);
  });
});

describe('widgetView', () => {
  it.each([
    ['대기', '전송됨 · Enter 없음', { statusText: '전송됨 · Enter 없음', sentLook: true, failedLook: false, busy: false }],
    ['대기', '', { statusText: '대기', sentLook: false, failedLook: false }],
    ['대기', '입력 보류: 대상 없음', { failedLook: true }],
    ['대기', '저장 실패 · 입력 보류', { failedLook: true }],
    ['녹음 중', '실패 · 작업 창 확인', { statusText: '녹음 중', recording: true, busy: true, failedLook: false }],
    ['다음 작업 녹음 중', '대기', { recording: true }],
    ['로컬 Whisper · CPU · 전사 중', '대기', { recording: false, busy: true }],
  ])('activity %s, status %s', (activity, widgetStatus, expected) => {
    expect(widgetView(snapshot({ activity, widgetStatus }))).toMatchObject(expected);
  });

  it('describes the target by its slot, or asks for a click for the focused field', () => {
    const s = withSlots([3]);
    expect(widgetView({ ...s, widgetSlot: 3 })).toMatchObject({ targetLabel: '슬롯 3', targetDetail: '대상 필드 3' });
    expect(widgetView({ ...s, widgetSlot: 0 })).toMatchObject({
      targetLabel: '현재 입력칸',
      targetDetail: '녹음 시작 전 입력칸을 클릭하세요',
    });
    expect(widgetView({ ...s, widgetSlot: 3, activity: '입력 중', widgetTarget: '메모장' }).targetDetail).toBe('메모장');
  });
});

describe('wave arithmetic', () => {
  it.each([
    [0, -120],
    [1, 0],
    [0.1, -20],
    [null, -120],
  ])('rms %s is %s dBFS', (rms, db) => expect(levelDbfs(rms)).toBeCloseTo(db, 6));

  it.each([
    [-120, 0],
    [-72, 0],
    [-36, 0.5],
    [0, 1],
  ])('level %s gives bar %s', (level, bar) => expect(barValue(level)).toBeCloseTo(bar, 6));

  it.each([
    [0, -120, 0, '0:00 · -120 dBFS · 입력이 작습니다'],
    [65.9, -20.4, 0.5, '1:05 · -20 dBFS · 음성 입력 중'],
    [3, -60, 0.99, '0:03 · -60 dBFS · 입력이 너무 큽니다'],
    [3, -50, 0.2, '0:03 · -50 dBFS · 음성 입력 중'],
  ])('caption at %s s, %s dBFS, peak %s', (s, level, peak, text) => expect(waveCaption(s, level, peak)).toBe(text));

  it('keeps at most one bar per 5 pixels and draws an empty bar 1 pixel high', () => {
    expect(maxBars(300)).toBe(60);
    const bars: number[] = [];
    for (let i = 0; i < 100; i++) pushBar(bars, i, 300);
    expect(bars.length).toBe(60);
    expect(bars[0]).toBe(40);
    expect(barRects([0, 1], 44)).toEqual([
      { x: 0, y: 21.5, w: 3, h: 1 },
      { x: 5, y: 4, w: 3, h: 36 },
    ]);
  });
});
