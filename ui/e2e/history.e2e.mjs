import { assert, assertEqual, dispatched, screenshot, test } from './harness.mjs';
import { HOSTILE, historyEntry, slot, snapshot } from './fixtures.mjs';

// Ten entries stored oldest first (ids 1..10): saved edits, deliveries to
// slot 2 and deliveries into the focused field.
function historyState(over = {}) {
  const state = snapshot(over);
  state.document.history = Array.from({ length: 10 }, (_, i) => {
    const id = i + 1;
    if (id % 3 === 0) {
      return historyEntry(id, { text: `슬롯 입력 ${id}`, slot: slot(2, 'ChatGPT 입력창'), info: 'ChatGPT 입력창\n역할: text\n위치 (120, 340)', status: '키 전송 접수 완료 · 실제 반영 미검증' });
    }
    if (id % 3 === 1) {
      return historyEntry(id, { text: `현재 입력칸 ${id}`, info: '브라우저 · 주소창\n위치 (10, 20)', status: '현재 입력칸 · 전송 시작' });
    }
    return historyEntry(id, { text: `편집 저장 ${id}`, raw: `원문 ${id}`, correction: `보정 ${id}` });
  });
  return state;
}

async function openHistory(env, options) {
  const page = await env.open(options);
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.getByRole('button', { name: '받아쓰기 이력' }).click();
  await page.locator('.history-screen').waitFor();
  return page;
}

// One value of the detail dialog's description list, by its exact label.
function detailValue(page, label) {
  return page
    .getByRole('dialog')
    .locator('.ant-descriptions-item')
    .filter({ has: page.locator('.ant-descriptions-item-label', { hasText: new RegExp(`^${label}$`) }) })
    .locator('.ant-descriptions-item-content');
}

const contentLinks = (page) => page.locator('.history-screen .ant-table-tbody .history-text').allTextContents();

for (const theme of ['light', 'dark']) {
  test(`history renders newest first, eight rows a page, at 1040x760 (${theme})`, async (env) => {
    const page = await openHistory(env, { fixture: { state: historyState({ theme }) } });
    await page.getByRole('heading', { name: '받아쓰기 이력 10개' }).waitFor();
    assertEqual(await contentLinks(page), ['현재 입력칸 10', '슬롯 입력 9', '편집 저장 8', '현재 입력칸 7', '슬롯 입력 6', '편집 저장 5', '현재 입력칸 4', '슬롯 입력 3'], 'page 1');
    const firstRow = await page.locator('.history-screen .ant-table-tbody tr.ant-table-row').first().locator('td').allTextContents();
    assertEqual(firstRow.slice(2, 4), ['현재 입력칸', '현재 입력칸 · 전송 시작'], 'target and status');
    const second = await page.locator('.history-screen .ant-table-tbody tr.ant-table-row').nth(1).locator('td').allTextContents();
    assertEqual(second.slice(2, 4), ['슬롯 2', '키 전송 접수 완료 · 실제 반영 미검증'], 'slot delivery');
    const third = await page.locator('.history-screen .ant-table-tbody tr.ant-table-row').nth(2).locator('td').allTextContents();
    assertEqual(third[2], '미배정', 'saved edit');
    await screenshot(page, `history-1040-${theme}`);
    await page.locator('.ant-pagination').getByText('2', { exact: true }).click();
    assertEqual(await contentLinks(page), ['편집 저장 2', '현재 입력칸 1'], 'page 2 holds the ninth newest first');
  });
}

