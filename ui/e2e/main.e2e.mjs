import { assert, assertEqual, dispatched, eventually, screenshot, test } from './harness.mjs';
import { HOSTILE, snapshot } from './fixtures.mjs';

const registered = { 1: '메모장 본문', 3: 'ChatGPT 입력창' };

async function ready(page) {
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
}

async function tapCtrl(page) {
  await page.keyboard.down('Control');
  await page.keyboard.up('Control');
}

test('a Ctrl tap opens the key tips; G then S opens the settings view', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered }) } });
  await ready(page);
  await tapCtrl(page);
  await page.locator('.keytips').waitFor();
  const labels = await page.locator('.keytip').allTextContents();
  for (const l of ['W', 'P', 'GD', 'GT', 'GN', 'GH', 'GS', '1', '2', 'R', 'X', 'E', 'S']) {
    assert(labels.includes(l), `label ${l} among ${labels.join(' ')}`);
  }
  assert(labels.includes('K01'), 'an unlabelled control is numbered');
  // The deliver button lies below the visible part of the main area.
  assert(!labels.includes('Enter'), 'a control scrolled out of view gets no tip');
  await screenshot(page, 'main-keytips');
  await page.keyboard.press('KeyG');
  const narrowed = await page.locator('.keytip').allTextContents();
  assert(narrowed.length > 0 && narrowed.every((l) => l.startsWith('G')), `only G labels: ${narrowed}`);
  await page.getByRole('status').filter({ hasText: 'G 다음 키를 누르세요' }).waitFor();
  await page.keyboard.press('KeyS');
  await page.waitForFunction(() => !document.querySelector('.keytips'));
  await page.locator('main.show-settings').waitFor();
  // A second Ctrl tap closes; Ctrl+C never opens.
  await tapCtrl(page);
  await page.locator('.keytips').waitFor();
  await tapCtrl(page);
  await page.waitForFunction(() => !document.querySelector('.keytips'));
  await page.keyboard.press('Control+KeyC');
  await page.waitForTimeout(100);
  assertEqual(await page.locator('.keytips').count(), 0, 'Ctrl+C leaves the layer closed');
});

test('the key tip of the text area focuses it instead of clicking', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered }) } });
  await ready(page);
  await tapCtrl(page);
  await page.locator('.keytips').waitFor();
  await page.keyboard.press('KeyE');
  await page.waitForFunction(() => document.activeElement?.id === 'transcript');
});

test('two quick Ctrl+Enter presses send exactly one edit and one deliver', async (env) => {
  const page = await env.open({
    fixture: { state: snapshot({ registered, current: { raw: '원문', edited: '원문', revision: 3 } }), delays: { edit: 300 } },
  });
  await ready(page);
  const area = page.locator('#transcript');
  await area.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' 추가');
  await page.getByText('편집 중 · 저장 전').waitFor();
  assert(await page.getByRole('button', { name: '저장 후 현재 결과 입력' }).isVisible(), 'save-then-deliver label');
  await page.keyboard.press('Control+Enter');
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => window.__mock.ops().includes('deliver'));
  await page.waitForTimeout(400);
  const ops = (await dispatched(page)).filter((c) => c.op === 'edit' || c.op === 'deliver');
  assertEqual(ops, [
    { op: 'edit', text: '원문 추가', revision: 3 },
    { op: 'deliver', slot: 1, taskId: null, revision: 4 },
  ], 'one edit and one deliver');
  assertEqual(await area.inputValue(), '원문 추가', 'text kept');
  await page.getByText('현재 결과 저장됨', { exact: true }).waitFor();
  await page.getByRole('textbox', { name: '현재 결과 저장됨', exact: true }).waitFor();
});

test('plain Enter inserts a line break and Ctrl+Shift+Enter does nothing', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered, current: { raw: '', edited: 'a', revision: 1 } }) } });
  await ready(page);
  await page.locator('#transcript').click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+Shift+Enter');
  await page.waitForTimeout(200);
  assertEqual(await page.locator('#transcript').inputValue(), 'a\n', 'line break');
  assert(!(await dispatched(page)).some((c) => c.op === 'deliver'), 'no delivery');
});

