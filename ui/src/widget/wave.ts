// Level arithmetic of the live level strip.

export const WAVE_WAITING = '마이크 신호 대기';

export function levelDbfs(rms: number | null | undefined): number {
  const r = typeof rms === 'number' && Number.isFinite(rms) ? rms : 0;
  return 20 * Math.log10(Math.max(r, 0.000001));
}

// -72 dBFS and below is an empty bar, 0 dBFS a full one.
export function barValue(level: number): number {
  return Math.max(0, (level + 72) / 72);
}

export function maxBars(width: number): number {
  return Math.floor(width / 5);
}

export function pushBar(bars: number[], value: number, width: number): number[] {
  bars.push(value);
  const limit = maxBars(width);
  if (bars.length > limit) bars.splice(0, bars.length - limit);
  return bars;
}

export function waveCaption(seconds: number | null | undefined, level: number, peak: number | null | undefined): string {
  const total = typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  const minutes = Math.floor(total / 60);
  const secs = String(Math.floor(total % 60)).padStart(2, '0');
  const p = typeof peak === 'number' && Number.isFinite(peak) ? peak : 0;
  const word = p > 0.98 ? '입력이 너무 큽니다' : level < -50 ? '입력이 작습니다' : '음성 입력 중';
  return `${minutes}:${secs} · ${Math.round(level)} dBFS · ${word}`;
}

export interface BarRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function barRects(bars: number[], height: number): BarRect[] {
  return bars.map((v, i) => {
    const h = Math.max(1, v * (height - 8));
    return { x: 5 * i, y: (height - h) / 2, w: 3, h };
  });
}
