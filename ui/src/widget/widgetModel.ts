import type { StateSnapshot } from '../protocol';
import { isRegistered, shortcutKeyText, slotWord } from '../state/labels';

export interface WidgetView {
  recording: boolean;
  busy: boolean;
  statusText: string;
  failedLook: boolean;
  sentLook: boolean;
  recordKey: string;
  cancelKey: string;
  targetSlot: number;
  targetCycle: number[];
  targetLabel: string;
  targetDetail: string;
}

export function isRecordingActivity(activity: string): boolean {
  return activity.includes('녹음 중');
}

export function targetCycle(s: StateSnapshot): number[] {
  return [0, ...(s.document.slots ?? []).filter(isRegistered).map((slot) => slot.number)];
}

// The slot after `current` in the cycle, wrapping round; a slot that has left
// the cycle (unbound meanwhile) starts again at the focused field.
export function nextTarget(cycle: number[], current: number): number {
  const i = cycle.indexOf(current);
  if (i < 0) return cycle[0] ?? 0;
  return cycle[(i + 1) % cycle.length] ?? 0;
}

export function widgetView(s: StateSnapshot): WidgetView {
  const recording = isRecordingActivity(s.activity);
  const busy = s.activity !== '대기';
  const statusText = busy ? s.activity : s.widgetStatus || '대기';
  const targetSlot = s.widgetSlot ?? 0;
  const shortcuts = s.document.settings?.shortcuts;
  const slotName = s.document.slots?.find((slot) => slot.number === targetSlot)?.name ?? '';
  return {
    recording,
    busy,
    statusText,
    failedLook: statusText.includes('보류') || statusText.includes('실패'),
    sentLook: statusText.startsWith('전송됨'),
    recordKey: shortcutKeyText(shortcuts, 'record'),
    cancelKey: shortcutKeyText(shortcuts, 'cancel'),
    targetSlot,
    targetCycle: targetCycle(s),
    targetLabel: slotWord(targetSlot),
    targetDetail: busy ? s.widgetTarget : targetSlot === 0 ? '녹음 시작 전 입력칸을 클릭하세요' : slotName,
  };
}