test('hostile text in a slot name, a status and the transcript shows as text', async (env) => {
  const state = snapshot({
    registered: { 1: HOSTILE },
    current: { raw: HOSTILE, correction: HOSTILE, edited: HOSTILE, revision: 1 },
    message: HOSTILE,
    saveStatus: HOSTILE,
  });
  state.targets[0].reason = HOSTILE;
  const page = await env.open({ fixture: { state } });
  await ready(page);
  assertEqual(await page.locator('#transcript').inputValue(), HOSTILE, 'transcript as text');
  assert(await page.locator('.slot-name').first().getByText(HOSTILE).isVisible(), 'slot name as text');
  await page.getByText('원문 · 보정안 비교').click();
  await page.locator('.versions').getByText(HOSTILE).first().waitFor();
  await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight));
  await screenshot(page, 'main-hostile-text-footer');
  await page.getByRole('status').filter({ hasText: HOSTILE }).first().waitFor();
  await page.locator('.slot .health').first().click();
  await page.locator('.health-detail').getByText(HOSTILE).waitFor();
  assertEqual(await page.locator('img').count(), 0, 'no image element made');
  await page.waitForTimeout(200);
  assertEqual(await page.evaluate(() => document.body.innerHTML.includes('<img')), false, 'no markup injected');
});

test('keys 1 to 5 select a registered slot only outside editors', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered }) } });
  await ready(page);
  const selected = () => page.locator('.slot.selected .slot-name strong').textContent();
  const heading = page.getByRole('heading', { name: '말한 내용을, 원하는 곳에.' });
  await heading.click();
  await page.keyboard.press('3');
  assertEqual(await selected(), '슬롯 3', 'registered slot 3 selected');
  await page.keyboard.press('2');
  assertEqual(await selected(), '슬롯 3', 'unregistered slot 2 ignored');
  await page.keyboard.press('Shift+Digit1');
  assertEqual(await selected(), '슬롯 3', 'Shift held ignored');
  await page.locator('#transcript').click();
  await page.keyboard.press('1');
  assertEqual(await selected(), '슬롯 3', 'typing in the editor ignored');
  assertEqual(await page.locator('#transcript').inputValue(), '1', 'digit typed');
  await page.getByRole('tab', { name: /다음 작업/ }).click();
  await page.getByRole('heading', { name: '다음 작업' }).click();
  await page.keyboard.press('1');
  await page.getByRole('tab', { name: /받아쓰기/ }).click();
  assertEqual(await selected(), '슬롯 3', 'other tabs ignore digits');
});

test('a pending delivery shows the warning and replaces the deliver button by the acknowledgement', async (env) => {
  const state = snapshot({ registered, current: { raw: 'x', edited: 'x', revision: 1 } });
  state.document.delivery = { id: 5, slot: 3, textRevision: 1, bindingRevision: 1, status: '전송 시작 · 결과 확인 필요' };
  const page = await env.open({ fixture: { state } });
  await ready(page);
  await page.getByText('슬롯 3 입력 · 대상에서 반영 여부를 확인한 뒤 이전 입력 확인 버튼을 누르세요.').waitFor();
  assertEqual(await page.getByRole('button', { name: '슬롯 3 이전 입력 확인' }).count(), 2, 'footer and status bar');
  assertEqual(await page.getByRole('button', { name: /현재 결과 입력/ }).count(), 0, 'no deliver button');
  await screenshot(page, 'main-pending-delivery');
  // The status bar's compact button (the footer one may sit under the notice).
  await page.getByRole('button', { name: '슬롯 3 이전 입력 확인' }).last().click();
  await page.getByRole('dialog').getByText('이전 입력 결과를 확인해 주세요').waitFor();
  await page.getByRole('button', { name: '대상에서 확인했음' }).click();
  await page.getByRole('button', { name: '현재 결과 입력' }).waitFor();
  assert((await dispatched(page)).some((c) => c.op === 'acknowledge'), 'acknowledge sent');
});

