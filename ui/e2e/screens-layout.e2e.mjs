import { assert, assertEqual, screenshot, test } from './harness.mjs';
import { note, snapshot, task } from './fixtures.mjs';

function state() {
  const s = snapshot({ registered: { 1: '메모장 본문' } });
  s.document.tasks = Array.from({ length: 6 }, (_, i) => task(10 + i, { title: `작업 ${i}`, text: `지시 ${i}`, slot: i % 2 ? 1 : null }));
  s.document.notes = Array.from({ length: 6 }, (_, i) => note(30 + i, { title: `메모 ${i}`, body: `본문 ${i}`, tags: [1] }));
  return s;
}

async function box(page, selector) {
  return page.locator(selector).first().boundingBox();
}

// Where the list sits against the editor: beside, above, or as a strip.
async function listPlacement(page, editor) {
  const list = await box(page, '.work-tabs .ant-tabs-content-active .item-list');
  const ed = await box(page, `.work-tabs .ant-tabs-content-active ${editor}`);
  const rowsInOneLine = await page.locator('.work-tabs .ant-tabs-content-active .list-item').evaluateAll(
    (els) => new Set(els.map((e) => Math.round(e.getBoundingClientRect().top))).size === 1,
  );
  if (ed.x >= list.x + list.width - 1) return 'beside';
  return rowsInOneLine ? 'strip' : 'above';
}