test('the detail dialog shows an edit, a slot delivery and a focused-field delivery, and closes when its entry goes', async (env) => {
  const page = await openHistory(env, { fixture: { state: historyState() } });
  const dialog = page.getByRole('dialog').filter({ hasText: '받아쓰기 이력 상세' });
  const value = (label) => detailValue(page, label);

  await page.getByRole('button', { name: '편집 저장 8' }).click();
  await dialog.waitFor();
  assertEqual(await value('입력 대상').textContent(), '편집 저장 · 대상 미배정', 'edit target');
  assertEqual(
    [await value('프로그램').textContent(), await value('창').textContent(), await value('입력 영역').textContent()],
    ['기록 없음', '기록 없음', '기록 없음'],
    'nothing recorded for an edit',
  );
  assertEqual(await dialog.getByRole('textbox', { name: '저장·입력 내용' }).inputValue(), '편집 저장 8', 'text');
  await dialog.getByText('원문 · 보정안').click();
  await dialog.getByText('원문 8').waitFor();
  await dialog.getByText('보정 8').waitFor();
  // The opened panel shows its texts (it does not stay folded at height 0).
  await page.waitForFunction(() => {
    const c = document.querySelector('.history-versions .ant-collapse-content, .history-versions .ant-collapse-panel');
    return c && c.getBoundingClientRect().height > 60;
  });
  await screenshot(page, 'history-detail');
  await dialog.locator('.ant-modal-footer').getByRole('button', { name: '닫기' }).click();
  await dialog.waitFor({ state: 'hidden' });

  await page.getByRole('button', { name: '슬롯 입력 9' }).click();
  await dialog.waitFor();
  assertEqual(await value('입력 대상').textContent(), '슬롯 2 · ChatGPT 입력창', 'slot target');
  assertEqual(await value('프로그램').textContent(), '/usr/bin/gedit', 'program');
  assertEqual(await value('창').textContent(), '제목 없는 문서', 'window');
  assertEqual(await value('입력 영역').innerText(), 'ChatGPT 입력창\n역할: text\n위치 (120, 340)', 'field description keeps its lines');
  await dialog.locator('.ant-modal-footer').getByRole('button', { name: '닫기' }).click();
  await dialog.waitFor({ state: 'hidden' });

  await page.getByRole('button', { name: '현재 입력칸 10' }).click();
  await dialog.waitFor();
  assertEqual(await value('입력 대상').textContent(), '현재 입력칸 · 등록 없음', 'focused-field target');
  assertEqual(await value('입력 영역').innerText(), '브라우저 · 주소창\n위치 (10, 20)', 'field description');
  // The entry disappears (deleted elsewhere): the dialog closes by itself.
  await page.evaluate(() => {
    window.__mock.state.document.history = window.__mock.state.document.history.filter((h) => h.id !== 10);
    window.__mock.publish();
  });
  await dialog.waitFor({ state: 'hidden' });
});

test('deleting one entry and clearing all send exactly their requests', async (env) => {
  const page = await openHistory(env, { fixture: { state: historyState() } });
  await page.locator('.history-screen .ant-table-tbody tr.ant-table-row').first().getByRole('button', { name: '삭제' }).click();
  const one = page.locator('.ant-popconfirm').filter({ hasText: '이 이력을 삭제할까요?' });
  await one.getByRole('button', { name: '삭제' }).click();
  await page.getByRole('heading', { name: '받아쓰기 이력 9개' }).waitFor();
  assertEqual((await contentLinks(page))[0], '슬롯 입력 9', 'the newest left');
  await page.getByRole('button', { name: '일괄 초기화' }).click();
  const all = page.locator('.ant-popconfirm').filter({ hasText: '받아쓰기 이력을 모두 삭제할까요?' });
  await all.getByText('현재 전사·작업·메모는 유지됩니다. 삭제한 이력은 앱에서 복원할 수 없습니다.').waitFor();
  await all.getByRole('button', { name: '전체 삭제' }).click();
  await page.getByText('아직 저장·입력 이력이 없습니다.').waitFor();
  assert(await page.getByRole('button', { name: '일괄 초기화' }).isDisabled(), 'nothing left to clear');
  const sent = (await dispatched(page)).filter((c) => c.op !== 'snapshot' && c.op !== 'draft');
  assertEqual(sent, [{ op: 'deleteHistory', id: 10 }, { op: 'clearHistory' }], 'requests');
});

test('hostile history text shows as text', async (env) => {
  const state = snapshot();
  state.document.history = [
    historyEntry(1, { text: HOSTILE, raw: HOSTILE, correction: HOSTILE, slot: { ...slot(1, HOSTILE), locator: { program: HOSTILE, window: HOSTILE, automationId: '', name: '', className: '', kind: 0 } }, info: HOSTILE, status: HOSTILE }),
  ];
  const page = await openHistory(env, { fixture: { state } });
  assertEqual(await contentLinks(page), [HOSTILE], 'text link');
  await page.locator('.history-screen .ant-table-tbody').getByText(HOSTILE, { exact: true }).nth(1).waitFor();
  await page.getByRole('button', { name: HOSTILE }).click();
  const dialog = page.getByRole('dialog').filter({ hasText: '받아쓰기 이력 상세' });
  await dialog.getByText(`슬롯 1 · ${HOSTILE}`).waitFor();
  for (const label of ['처리 결과', '프로그램', '창', '입력 영역']) {
    assertEqual(await detailValue(page, label).innerText(), HOSTILE, `${label} as text`);
  }
  await dialog.getByText('원문 · 보정안').click();
  assertEqual(await dialog.locator('.history-versions .literal').allTextContents(), [HOSTILE, HOSTILE], 'raw and correction as text');
  assertEqual(await page.locator('img').count(), 0, 'no image element made');
});
