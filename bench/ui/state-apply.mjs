// Page benchmark: how long the page takes from a "state" event to the
// committed render for documents of about 10 KB, 1 MB and 10 MB, and how long
// a keystroke in the dictation editor takes to reach the screen while "state"
// events with a 1 MB document keep arriving. Then, with the 10 MB document
// (2,000 tasks, 5,000 notes, 1,000 history entries): how long each of the
// next-task, notes, history and settings views takes to appear the first time
// and to apply a "state" event while it is shown, and how long a keystroke in
// the task and note editors takes to reach the screen under 1 MB events.
//
// Run from ui/ after "npm run build":  node ../bench/ui/state-apply.mjs
// It uses ui/node_modules (playwright-core) through the browser-test harness
// and Debian's /usr/bin/chromium.
import { Env, launchBrowser, startServer } from '../../ui/e2e/harness.mjs';
import { snapshot } from '../../ui/e2e/fixtures.mjs';

const RUNS = Number(process.env.RUNS || 15);
const KEYS = Number(process.env.KEYS || 120);

// Builds a document in the page (no 10 MB transfer over the debugging
// protocol) and keeps it as JSON text, as the program sends it.
function installGenerator() {
  const sentence = '오늘 회의에서 useEffect 의존성 배열과 API 응답 캐시 전략을 다시 검토하기로 했습니다. ';
  const text = (n, seed) => (sentence.repeat(Math.ceil(n / sentence.length)).slice(0, n) + ` #${seed}`);
  window.__makeState = (base, { tasks, notes, history, taskChars, noteChars, historyChars }) => {
    const s = JSON.parse(JSON.stringify(base));
    const d = s.document;
    let id = 100;
    const transcript = (n, seed) => {
      const t = text(n, seed);
      return { raw: t, correction: null, edited: t, revision: 1 };
    };
    d.tasks = Array.from({ length: tasks }, (_, i) => ({
      id: id++, title: `작업 ${i}`, transcript: transcript(taskChars, i), slot: (i % 5) + 1, bindingRevision: 1,
    }));
    d.notes = Array.from({ length: notes }, (_, i) => ({
      labels: ['회의', `라벨${i % 7}`], id: id++, title: `메모 ${i}`, body: text(noteChars, i), tags: [1, 3], revision: 2,
    }));
    d.history = Array.from({ length: history }, (_, i) => ({
      id: id++, createdAt: 1767225600000 + i * 1000, transcript: transcript(historyChars, i),
      target: i % 2 ? d.slots[0] : null, targetInfo: i % 2 ? '메모장 · 본문' : '', status: i % 2 ? '키 전송 접수 완료 · 실제 반영 미검증' : '편집 저장',
    }));
    d.nextId = id;
    return s;
  };
}

const SIZES = [
  { name: '10 KB', tasks: 3, notes: 3, history: 2, taskChars: 400, noteChars: 300, historyChars: 400 },
  { name: '1 MB', tasks: 200, notes: 500, history: 100, taskChars: 450, noteChars: 250, historyChars: 450 },
  { name: '10 MB', tasks: 2000, notes: 5000, history: 1000, taskChars: 450, noteChars: 250, historyChars: 450 },
];

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const q = (p) => v[Math.min(v.length - 1, Math.floor(p * v.length))];
  return { median: q(0.5), p95: q(0.95), max: v[v.length - 1] };
}
const ms = (x) => `${x.toFixed(1)} ms`;