test('header, recovery bar and status bar send their requests', async (env) => {
  const state = snapshot({ registered, partialSeconds: 12.34 });
  state.document.tasks = Array.from({ length: 7 }, (_, i) => ({
    id: i + 1,
    title: '',
    transcript: { raw: '', correction: null, edited: `작업 ${i}`, revision: 0 },
    slot: null,
    bindingRevision: null,
  }));
  const page = await env.open({ fixture: { state } });
  await ready(page);
  await page.getByRole('alert').filter({ hasText: '마이크 연결 중단 · 12.3초 복구 가능' }).waitFor();
  await page.getByRole('tab', { name: '다음 작업 7' }).waitFor();
  await page.getByRole('button', { name: '남은 구간 전사' }).click();
  await page.getByRole('button', { name: '폐기' }).click();
  await page.getByRole('button', { name: '항상 위' }).click();
  await page.waitForFunction(() => document.querySelector('[aria-pressed="true"]')?.textContent?.includes('항상 위'));
  await page.getByRole('button', { name: '위젯' }).click();
  await page.waitForFunction(() => window.__mock.ops().includes('widget'));
  const ops = (await dispatched(page)).map((c) => c.op).filter((op) => op !== 'snapshot' && op !== 'draft');
  assertEqual(ops, ['transcribePartial', 'cancel', 'alwaysOnTop', 'widget'], 'requests');
  // "설정" twice returns to dictation.
  await page.locator('.sidebar-bottom').getByRole('button', { name: '설정' }).click();
  await page.locator('main.show-settings').waitFor();
  await page.locator('.sidebar-bottom').getByRole('button', { name: '설정' }).click();
  await page.locator('main.show-work').waitFor();
});

test('guided registration shows the guide, then the result, and selects the slot', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered }) } });
  await ready(page);
  await page.evaluate(() => {
    // The program answers a guided registration with the slot registered.
    const orig = window.__sayloom.invoke;
    window.__sayloom.invoke = (name, args) => {
      if (name === 'dispatch' && args.command.op === 'guidedCapture') {
        window.__mock.calls.push({ name, args, at: performance.now() });
        const s = window.__mock.state;
        const n = args.command.slot;
        Object.assign(s.document.slots[n - 1], { name: '새 입력칸', locator: { program: '/usr/bin/x', window: 'w', automationId: '', name: 'n', className: 'c', kind: 1 } });
        s.targets[n - 1] = { color: 'green', reason: '새 입력칸\n위치 (10, 20)', checkedAt: 1, scope: 'UIA' };
        // Answered when the test has seen the page waiting for it.
        return new Promise((r) => {
          window.__answerGuided = () => r(window.__mock.publish());
        });
      }
      return orig(name, args);
    };
  });
  await page.locator('.slot').nth(4).getByRole('button', { name: '등록' }).click();
  const guide = page.getByRole('dialog').filter({ hasText: '슬롯 5 등록' });
  await guide.getByText('입력 영역에 커서를 위치하세요').waitFor();
  await guide.getByRole('button', { name: '확인 · 최소화' }).click();
  await page.getByText('슬롯 5 등록 중 · 입력칸을 클릭하세요.').waitFor();
  await page.evaluate(() => window.__answerGuided());
  const result = page.getByRole('dialog').filter({ hasText: '슬롯 5 등록 완료' });
  await result.waitFor();
  assert(await result.locator('.literal').innerText().then((t) => t.includes('위치 (10, 20)')), 'registration info');
  await result.locator('.ant-modal-footer').getByRole('button', { name: '닫기' }).click();
  assertEqual(await page.locator('.slot.selected .slot-name strong').textContent(), '슬롯 5', 'registered slot selected');
});

// Engines without content-sized fields (older WebKit) take the measured path.
const withoutFieldSizing = () => {
  const supports = CSS.supports.bind(CSS);
  CSS.supports = (...args) => (String(args[0]).includes('field-sizing') ? false : supports(...args));
};