test('task and note lists sit beside, above, then as a strip as the window narrows', async (env) => {
  const page = await env.open({ fixture: { state: state() } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  for (const [tab, editor] of [
    ['다음 작업', '.task-editor'],
    ['메모', '.note-editor'],
  ]) {
    await page.setViewportSize({ width: 1040, height: 760 });
    await page.locator('.work-tabs [role="tab"]', { hasText: tab }).click();
    await page.locator(editor).waitFor();
    assertEqual(await listPlacement(page, editor), 'beside', `${tab} at 1040`);
    await page.setViewportSize({ width: 1000, height: 760 });
    assertEqual(await listPlacement(page, editor), 'above', `${tab} at 1000`);
    await page.setViewportSize({ width: 900, height: 760 });
    assertEqual(await listPlacement(page, editor), 'strip', `${tab} at 900`);
    const widths = await page.locator('.work-tabs .ant-tabs-content-active .list-item').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
    assert(widths.every((w) => w >= 150 && w <= 180), `strip items 150..180 px: ${widths}`);
    await screenshot(page, `${tab === '메모' ? 'notes' : 'tasks'}-900`);
  }
});

test('shortcut and model rows stack at 1000 px; a long settings tab scrolls under a fixed heading and footer', async (env) => {
  const page = await env.open({ width: 1040, height: 620, fixture: { state: state() } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.locator('.sidebar-bottom button', { hasText: '설정' }).click();
  const modelRow = async () => {
    const text = await box(page, '.model-row p');
    const buttons = await box(page, '.model-row .model-actions');
    return buttons.x > text.x + 100 && buttons.y < text.y + text.height ? 'beside' : 'under';
  };
  assertEqual(await modelRow(), 'beside', 'model row at 1040');
  await page.locator('.settings-tabs [role="tab"]', { hasText: '단축키' }).click();
  const shortcutRow = async () => {
    const [label, key] = await Promise.all([box(page, '.shortcut-row > span'), box(page, '.shortcut-row kbd')]);
    return Math.abs(label.y - key.y) < 20 ? 'side by side' : 'stacked';
  };
  assertEqual(await shortcutRow(), 'side by side', 'shortcut row at 1040');
  await page.locator('.ant-radio-button-wrapper', { hasText: '슬롯 입력' }).click();
  const holder = page.locator('.settings-tabs .ant-tabs-body-holder');
  const scrolls = await holder.evaluate((el) => el.scrollHeight > el.clientHeight);
  assert(scrolls, 'the tab content is taller than its place');
  await holder.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  for (const sel of ['.settings > .section-heading', '.settings-tabs > .ant-tabs-nav', '.settings-footer']) {
    const b = await box(page, sel);
    assert(b.y >= 60 && b.y + b.height <= 620 - 30, `${sel} stays in view: ${JSON.stringify(b)}`);
  }
  assert(await page.locator('.settings .section-heading .ant-btn-primary').isVisible(), 'apply button visible');
  await page.setViewportSize({ width: 1000, height: 620 });
  assertEqual(await shortcutRow(), 'stacked', 'shortcut row at 1000');
  await screenshot(page, 'settings-shortcuts-1000');
  await page.locator('.settings-tabs [role="tab"]', { hasText: '전사 모델' }).click();
  assertEqual(await modelRow(), 'under', 'model row at 1000');
  await page.setViewportSize({ width: 900, height: 620 });
  await screenshot(page, 'settings-model-900');
  const heading = await box(page, '.settings > .section-heading');
  assert(heading.height < 80, `the settings heading does not wrap at 900: ${heading.height}`);
});

async function noticeBox(page) {
  await page.locator('.floating-notice .ant-alert').waitFor();
  return page.evaluate(() => {
    const notice = document.querySelector('.floating-notice').getBoundingClientRect();
    const alert = getComputedStyle(document.querySelector('.floating-notice .ant-alert'));
    return { gap: Math.round(window.innerHeight - notice.bottom), padding: [alert.paddingTop, alert.paddingRight, alert.paddingBottom, alert.paddingLeft] };
  });
}

test('the notice sits 24 px above the bottom with 16 px padding in both windows', async (env) => {
  const main = await env.open({ fixture: { state: { ...state(), message: '슬롯 1 키 전송 완료.' } } });
  assertEqual(await noticeBox(main), { gap: 24, padding: ['16px', '16px', '16px', '16px'] }, 'main window notice');
  const refusal = '작업 창에서 이전 입력 결과를 확인하세요.';
  const widget = await env.open({
    widget: true,
    width: 380,
    height: 180,
    fixture: { state: snapshot({ widget: true }), refusals: { widgetRecord: refusal } },
  });
  await widget.getByRole('button', { name: '녹음 시작' }).click();
  assertEqual(await noticeBox(widget), { gap: 24, padding: ['16px', '16px', '16px', '16px'] }, 'widget notice');
  await screenshot(widget, 'widget-notice');
});

test('the list keeps its right line down to 901 px; the notes list has no height limit', async (env) => {
  const s = state();
  s.document.notes = Array.from({ length: 30 }, (_, i) => note(30 + i, { title: `메모 ${i}`, body: `본문 ${i}` }));
  const page = await env.open({ width: 1040, height: 1000, fixture: { state: s } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  const listStyle = () =>
    page.locator('.work-tabs .ant-tabs-content-active .item-list').evaluate((el) => {
      const cs = getComputedStyle(el);
      return { right: cs.borderRightWidth, bottom: cs.borderBottom, maxHeight: cs.maxHeight, height: el.getBoundingClientRect().height };
    });
  await page.locator('.work-tabs [role="tab"]', { hasText: '다음 작업' }).click();
  await page.locator('.task-editor').waitFor();
  for (const [width, right] of [
    [1040, '1px'],
    [1000, '1px'],
    [901, '1px'],
    [900, '0px'],
  ]) {
    await page.setViewportSize({ width, height: 1000 });
    const st = await listStyle();
    assertEqual(st.right, right, `task list's right line at ${width}`);
    assert(st.bottom.startsWith(width <= 900 ? '1px solid' : '0px none'), `task list's bottom line at ${width}: ${st.bottom}`);
  }
  await page.setViewportSize({ width: 1000, height: 1000 });
  await page.locator('.work-tabs [role="tab"]', { hasText: '메모' }).click();
  await page.locator('.note-editor').waitFor();
  const notes = await listStyle();
  assertEqual(notes.maxHeight, 'none', 'notes list at 1000');
  assert(notes.height > 180, `the notes list above its editor is not cut to 180 px: ${notes.height}`);
  const editor = await box(page, '.note-editor');
  assert(editor.height > 200, `the note editor keeps its share: ${editor.height}`);
  await screenshot(page, 'notes-1000');
  await page.setViewportSize({ width: 900, height: 1000 });
  assertEqual((await listStyle()).maxHeight, 'none', 'notes strip at 900');
});