async function measureApply(page, size) {
  return page.evaluate(
    async ({ size, runs }) => {
      const base = window.__mock.state;
      const state = window.__makeState(base, size);
      let json = JSON.stringify(state);
      const bytes = new TextEncoder().encode(json).length;
      const target = document.querySelector('.statusbar [role="status"]');
      const waitCommit = (expected) =>
        new Promise((resolve) => {
          const obs = new MutationObserver(() => {
            if (target.textContent === expected) {
              obs.disconnect();
              resolve(performance.now());
            }
          });
          obs.observe(target, { childList: true, characterData: true, subtree: true });
        });
      const nextPaint = () => new Promise((r) => requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => r(performance.now()); ch.port2.postMessage(0); }));
      const parsed = [];
      const applied = [];
      const edited = [];
      const painted = [];
      let seq = base.sequence + 1;
      const editor = document.getElementById('transcript');
      const waitText = (expected) =>
        new Promise((resolve) => {
          const check = () => (editor.value === expected ? resolve(performance.now()) : queueMicrotask(check));
          // The text area's value is set during the commit; poll in microtasks
          // and fall back to tasks so the check never starves the renderer.
          const loop = () => (editor.value === expected ? resolve(performance.now()) : setTimeout(loop, 0));
          queueMicrotask(() => (editor.value === expected ? resolve(performance.now()) : loop()));
          void check;
        });
      for (let i = 0; i < runs; i++) {
        // 1. The shell hands over an already parsed payload; a status changes.
        await nextPaint();
        let label = `저장됨 #${i}`;
        let obj = JSON.parse(json);
        obj.sequence = seq++;
        obj.saveStatus = label;
        let done = waitCommit(label);
        let t0 = performance.now();
        window.__mock.emitRaw('state', obj);
        applied.push((await done) - t0);
        painted.push((await nextPaint()) - t0);
        // 2. The payload arrives as JSON text and is parsed in the page.
        label = `저장됨 #${i}b`;
        const text = json.replace(/"saveStatus":"[^"]*"/, `"saveStatus":"${label}"`).replace(/"sequence":\d+/, `"sequence":${seq++}`);
        done = waitCommit(label);
        t0 = performance.now();
        window.__mock.emitRaw('state', JSON.parse(text));
        parsed.push((await done) - t0);
        // 3. A new transcription: the editor follows the stored text.
        await nextPaint();
        obj = JSON.parse(json);
        obj.sequence = seq++;
        obj.document.current = { raw: `새 전사 ${i}`, correction: null, edited: `새 전사 ${i}`, revision: 100 + i };
        const textDone = waitText(`새 전사 ${i}`);
        t0 = performance.now();
        window.__mock.emitRaw('state', obj);
        edited.push((await textDone) - t0);
        // Later payloads carry this text too, so only step 3 moves the editor.
        json = JSON.stringify(obj);
      }
      window.__mock.state = JSON.parse(json);
      window.__mock.state.sequence = seq;
      return { bytes, applied, parsed, edited, painted };
    },
    { size, runs: RUNS },
  );
}

async function measureTyping(page, size, fieldId = 'transcript') {
  await page.evaluate(({ size, fieldId }) => {
    const state = window.__makeState(window.__mock.state, size);
    window.__typingJson = JSON.stringify(state);
    window.__typingSeq = state.sequence + 1000;
    // The events carry the program's latest document: what an editor saves
    // (a note saves itself while the user types) comes back in them.
    window.__mock.state = JSON.parse(window.__typingJson);
    if (!window.__mock.publishPlain) window.__mock.publishPlain = window.__mock.publish;
    window.__mock.publish = () => {
      const reply = window.__mock.publishPlain();
      window.__typingJson = JSON.stringify(window.__mock.state);
      return reply;
    };
    window.__typingTimer = setInterval(() => {
      const s = JSON.parse(window.__typingJson);
      s.sequence = window.__typingSeq++;
      s.message = `tick ${s.sequence}`;
      window.__mock.emitRaw('state', s);
    }, 40);
    window.__keys = [];
    window.__slowEvents = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.duration > 16 && (e.name === 'keydown' || e.name === 'input' || e.name === 'keypress')) window.__slowEvents++;
    }).observe({ type: 'event', durationThreshold: 16, buffered: false });
    const area = document.getElementById(fieldId);
    area.addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp;
        area.addEventListener(
          'input',
          () => {
            // React commits a discrete input synchronously, so the value on
            // screen is settled once the input handlers have run.
            queueMicrotask(() => {
              const committed = performance.now();
              requestAnimationFrame(() => {
                const ch = new MessageChannel();
                ch.port1.onmessage = () => window.__keys.push({ commit: committed - start, paint: performance.now() - start });
                ch.port2.postMessage(0);
              });
            });
          },
          { once: true },
        );
      },
      true,
    );
  }, { size, fieldId });
  await page.locator(`#${fieldId}`).click();
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 10 === 9 ? 'Space' : 'KeyA');
    await page.waitForTimeout(15);
  }
  await page.waitForTimeout(200);
  return page.evaluate(() => {
    clearInterval(window.__typingTimer);
    return { keys: window.__keys, slow: window.__slowEvents };
  });
}

