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
    // Whether the shell is there at all (false: every call is refused).
    connected: fixture.connected !== false,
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
        if (delay) setTimeout(go, delay);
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
