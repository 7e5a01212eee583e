// Injected before the page script by every browser test: stands in for the
// desktop program's shell (window.__sayloom) with an in-page model of the
// program that behaves like it where the tests need it, records every call,
// and lets a test emit events and shape replies.
(() => {
  const fixture = window.__mockFixture || {};
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const listeners = new Map();
  const mock = {
    state: fixture.state ? clone(fixture.state) : null,
    calls: [],
    // op -> milliseconds to hold the reply back
    delays: fixture.delays || {},
    // op -> refusal text
    refusals: fixture.refusals || {},
    // Ops whose replies wait until `release(op)`: a test decides when a
    // request ends instead of guessing with a delay.
    held: new Set(fixture.held || []),
    waiting: [],
    release(op) {
      mock.held.delete(op);
      const go = mock.waiting.filter((w) => w.op === op);
      mock.waiting = mock.waiting.filter((w) => w.op !== op);
      for (const w of go) w.go();
    },
    // Lets the waiting replies of one kind through, the newest first, as the
    // program's pool of request threads may take requests sent back to back;
    // the kind stays held. Returns how many went through.
    releaseReversed(op) {
      const go = mock.waiting.filter((w) => w.op === op).reverse();
      mock.waiting = mock.waiting.filter((w) => w.op !== op);
      for (const w of go) w.go();
      return go.length;
    },
    // Whether the shell is there at all (false: every call is refused).
    connected: fixture.connected !== false,
    // The answer of "microphone_inputs".
    microphones: fixture.microphones || {
      default: '내장 마이크',
      devices: [
        ['wasapi:alsa_input.pci-0000_00_1f.3.analog-stereo', '내장 마이크'],
        ['wasapi:alsa_input.usb-Blue_Yeti-00.analog-stereo', 'USB 마이크'],
      ],
    },
    // A shortcut capture in progress (the program then refuses settings).
    capturing: false,
    emit(name, payload) {
      for (const cb of listeners.get(name) || []) cb(clone(payload));
    },
    // Hands the payload over as it is (benchmarks: no copy in the way).
    emitRaw(name, payload) {
      for (const cb of listeners.get(name) || []) cb(payload);
    },
    publish() {
      mock.state.sequence += 1;
      mock.emit('state', mock.state);
      return clone(mock.state);
    },
    ops() {
      return mock.calls.filter((c) => c.name === 'dispatch').map((c) => c.args.command.op);
    },
  };
  window.__mock = mock;

  function slotOf(n) {
    return mock.state.document.slots.find((s) => s.number === n);
  }

  // The few effects the tests rely on, as the program has them.
  function apply(cmd) {
    const s = mock.state;
    const doc = s.document;
    switch (cmd.op) {
      case 'snapshot':
        return clone(s);
      case 'draft':
        s.dirtyDrafts = s.dirtyDrafts.filter((k) => k !== cmd.key);
        if (cmd.dirty) s.dirtyDrafts.push(cmd.key);
        break;
      case 'edit':
        if (cmd.revision !== doc.current.revision) throw '내용이 변경되었습니다. 최신 내용을 확인한 후 다시 저장하세요.';
        doc.current.edited = cmd.text;
        doc.current.revision = cmd.revision + 1;
        s.saveStatus = '저장됨';
        break;
      case 'deliver':
        if (cmd.revision !== doc.current.revision) throw '입력할 내용이 변경되었습니다. 최신 내용을 확인하세요.';
        s.message = `슬롯 ${cmd.slot} 키 전송 완료. 다음 슬롯을 선택해 입력할 수 있습니다. Enter는 보내지 않았습니다.`;
        break;
      case 'widgetCollapse':
        s.widgetCollapsed = cmd.collapsed;
        break;
      case 'widgetTarget':
        s.widgetSlot = cmd.slot;
        s.widgetTarget = '';
        s.widgetStatus = '대기';
        break;
      case 'alwaysOnTop':
        doc.alwaysOnTop = cmd.enabled;
        break;
      case 'acknowledge':
        doc.delivery = null;
        s.message = '입력 확인을 마쳤습니다. 다시 입력은 별도 요청으로 실행됩니다.';
        break;
      case 'unbind': {
        const slot = slotOf(cmd.slot);
        slot.locator = null;
        slot.bindingRevision += 1;
        slot.name = `입력 대상 ${cmd.slot}`;
        break;
      }
      case 'moveTask': {
        const i = doc.tasks.findIndex((t) => t.id === cmd.id);
        if (i < 0) throw '작업이 없습니다.';
        const j = Math.min(doc.tasks.length - 1, Math.max(0, i + Math.sign(cmd.offset)));
        [doc.tasks[i], doc.tasks[j]] = [doc.tasks[j], doc.tasks[i]];
        s.saveStatus = '저장됨';
        break;
      }
      case 'deleteTask':
        if (s.dirtyDrafts.includes(`task:${cmd.id}`)) throw '편집 중인 작업을 먼저 저장하세요.';
        doc.tasks = doc.tasks.filter((t) => t.id !== cmd.id);
        s.saveStatus = '저장됨';
        break;
      case 'updateTask': {
        const t = doc.tasks.find((x) => x.id === cmd.id);
        if (!t) throw '작업이 없습니다.';
        if (t.transcript.revision !== cmd.revision) throw '내용이 변경되었습니다. 최신 내용을 확인한 후 다시 저장하세요.';
        t.title = cmd.title;
        t.transcript.edited = cmd.text;
        t.transcript.revision = cmd.revision + 1;
        t.slot = cmd.slot;
        t.bindingRevision = cmd.slot === null ? null : slotOf(cmd.slot).bindingRevision;
        s.saveStatus = '저장됨';
        break;
      }
      case 'saveNote': {
        const tags = [...new Set(cmd.tags)].sort((a, b) => a - b);
        const labels = cmd.labels ?? [];
        if (cmd.id === null) {
          doc.notes.push({ labels, id: doc.nextId++, title: cmd.title, body: cmd.body, tags, revision: 1 });
        } else {
          const n = doc.notes.find((x) => x.id === cmd.id);
          if (!n) throw '메모가 없습니다.';
          if (n.revision !== cmd.revision) throw '다른 곳에서 메모가 변경되었습니다. 편집 내용을 복사하고 다시 여세요.';
          Object.assign(n, { labels, title: cmd.title, body: cmd.body, tags, revision: n.revision + 1 });
        }
        s.saveStatus = '저장됨';
        break;
      }
      case 'deleteNote':
        if (s.dirtyDrafts.includes(`note:${cmd.id}`)) throw '편집 중인 메모를 먼저 저장하세요.';
        doc.notes = doc.notes.filter((n) => n.id !== cmd.id);
        s.saveStatus = '저장됨';
        break;
      case 'deleteHistory':
        doc.history = doc.history.filter((h) => h.id !== cmd.id);
        s.saveStatus = '저장됨';
        break;
      case 'clearHistory':
        doc.history = [];
        s.saveStatus = '저장됨';
        break;
      case 'settings': {
        if (mock.capturing) throw '단축키 입력을 마친 뒤 설정을 적용하세요.';
        const next = cmd.settings;
        if (next.cloud.azureRegion !== '' && !/^[a-z0-9]{1,40}$/.test(next.cloud.azureRegion)) {
          throw 'Azure 리전은 영문 소문자와 숫자로 입력하세요. 예: koreacentral';
        }
        if (s.activity !== '대기') throw '녹음·전사가 끝난 뒤 설정을 변경하세요.';
        if (next.rules.some((r) => r.from.trim() === '')) throw '사전 항목의 길이를 확인하세요.';
        doc.settings = next;
        s.saveStatus = '저장됨';
        break;
      }
      case 'resetShortcuts':
        if (s.activity !== '대기') throw '녹음·전사가 끝난 뒤 설정을 변경하세요.';
        doc.settings.shortcuts = [
          ['record', 'Control+Alt+Space'],
          ['prepare', 'Control+Alt+P'],
          ['cancel', 'Control+Alt+C'],
          ['show', 'Control+Alt+O'],
          ...[1, 2, 3, 4, 5].flatMap((n) => [
            [`capture:${n}`, `Control+Alt+Shift+Digit${n}`],
            [`deliver:${n}`, `Control+Alt+Digit${n}`],
          ]),
        ].map(([action, key]) => ({ action, key }));
        s.saveStatus = '저장됨';
        break;
      case 'shortcutCapture':
        mock.capturing = cmd.active;
        break;
      case 'saveCredential':
      case 'deleteCredential':
        s.credentialPresent[cmd.provider === 'groq' ? 0 : 1] = cmd.op === 'saveCredential';
        s.message = cmd.op === 'saveCredential' ? 'API 키를 Windows 자격 증명 저장소에 저장했습니다.' : 'API 키를 삭제했습니다.';
        break;
      case 'download':
        s.downloadModel = cmd.model;
        s.downloadBytes = 0;
        break;
      case 'deleteModel':
        s.modelOperation = cmd.model;
        s.message = '모델 메모리 해제 후 파일을 삭제합니다.';
        break;
      case 'micStart':
        s.micTest = {
          id: cmd.id,
          checkedAt: Date.now(),
          playId: 0,
          phase: 'recording',
          input: cmd.microphone.deviceName || (mock.microphones.default ?? ''),
          output: '',
          peak: 0,
          sourceClipped: false,
          seconds: 0,
          error: '',
        };
        break;
      case 'micEnd':
        if (s.micTest.id === cmd.id && s.micTest.phase === 'recording') {
          Object.assign(s.micTest, { phase: 'ready', checkedAt: Date.now(), peak: 0.5, seconds: 5 });
        }
        break;
      case 'micPlay':
        if (s.micTest.id === cmd.id) Object.assign(s.micTest, { phase: 'playing', playId: s.micTest.playId + 1, output: '기본 스피커', error: '' });
        break;
      case 'micStop':
        if (s.micTest.id === cmd.id && s.micTest.playId === cmd.playId) s.micTest.phase = 'ready';
        break;
      case 'micClear':
        if (cmd.id === null || cmd.id === s.micTest.id) {
          s.micTest = { id: null, checkedAt: 0, playId: 0, phase: '', input: '', output: '', peak: 0, sourceClipped: false, seconds: 0, error: '' };
        }
        break;
      default:
        break;
    }
    return mock.publish();
  }

  window.__sayloom = {
    invoke(name, args) {
      mock.calls.push({ name, args: clone(args || {}), at: performance.now() });
      if (!mock.connected) return Promise.reject('데스크톱 셸 없음');
      if (name !== 'dispatch') {
        if (name === 'start_dragging') return Promise.resolve(null);
        if (name === 'microphone_inputs') {
          return mock.refusals[name] ? Promise.reject(mock.refusals[name]) : Promise.resolve(clone(mock.microphones));
        }
        if (name === 'microphone_windows_settings') {
          return mock.refusals[name] ? Promise.reject(mock.refusals[name]) : Promise.resolve(null);
        }
        return Promise.reject(`알 수 없는 명령: ${name}`);
      }
      const cmd = args.command;
      const run = () => {
        const refusal = mock.refusals[cmd.op];
        if (refusal) {
          mock.state.message = refusal;
          mock.publish();
          throw refusal;
        }
        return apply(cmd);
      };
      const delay = mock.delays[cmd.op] || 0;
      return new Promise((resolve, reject) => {
        const go = () => {
          try {
            resolve(run());
          } catch (e) {
            reject(e);
          }
        };
        if (mock.held.has(cmd.op)) mock.waiting.push({ op: cmd.op, go });
        else if (delay) setTimeout(go, delay);
        else queueMicrotask(go);
      });
    },
    listen(name, callback) {
      mock.calls.push({ name: `listen:${name}`, args: {}, at: performance.now() });
      if (!mock.connected) return Promise.reject('데스크톱 셸 없음');
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(callback);
      return Promise.resolve(() => listeners.get(name).delete(callback));
    },
  };
})();