// Opens a view by a click on its control and times the click to the next
// paint after the view's own element is in place.
async function openView(page, control, ready) {
  return page.evaluate(
    async ({ control, ready }) => {
      const nextPaint = () => new Promise((r) => requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => r(performance.now()); ch.port2.postMessage(0); }));
      const el = Array.from(document.querySelectorAll(control.selector)).find((e) => (e.textContent ?? '').includes(control.text));
      const t0 = performance.now();
      el.click();
      while (!document.querySelector(ready)) await new Promise((r) => setTimeout(r, 0));
      return (await nextPaint()) - t0;
    },
    { control, ready },
  );
}

// A "state" event that changes only the save status, applied while a view
// is shown: the cost of the view's selection and of what it redraws.
async function measureVisibleApply(page, runs) {
  return page.evaluate(async (runs) => {
    const json = window.__screensJson;
    const target = document.querySelector('.statusbar [role="status"]');
    const out = [];
    for (let i = 0; i < runs; i++) {
      const obj = JSON.parse(json);
      obj.sequence = window.__screensSeq++;
      obj.saveStatus = `저장됨 @${obj.sequence}`;
      const done = new Promise((resolve) => {
        const o = new MutationObserver(() => {
          if (target.textContent === obj.saveStatus) {
            o.disconnect();
            resolve(performance.now());
          }
        });
        o.observe(target, { childList: true, characterData: true, subtree: true });
      });
      const t0 = performance.now();
      window.__mock.emitRaw('state', obj);
      out.push((await done) - t0);
      await new Promise((r) => setTimeout(r, 20));
    }
    return out;
  }, runs);
}

const VIEWS = [
  { name: 'next tasks', control: { selector: '.work-tabs [role="tab"]', text: '다음 작업' }, ready: '.task-editor' },
  { name: 'notes', control: { selector: '.work-tabs [role="tab"]', text: '메모' }, ready: '.note-editor' },
  { name: 'history', control: { selector: '.sidebar-bottom button', text: '받아쓰기 이력' }, ready: '.history-screen .ant-table-row' },
  { name: 'settings', control: { selector: '.sidebar-bottom button', text: '설정' }, ready: '.settings .settings-tabs' },
];

async function measureScreens(page) {
  await page.evaluate((size) => {
    const state = window.__makeState(window.__mock.state, size);
    state.sequence = window.__mock.state.sequence + 100000;
    window.__screensJson = JSON.stringify(state);
    window.__screensSeq = state.sequence + 1;
    window.__mock.state = JSON.parse(window.__screensJson);
    window.__mock.emitRaw('state', JSON.parse(window.__screensJson));
  }, SIZES[2]);
  await page.waitForTimeout(300);
  const rows = [];
  for (const view of VIEWS) {
    const first = await openView(page, view.control, view.ready);
    const apply = stats(await measureVisibleApply(page, RUNS));
    // Away and back: the view is kept and only catches up.
    await page.evaluate(() => document.querySelector('.work-tabs [role="tab"]')?.click());
    await page.evaluate(() => Array.from(document.querySelectorAll('main button')).find((b) => b.textContent.includes('작업으로 돌아가기') && b.offsetParent)?.click());
    await page.waitForTimeout(100);
    const again = await openView(page, view.control, view.ready);
    rows.push({ view: view.name, first, again, apply });
    await page.evaluate(() => Array.from(document.querySelectorAll('main button')).find((b) => b.textContent.includes('작업으로 돌아가기') && b.offsetParent)?.click());
  }
  return rows;
}

