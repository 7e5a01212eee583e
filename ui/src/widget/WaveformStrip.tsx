import { useEffect, useRef, useState } from 'react';
import type { StateSnapshot, WavePayload } from '../protocol';
import { subscribe } from '../shell';
import { barRects, barValue, levelDbfs, pushBar, WAVE_WAITING, waveCaption } from './wave';

// Live level bars fed by the "wave" event. Each event redraws the whole
// strip; the bar list never holds more bars than fit the width.
export function WaveformStrip() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const bars = useRef<number[]>([]);
  const [caption, setCaption] = useState(WAVE_WAITING);

  useEffect(() => {
    let gone = false;
    const stop = subscribe<WavePayload>('wave', (p) => {
      const c = canvas.current;
      if (gone || !c || document.visibilityState === 'hidden') return;
      const ctx = c.getContext('2d');
      if (!ctx) return;
      const ratio = window.devicePixelRatio || 1;
      const w = c.clientWidth;
      const h = c.clientHeight;
      c.width = Math.round(w * ratio);
      c.height = Math.round(h * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      const level = levelDbfs(p?.rms);
      pushBar(bars.current, barValue(level), w);
      ctx.clearRect(0, 0, w, h);
      ctx.fillStyle = getComputedStyle(c).color;
      for (const r of barRects(bars.current, h)) ctx.fillRect(r.x, r.y, r.w, r.h);
      setCaption(waveCaption(p?.seconds, level, p?.peak));
    });
    return () => {
      gone = true;
      stop();
    };
  }, []);

  return (
    <div className="wave">
      <canvas ref={canvas} aria-label="실제 마이크 음량 파형" />
      <span>{caption}</span>
    </div>
  );
}

// The device delivering the audio, known once the first frames arrived.
export function recordingDevice(s: StateSnapshot): string | null {
  if (!s.activity.includes('녹음 중') || s.microphone?.color !== 'green') return null;
  return s.microphone.reason;
}

export function RecordingDeviceLabel({ device }: { device: string | null }) {
  if (device === null) return null;
  return (
    <span className="recording-device" title={device}>
      {device}
    </span>
  );
}