for (const [how, before] of [
  ['content-sized field', null],
  ['measured height', withoutFieldSizing],
]) test(`the editor grows with its text from 10 to 20 rows (${how})`, async (env) => {
  const lines = (n) => Array.from({ length: n }, (_, i) => `줄 ${i + 1}`).join('\n');
  const state = snapshot({ registered, current: { raw: '', edited: 'a', revision: 1 } });
  const page = await env.open({ fixture: { state }, before });
  await ready(page);
  const height = () => page.locator('#transcript').evaluate((el) => el.getBoundingClientRect().height);
  const lineHeight = await page.locator('#transcript').evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
  const base = await height();
  await page.evaluate((text) => {
    window.__mock.state.document.current = { raw: '', correction: null, edited: text, revision: 2 };
    window.__mock.publish();
  }, lines(15));
  await page.waitForFunction(() => document.getElementById('transcript').value.startsWith('줄 1'));
  const grown = await height();
  assert(Math.abs(grown - base - 5 * lineHeight) < 2, `15 lines: ${base} -> ${grown}`);
  await page.evaluate((text) => {
    window.__mock.state.document.current = { raw: '', correction: null, edited: text, revision: 3 };
    window.__mock.publish();
  }, lines(40));
  await page.waitForFunction(() => document.getElementById('transcript').value.includes('줄 40'));
  const capped = await height();
  assert(Math.abs(capped - base - 10 * lineHeight) < 2, `40 lines capped at 20 rows: ${base} -> ${capped}`);
});

test('Ctrl+Enter during an input-method composition or an auto-repeat delivers nothing', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered, current: { raw: '', edited: '보낼 글', revision: 2 } }) } });
  await ready(page);
  const press = (init) =>
    page.locator('#transcript').evaluate((el, init) => {
      const e = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', ctrlKey: true, bubbles: true, cancelable: true, ...init });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    }, init);
  assertEqual(await press({ isComposing: true }), true, 'default prevented while composing');
  assertEqual(await press({ keyCode: 229 }), true, 'default prevented for key code 229');
  assertEqual(await press({ repeat: true }), true, 'default prevented on auto-repeat');
  await page.waitForTimeout(200);
  assert(!(await dispatched(page)).some((c) => c.op === 'deliver'), 'nothing delivered');
  await press({});
  await page.waitForFunction(() => window.__mock.ops().includes('deliver'));
  assertEqual((await dispatched(page)).filter((c) => c.op === 'deliver'), [{ op: 'deliver', slot: 1, taskId: null, revision: 2 }], 'one delivery');
});

test('with a dialog open only its controls get key tips', async (env) => {
  const state = snapshot({ registered });
  state.document.delivery = { id: 5, slot: 0, textRevision: 1, bindingRevision: 0, status: '현재 입력칸 · 전송 시작' };
  const page = await env.open({ fixture: { state } });
  await ready(page);
  await page.getByRole('button', { name: '현재 입력칸 이전 입력 확인' }).last().click();
  const dialog = page.getByRole('dialog').filter({ hasText: '이전 입력 결과를 확인해 주세요' });
  await dialog.getByText('현재 입력칸에 보낸 이전 입력의 반영 여부가 확인되지 않아', { exact: false }).waitFor();
  // The dialog carries its opening motion's class until it has opened (at once, with reduced
  // motion): measure only once it is gone.
  await page.waitForFunction(() => !document.querySelector('.ant-modal.ant-zoom'));
  await tapCtrl(page);
  await page.locator('.keytips').waitFor();
  const names = await page.locator('.keytip').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
  assertEqual(names.sort(), ['나중에 확인', '닫기', '대상에서 확인했음'].sort(), 'tips in the dialog');
  const dialogBox = await dialog.locator('.ant-modal-container, .ant-modal-content').first().boundingBox();
  const tipBoxes = await page.locator('.keytip').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
  assert(tipBoxes.every((t) => t >= dialogBox.y - 10 && t <= dialogBox.y + dialogBox.height), `tips beside the dialog's controls: ${tipBoxes}`);
  await screenshot(page, 'main-dialog-keytips');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.keytips'));
  assert(await dialog.isVisible(), 'Escape closed only the layer');
});

