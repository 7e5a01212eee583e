// Snapshots for the browser tests, in the program's JSON form.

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

export function health(color = 'gray', reason = '미등록', scope = '입력 대상') {
  return { color, reason, checkedAt: 1767225600000, scope };
}

export function slot(number, name = null) {
  const registered = name !== null;
  return {
    number,
    name: registered ? name : `입력 대상 ${number}`,
    bindingRevision: registered ? 1 : 0,
    locator: registered
      ? { program: '/usr/bin/gedit', window: '제목 없는 문서', automationId: '', name: '본문', className: 'GtkTextView', kind: 50004 }
      : null,
  };
}

export function snapshot({ registered = {}, theme = 'light', current = {}, ...over } = {}) {
  const slots = [1, 2, 3, 4, 5].map((n) => slot(n, registered[n] ?? null));
  const targets = slots.map((s) =>
    s.locator ? health('green', `${s.name} · 편집 가능 · (120, 340)`, 'UIA 입력 요소 존재·편집 가능 확인; AI 서비스 연결은 확인하지 않음') : health(),
  );
  targets[1] = slots[1].locator ? health('yellow', '등록은 유지됩니다.', '입력 직전 재확인') : targets[1];
  return {
    micTest: { id: null, checkedAt: 0, playId: 0, phase: '', input: '', output: '', peak: 0, sourceClipped: false, seconds: 0, error: '' },
    partialSeconds: null,
    widgetCollapsed: false,
    widget: false,
    widgetSlot: 0,
    widgetStatus: '대기',
    widgetTarget: '',
    credentialPresent: [false, false],
    modelOperation: null,
    document: {
      widgetPosition: null,
      alwaysOnTop: false,
      history: [],
      schemaVersion: 1,
      nextId: 10,
      current: { raw: '', correction: null, edited: '', revision: 0, ...current },
      tasks: [],
      notes: [],
      slots,
      settings: {
        microphone: { deviceId: null, deviceName: '', gainDb: 0 },
        model: 'small',
        cloud: { groqEnabled: false, azureEnabled: false, azureRegion: '' },
        correction: false,
        rules: [],
        shortcuts: DEFAULT_SHORTCUTS,
        theme,
      },
      delivery: null,
    },
    sequence: 1,
    activity: '대기',
    message: '',
    saveStatus: '저장됨',
    targets,
    microphone: health('gray', '다음 녹음에서 입력을 확인합니다.', '선택한 마이크'),
    stt: health('yellow', '다음 녹음에서 실제 전사를 확인합니다.', '로컬 Whisper · CPU'),
    models: [
      { id: 'small', bytes: 487601967, sha256: '1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b', installed: true },
      { id: 'large-v3-turbo', bytes: 1624555275, sha256: '1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69', installed: false },
    ],
    downloadBytes: 0,
    downloadModel: null,
    storagePath: '/home/user/.local/share/dev.mardenlo.sayloom',
    elapsedMs: 1234,
    dirtyDrafts: [],
    ...over,
  };
}

export const HOSTILE = '<img src=x onerror=alert(1)>';

export function task(id, { title = '', text = '', slot = null, raw = '', revision = 1 } = {}) {
  return {
    id,
    title,
    transcript: { raw, correction: null, edited: text, revision },
    slot,
    bindingRevision: slot === null ? null : 1,
  };
}

export function note(id, { title = '', body = '', tags = [], labels = [], revision = 1 } = {}) {
  return { labels, id, title, body, tags, revision };
}

// A saved edit by default; `slot` makes it a delivery to that slot, `info`
// alone a delivery into the focused field.
export function historyEntry(id, { text = '', slot = null, info = '', status = '편집 저장', createdAt = 1767225600000 + id * 60000, raw = '', correction = null } = {}) {
  return {
    id,
    createdAt,
    transcript: { raw, correction, edited: text, revision: id },
    target: slot === null ? null : slot,
    targetInfo: info,
    status,
  };
}