const { server, origin } = await startServer();
const browser = await launchBrowser();
try {
  const env = new Env(browser, origin);
  const page = await env.open({
    fixture: { state: snapshot({ registered: { 1: '메모장 본문', 3: 'ChatGPT 입력창' } }) },
  });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.evaluate(installGenerator);
  console.log(`state event to committed render (${RUNS} runs each; median / p95 / max)`);
  for (const size of SIZES) {
    const r = await measureApply(page, size);
    const a = stats(r.applied);
    const p = stats(r.parsed);
    const e = stats(r.edited);
    const f = stats(r.painted);
    console.log(`  ${size.name} document (${(r.bytes / 1e6).toFixed(2)} MB of JSON)`);
    console.log(`    parsed payload, status change:   ${ms(a.median)} / ${ms(a.p95)} / ${ms(a.max)}  (to next paint ${ms(f.median)})`);
    console.log(`    JSON text parsed in the page:    ${ms(p.median)} / ${ms(p.p95)} / ${ms(p.max)}`);
    console.log(`    parsed payload, new current text: ${ms(e.median)} / ${ms(e.p95)} / ${ms(e.max)}`);
  }
  const typing = await measureTyping(page, SIZES[1]);
  const c = stats(typing.keys.map((k) => k.commit));
  const p = stats(typing.keys.map((k) => k.paint));
  console.log(`typing with 1 MB "state" events every 40 ms (${typing.keys.length} keys; median / p95 / max)`);
  console.log(`  keystroke to committed text: ${ms(c.median)} / ${ms(c.p95)} / ${ms(c.max)}`);
  console.log(`  keystroke to next paint:     ${ms(p.median)} / ${ms(p.p95)} / ${ms(p.max)}`);
  console.log(`  key events slower than 16 ms (Event Timing): ${typing.slow}`);

  const screens = await measureScreens(page);
  console.log(`views with the 10 MB document (first show, show again; "state" event while shown: median / p95 / max over ${RUNS})`);
  for (const r of screens) {
    console.log(`  ${r.view.padEnd(10)} shown in ${ms(r.first)}, again ${ms(r.again)}; state event ${ms(r.apply.median)} / ${ms(r.apply.p95)} / ${ms(r.apply.max)}`);
  }
  for (const [name, tab, field] of [
    ['task editor', '다음 작업', null],
    ['note body', '메모', 'note-body'],
  ]) {
    await page.evaluate((tab) => Array.from(document.querySelectorAll('.work-tabs [role="tab"]')).find((t) => t.textContent.includes(tab)).click(), tab);
    await page.waitForTimeout(200);
    const id = field ?? (await page.evaluate(() => document.querySelector('.task-editor textarea').id));
    const t = await measureTyping(page, SIZES[1], id);
    const tc = stats(t.keys.map((k) => k.commit));
    const tp = stats(t.keys.map((k) => k.paint));
    console.log(`typing in the ${name} with 1 MB "state" events every 40 ms (${t.keys.length} keys; median / p95 / max)`);
    console.log(`  keystroke to committed text: ${ms(tc.median)} / ${ms(tc.p95)} / ${ms(tc.max)}`);
    console.log(`  keystroke to next paint:     ${ms(tp.median)} / ${ms(tp.p95)} / ${ms(tp.max)}`);
    console.log(`  key events slower than 16 ms (Event Timing): ${t.slow}`);
  }
  await env.close();
} finally {
  await browser.close();
  server.close();
}