// Icons are decoration: every tab and button is named by its own words only.
test('tabs and icon buttons carry exactly their own names, also while loading', async (env) => {
  const state = snapshot({ registered, current: { raw: '원문', edited: '원문', revision: 1 } });
  const page = await env.open({ width: 900, fixture: { state, held: ['edit'] } });
  await ready(page);
  for (const name of ['받아쓰기', '다음 작업 0', '메모']) {
    assertEqual(await page.getByRole('tab', { name, exact: true }).count(), 1, `tab ${name}`);
  }
  const buttons = [
    '좌측 메뉴 열기 또는 닫기',
    '위젯',
    '항상 위',
    '녹음 시작',
    '취소',
    '편집 저장',
    '복사',
    '원문 복원',
    '사전 보정',
    '다음 작업에 보관',
    '현재 결과 입력',
  ];
  for (const name of buttons) {
    assertEqual(await page.getByRole('button', { name, exact: true }).count(), 1, `button ${name}`);
  }
  await page.getByRole('button', { name: '좌측 메뉴 열기 또는 닫기', exact: true }).click();
  for (const name of ['받아쓰기 이력', '설정', '슬롯 1 다시 확인', '슬롯 1 연결 해제']) {
    await page.getByRole('button', { name, exact: true }).waitFor();
  }
  await page.getByRole('button', { name: '메뉴 닫기', exact: true }).click();
  // No icon inside a control of the page is left for assistive technology.
  const named = await page.evaluate(() =>
    [...document.querySelectorAll('button [role="img"], [role="tab"] [role="img"]')]
      // The library's own overflow and search buttons are not the page's.
      .filter((icon) => !icon.closest('[aria-hidden="true"], .ant-tabs-nav-more, .ant-input-search-button'))
      .map((icon) => icon.getAttribute('aria-label')),
  );
  assertEqual(named, [], 'icons named inside controls');
  // A button that shows its spinner keeps its name.
  await page.locator('#transcript').fill('원문 고침');
  await page.getByRole('button', { name: '편집 저장', exact: true }).click();
  await page.locator('.ant-btn-loading', { hasText: '편집 저장' }).waitFor();
  assertEqual(await page.getByRole('button', { name: '편집 저장', exact: true }).count(), 1, 'loading button name');
  await page.evaluate(() => window.__mock.release('edit'));
  await page.getByText('현재 결과 저장됨', { exact: true }).waitFor();
});

// A key tip's tooltip names the control by its label, not by what it holds.
test('key tips are named by the label of a text area, a select and an input', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [{ id: 7, title: '', transcript: { raw: '', correction: null, edited: '긴 지시 내용', revision: 1 }, slot: null, bindingRevision: null }];
  const page = await env.open({ fixture: { state } });
  await ready(page);
  await page.getByRole('tab', { name: '다음 작업 1', exact: true }).click();
  await page.locator('#task-7').waitFor();
  await tapCtrl(page);
  await page.locator('.keytips').waitFor();
  const tips = await page.locator('.keytip').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('title')]));
  const titleOf = (label) => tips.find(([l]) => l === label)?.[1];
  assertEqual(titleOf('E'), '준비된 지시', 'the task text area');
  const titles = tips.map(([, t]) => t);
  for (const name of ['작업 필터', '제목 선택 사항', '다음 작업 녹음', '다음 작업 1']) {
    assert(titles.includes(name), `tip named ${name} among ${JSON.stringify(titles)}`);
  }
  assert(!titles.some((t) => t.startsWith('긴 지시 내용 ') || t === '긴 지시 내용' || t.includes('전체 작업')), `no field named by its content: ${JSON.stringify(titles)}`);
  await page.keyboard.press('Escape');
  await eventually(async () => (await page.locator('.keytips').count()) === 0, 'layer closed');
});
