import type { Document, Health, Settings, Slot, StateSnapshot } from '../protocol';

export const DEFAULT_SHORTCUTS = [
  { action: 'record', key: 'Control+Alt+Space' },
  { action: 'prepare', key: 'Control+Alt+P' },
  { action: 'cancel', key: 'Control+Alt+C' },
  { action: 'show', key: 'Control+Alt+O' },
  ...[1, 2, 3, 4, 5].flatMap((n) => [
    { action: `capture:${n}`, key: `Control+Alt+Shift+Digit${n}` },
    { action: `deliver:${n}`, key: `Control+Alt+Digit${n}` },
  ]),
];

export function health(color: Health['color'] = 'gray', reason = '미등록', scope = '입력 대상'): Health {
  return { color, reason, checkedAt: 1_700_000_000_000, scope };
}

export function slot(number: number, registered = false): Slot {
  return {
    number,
    name: registered ? `대상 필드 ${number}` : `입력 대상 ${number}`,
    bindingRevision: registered ? 1 : 0,
    locator: registered
      ? { program: 'C:\\app.exe', window: '창', automationId: '', name: '입력', className: 'Edit', kind: 50004 }
      : null,
  };
}

export function settings(over: Partial<Settings> = {}): Settings {
  return {
    microphone: { deviceId: null, deviceName: '', gainDb: 0 },
    model: 'small',
    cloud: { groqEnabled: false, azureEnabled: false, azureRegion: '' },
    correction: false,
    rules: [],
    shortcuts: DEFAULT_SHORTCUTS.map((s) => ({ ...s })),
    theme: 'system',
    ...over,
  };
}

export function documentOf(over: Partial<Document> = {}): Document {
  return {
    widgetPosition: null,
    alwaysOnTop: false,
    history: [],
    schemaVersion: 1,
    nextId: 1,
    current: { raw: '', correction: null, edited: '', revision: 0 },
    tasks: [],
    notes: [],
    slots: [1, 2, 3, 4, 5].map((n) => slot(n)),
    settings: settings(),
    delivery: null,
    ...over,
  };
}

export function snapshot(over: Partial<StateSnapshot> = {}): StateSnapshot {
  return {
    micTest: {
      id: null,
      checkedAt: 0,
      playId: 0,
      phase: '',
      input: '',
      output: '',
      peak: 0,
      sourceClipped: false,
      seconds: 0,
      error: '',
    },
    partialSeconds: null,
    widgetCollapsed: false,
    widget: false,
    widgetSlot: 0,
    widgetStatus: '대기',
    widgetTarget: '',
    credentialPresent: [false, false],
    modelOperation: null,
    document: documentOf(),
    sequence: 1,
    activity: '대기',
    message: '',
    saveStatus: '새 작업 공간',
    targets: [1, 2, 3, 4, 5].map(() => health()),
    microphone: health('gray', '다음 녹음에서 입력을 확인합니다.', '선택한 마이크'),
    stt: health('gray', '모델 파일을 확인하세요.', '로컬 모델'),
    models: [],
    downloadBytes: 0,
    downloadModel: null,
    storagePath: '/home/user/.local/share/dev.mardenlo.sayloom',
    elapsedMs: null,
    dirtyDrafts: [],
    ...over,
  };
}
