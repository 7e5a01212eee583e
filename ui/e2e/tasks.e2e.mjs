import { assert, assertEqual, chooseOption, dispatched, eventually, releaseReversed, screenshot, test } from './harness.mjs';
import { HOSTILE, snapshot, task } from './fixtures.mjs';

const registered = { 1: '메모장 본문', 3: 'ChatGPT 입력창' };
const LONG = '테스트 코드를 추가하고 useEffect 의존성 배열을 점검해 주세요. 그리고 README도 갱신해 주세요.';

function tasksState(over = {}) {
  const state = snapshot({ registered, ...over });
  state.document.tasks = [
    task(11, { title: '로그인 버그 수정 지시', text: '세션이 만료되면 다시 로그인하도록 고쳐 주세요.', slot: 1, raw: '세션이 만료되면' }),
    task(12, { text: LONG }),
    task(13),
    task(14, { title: '배포 점검', text: '배포 전에 캐시를 비워 주세요.', slot: 5 }),
  ];
  return state;
}

async function openTasks(env, options) {
  const page = await env.open(options);
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.getByRole('tab', { name: /다음 작업/ }).click();
  await page.getByRole('heading', { name: '다음 작업' }).waitFor();
  return page;
}

// The requests of this screen: everything but the start-up snapshot and the
// dictation editor's own announcements.
async function commands(page) {
  return (await dispatched(page)).filter((c) => c.op !== 'snapshot' && !(c.op === 'draft' && c.key === 'current'));
}

function rowTitles(page) {
  return page.locator('.item-list .list-item > .row-select strong').allTextContents();
}

for (const theme of ['light', 'dark']) {
  test(`next tasks render with their list and editor at 1040x760 (${theme})`, async (env) => {
    const page = await openTasks(env, { fixture: { state: tasksState({ theme }) } });
    assertEqual(await page.evaluate(() => document.documentElement.dataset.theme), theme, 'theme');
    await page.getByRole('tab', { name: '다음 작업 4' }).waitFor();
    assertEqual(await rowTitles(page), ['로그인 버그 수정 지시', LONG.slice(0, 45), '빈 작업', '배포 점검'], 'row titles');
    assertEqual(
      await page.locator('.item-list .list-item > .row-select span').allTextContents(),
      ['슬롯 1', '미배정', '미배정', '슬롯 5'],
      'row slots',
    );
    assert(await page.getByRole('list', { name: '준비된 작업 목록' }).isVisible(), 'named list');
    assertEqual(await page.locator('#title-11').inputValue(), '로그인 버그 수정 지시', 'editor shows the first task');
    assert(await page.getByRole('button', { name: '배정 다시 확인' }).isVisible(), 'clean save label');
    assert(await page.getByText('입력 대상 · 슬롯 1').isVisible(), 'input slot');
    const list = await page.locator('.item-list').boundingBox();
    const editor = await page.locator('.task-editor').boundingBox();
    assert(Math.abs(list.width - 200) < 1 && editor.x > list.x + list.width, `list beside the editor: ${JSON.stringify([list, editor])}`);
    await screenshot(page, `tasks-1040-${theme}`);
  });
}

test('editing, saving, delivering, moving and deleting tasks send exactly their requests', async (env) => {
  const page = await openTasks(env, { fixture: { state: tasksState() } });
  await page.locator('.list-item').nth(1).getByRole('button').first().click();
  await page.locator('#title-12').waitFor();
  await page.locator('#title-12').fill('리뷰 지시');
  // Dirty: the save reads "변경 저장", delivery, the filter and the other rows are locked.
  await page.getByRole('button', { name: '변경 저장' }).waitFor();
  await eventually(() => page.locator('#task-filter').isDisabled(), 'filter locked while dirty');
  await eventually(() => page.getByRole('button', { name: '선택 작업 입력' }).isDisabled(), 'deliver locked while dirty');
  await eventually(() => page.locator('.list-item').nth(0).getByRole('button').first().isDisabled(), 'other rows locked');
  assert(await page.locator('.list-item').nth(0).getByRole('button', { name: '작업 위로' }).isEnabled(), 'moving stays possible');
  // Typing the stored title back makes the editor clean again.
  await page.locator('#title-12').fill('');
  await page.getByRole('button', { name: '배정 다시 확인' }).waitFor();
  await page.locator('#title-12').fill('리뷰 지시');
  await chooseOption(page, page.getByRole('combobox', { name: '작업 배정 슬롯' }), '슬롯 3');
  await page.getByRole('button', { name: '변경 저장' }).click();
  await page.getByRole('button', { name: '배정 다시 확인' }).waitFor();
  assertEqual((await rowTitles(page))[1], '리뷰 지시', 'list follows the save');
  await page.getByRole('button', { name: '선택 작업 입력' }).click();
  await page.waitForFunction(() => window.__mock.ops().includes('deliver'));
  await page.locator('.list-item').nth(1).getByRole('button', { name: '작업 위로' }).click();
  await page.waitForFunction(() => window.__mock.state.document.tasks[0].id === 12);
  // The first task's up button changes nothing.
  await page.locator('.list-item').nth(0).getByRole('button', { name: '작업 위로' }).click();
  await page.locator('.list-item').nth(2).getByRole('button', { name: '삭제' }).click();
  const confirm = page.locator('.ant-popconfirm').filter({ hasText: '이 작업을 삭제할까요?' });
  await confirm.getByRole('button', { name: '삭제' }).click();
  await page.waitForFunction(() => window.__mock.state.document.tasks.length === 3);
  await confirm.waitFor({ state: 'hidden' });
  assertEqual(await rowTitles(page), ['리뷰 지시', '로그인 버그 수정 지시', '배포 점검'], 'order after move and delete');
  assertEqual(
    await commands(page),
    [
      { op: 'draft', key: 'task:11', dirty: false },
      { op: 'draft', key: 'task:12', dirty: false },
      { op: 'draft', key: 'task:12', dirty: true },
      { op: 'draft', key: 'task:12', dirty: false },
      { op: 'draft', key: 'task:12', dirty: true },
      { op: 'updateTask', id: 12, title: '리뷰 지시', text: LONG, slot: 3, revision: 1 },
      { op: 'draft', key: 'task:12', dirty: false },
      { op: 'deliver', slot: 1, taskId: 12, revision: 2 },
      { op: 'moveTask', id: 12, offset: -1 },
      { op: 'moveTask', id: 12, offset: -1 },
      { op: 'deleteTask', id: 13 },
    ],
    'requests',
  );
});

test('a refused delete keeps its confirmation open; a refused save keeps the editor dirty', async (env) => {
  const page = await openTasks(env, {
    fixture: { state: tasksState(), refusals: { deleteTask: '편집 중인 작업을 먼저 저장하세요.', updateTask: '내용이 변경되었습니다. 최신 내용을 확인한 후 다시 저장하세요.' } },
  });
  await page.locator('.list-item').nth(0).getByRole('button', { name: '삭제' }).click();
  const confirm = page.locator('.ant-popconfirm').filter({ hasText: '이 작업을 삭제할까요?' });
  await confirm.getByRole('button', { name: '삭제' }).click();
  await page.getByRole('alert').filter({ hasText: '편집 중인 작업을 먼저 저장하세요.' }).waitFor();
  assert(await confirm.isVisible(), 'confirmation stays open');
  await confirm.getByRole('button', { name: '유지' }).click();
  await page.locator('#task-11').fill('바뀐 지시');
  await page.getByRole('button', { name: '변경 저장' }).click();
  await page.getByRole('alert').filter({ hasText: '내용이 변경되었습니다.' }).waitFor();
  assertEqual(await page.locator('#task-11').inputValue(), '바뀐 지시', 'text kept');
  assert(await page.getByRole('button', { name: '변경 저장' }).isVisible(), 'still dirty');
});

test('the filter, the placeholder, recording and a pending delivery to the focused field', async (env) => {
  const state = tasksState({ activity: '다음 작업 녹음 중' });
  state.document.delivery = { id: 50, slot: 0, textRevision: 1, bindingRevision: 0, status: '현재 입력칸 · 전송 시작' };
  const page = await openTasks(env, { fixture: { state } });
  assert(await page.getByRole('button', { name: '다음 작업 녹음' }).isDisabled(), 'record disabled while busy');
  const pane = page.locator('.work-tabs .ant-tabs-content-active');
  await pane.locator('.record-bar').getByText('다음 작업 녹음 중').waitFor();
  await pane.getByRole('button', { name: '중지 · 보관' }).click();
  await pane.locator('.record-bar').getByRole('button', { name: '취소' }).click();
  assert(await page.locator('.task-editor').getByRole('button', { name: '현재 입력칸 이전 입력 확인' }).isVisible(), 'acknowledge in the editor');
  assertEqual(await page.locator('.task-editor').getByRole('button', { name: '선택 작업 입력' }).count(), 0, 'no deliver button');
  await page.locator('#task-filter').selectOption('5');
  assertEqual(await rowTitles(page), ['배포 점검'], 'slot 5 only');
  assertEqual(await page.locator('#title-14').inputValue(), '배포 점검', 'editor follows the filter');
  await page.locator('#task-filter').selectOption('none');
  assertEqual(await rowTitles(page), [LONG.slice(0, 45), '빈 작업'], 'unassigned only');
  await page.locator('#task-filter').selectOption('3');
  await page.getByText('다음 지시를 녹음하거나 현재 결과를 보관하세요.').waitFor();
  assertEqual(await page.locator('.task-editor').count(), 0, 'no editor');
  const ops = (await commands(page)).map((c) => c.op).filter((op) => op !== 'draft');
  assertEqual(ops, ['stop', 'cancel'], 'record bar requests');
});

test('hostile task text shows as text', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [task(1, { title: HOSTILE, text: HOSTILE, raw: HOSTILE, slot: 2 }), task(2, { text: HOSTILE })];
  const page = await openTasks(env, { fixture: { state } });
  assertEqual(await rowTitles(page), [HOSTILE, HOSTILE], 'row titles as text');
  assertEqual(await page.locator('#title-1').inputValue(), HOSTILE, 'title field');
  assertEqual(await page.locator('#task-1').inputValue(), HOSTILE, 'text field');
  await page.getByText('보존된 원본 전사').click();
  await page.locator('.task-editor .literal').getByText(HOSTILE).waitFor();
  assertEqual(await page.locator('img').count(), 0, 'no image element made');
});

test('2,000 tasks fill the list in steps while the editor is usable at once', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = Array.from({ length: 2000 }, (_, i) => task(1000 + i, { title: `작업 ${i}`, text: `지시 ${i}`, slot: (i % 5) + 1 }));
  const page = await env.open({ fixture: { state } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.locator('.work-tabs [role="tab"]', { hasText: '다음 작업 2000' }).click();
  await page.locator('#title-1000').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.item-list .list-item').length === 2000, null, { timeout: 10000 });
  // The last task can be chosen and edited like the first.
  await page.locator('.item-list .list-item').last().locator('.row-select').click();
  await page.locator('#title-2999').fill('마지막 작업');
  await page.locator('.task-editor .editor-tools .ant-btn', { hasText: '변경 저장' }).waitFor();
  await eventually(() => page.locator('#task-filter').isDisabled(), 'filter locked while dirty');
  await eventually(() => page.locator('.item-list .list-item').first().locator('.row-select').isDisabled(), 'other rows locked');
});

test('a hidden next-task tab keeps its last drawing and catches up when shown', async (env) => {
  const page = await openTasks(env, { fixture: { state: tasksState() } });
  await page.getByRole('tab', { name: /받아쓰기/ }).click();
  await page.evaluate(() => {
    window.__mock.state.document.tasks.push({ id: 99, title: '새로 온 작업', transcript: { raw: '', correction: null, edited: '', revision: 0 }, slot: null, bindingRevision: null });
    window.__mock.publish();
  });
  await page.getByRole('tab', { name: '다음 작업 5' }).waitFor();
  assertEqual(await page.locator('.item-list .list-item').count(), 4, 'hidden list not redrawn');
  await page.getByRole('tab', { name: /다음 작업/ }).click();
  await page.waitForFunction(() => document.querySelectorAll('.item-list .list-item').length === 5);
  assertEqual((await rowTitles(page)).at(-1), '새로 온 작업', 'caught up');
});

// The first task is shown without being clicked; moving it must not swap the
// editor to the task that took its place while it holds unsaved text.
test('a task whose editor holds unsaved text stays shown when the list moves under it', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [task(11, { title: '첫 작업', text: '원래 지시' }), task(12, { title: '둘째 작업', text: '다른 지시' })];
  const page = await openTasks(env, { fixture: { state } });
  await page.locator('#task-11').fill('고친 지시');
  await page.getByRole('button', { name: '변경 저장' }).waitFor();
  await page.locator('.list-item').nth(0).getByRole('button', { name: '작업 아래로' }).click();
  await page.waitForFunction(() => window.__mock.state.document.tasks[0].id === 12);
  await eventually(async () => (await rowTitles(page))[0] === '둘째 작업', 'list shows the new order');
  assertEqual(await page.locator('.task-editor textarea').getAttribute('id'), 'task-11', 'the edited task stays in the editor');
  assertEqual(await page.locator('#task-11').inputValue(), '고친 지시', 'typed text kept');
  assertEqual(await page.locator('.list-item.active strong').textContent(), '첫 작업', 'its row is the active one');
  await page.getByRole('button', { name: '변경 저장' }).click();
  await page.getByRole('button', { name: '배정 다시 확인' }).waitFor();
  assertEqual(await page.evaluate(() => window.__mock.state.document.tasks[1].transcript.edited), '고친 지시', 'saved');
  await eventually(async () => (await page.evaluate(() => window.__mock.state.dirtyDrafts)).length === 0, 'no unsaved task announced');
  // Deleting it now is possible.
  await page.locator('.list-item').nth(1).getByRole('button', { name: '삭제' }).click();
  await page.locator('.ant-popconfirm').getByRole('button', { name: '삭제' }).click();
  await page.waitForFunction(() => window.__mock.state.document.tasks.length === 1);
});

test('an editor whose task is removed elsewhere withdraws its unsaved-text announcement', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [task(11, { title: '첫 작업', text: '원래 지시' }), task(12, { title: '둘째 작업', text: '다른 지시' })];
  const page = await openTasks(env, { fixture: { state } });
  await page.locator('#task-11').fill('고친 지시');
  await page.waitForFunction(() => window.__mock.state.dirtyDrafts.includes('task:11'));
  await page.evaluate(() => {
    window.__mock.state.document.tasks = window.__mock.state.document.tasks.filter((t) => t.id !== 11);
    window.__mock.publish();
  });
  await page.locator('#task-12').waitFor();
  await page.waitForFunction(() => !window.__mock.state.dirtyDrafts.includes('task:11'));
  const sent = await commands(page);
  assertEqual(sent.filter((c) => c.op === 'updateTask'), [], 'nothing saved for a task that is gone');
  assertEqual(sent.filter((c) => c.key === 'task:11').at(-1), { op: 'draft', key: 'task:11', dirty: false }, 'withdrawn');
  assert(await page.locator('#task-filter').isEnabled(), 'the list is no longer locked');
});

// The shell decodes requests on a pool of threads, so two announcements sent
// back to back can reach the program reversed.
test('typing a character and deleting it at once: the task can be deleted however the shell orders the announcements', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [task(11, { title: '첫 작업', text: '원래 지시' }), task(12, { title: '둘째 작업', text: '다른 지시' })];
  const page = await openTasks(env, { fixture: { state } });
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.args.command?.key === 'task:11'));
  await page.evaluate(() => window.__mock.held.add('draft'));
  await page.locator('#task-11').press('End');
  await page.locator('#task-11').press('x');
  await page.getByRole('button', { name: '변경 저장' }).waitFor();
  await page.locator('#task-11').press('Backspace');
  await page.getByRole('button', { name: '배정 다시 확인' }).waitFor();
  await releaseReversed(page, 'draft');
  await page.locator('.list-item').nth(0).getByRole('button', { name: '삭제' }).click();
  await page.locator('.ant-popconfirm').getByRole('button', { name: '삭제' }).click();
  const refused = page.getByRole('alert').filter({ hasText: '편집 중인 작업을 먼저 저장하세요.' });
  await eventually(
    async () => (await refused.count()) > 0 || (await page.evaluate(() => window.__mock.state.document.tasks.length)) === 1,
    'the delete answered',
  );
  assertEqual(await page.evaluate(() => window.__mock.state.document.tasks.map((t) => t.id)), [12], 'deleted, not refused');
  assertEqual(await page.evaluate(() => window.__mock.state.dirtyDrafts), [], 'no unsaved text listed');
});

test('a withdrawal the program could not take is sent again', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [task(11, { title: '첫 작업', text: '원래 지시' }), task(12, { title: '둘째 작업', text: '다른 지시' })];
  const page = await openTasks(env, { fixture: { state } });
  await page.locator('#task-11').fill('고친 지시');
  await page.waitForFunction(() => window.__mock.state.dirtyDrafts.includes('task:11'));
  // The request queue is full when the task is removed elsewhere.
  await page.evaluate(() => {
    window.__mock.refusals.draft = '요청 대기열이 가득 찼습니다. 잠시 후 다시 시도하세요.';
    window.__mock.state.document.tasks = window.__mock.state.document.tasks.filter((t) => t.id !== 11);
    window.__mock.publish();
  });
  await page.locator('#task-12').waitFor();
  await page.getByRole('alert').filter({ hasText: '요청 대기열이 가득 찼습니다.' }).waitFor();
  await page.evaluate(() => {
    delete window.__mock.refusals.draft;
  });
  await eventually(
    async () => !(await page.evaluate(() => window.__mock.state.dirtyDrafts.includes('task:11'))),
    'the withdrawal sent again and taken',
    20000,
  );
});

// The program publishes a save before it answers it. When that publication
// moves the task out of the filter, the editor goes while its save is still on
// its way, and the same task can be shown again before the answer comes: the
// text typed during the save must still be stored, although the new editor now
// speaks for the task. The new editor, which holds nothing of the user's, then
// shows the stored text as saved, so that nothing needs saving and no later
// save can put the older text back.
test('text typed during a save is stored when the task is shown again before the save is answered', async (env) => {
  const state = snapshot({ registered });
  state.document.tasks = [task(11, { title: '첫 작업', text: '원래 지시', slot: 1 }), task(12, { title: '둘째 작업', text: '다른 지시' })];
  const page = await openTasks(env, { fixture: { state, held: ['updateTask'] } });
  await page.locator('#task-filter').selectOption('1');
  await page.locator('#task-11').waitFor();
  await chooseOption(page, page.getByRole('combobox', { name: '작업 배정 슬롯' }), '슬롯 3');
  await page.getByRole('button', { name: '변경 저장' }).click();
  await page.waitForFunction(() => window.__mock.waiting.some((w) => w.op === 'updateTask'));
  await page.locator('#task-11').fill('저장 중에 고친 지시');
  // The save's publication arrives first: task 11 now belongs to slot 3.
  await page.evaluate(() => {
    window.__mock.state.document.tasks[0].slot = 3;
    window.__mock.publish();
  });
  await page.getByText('다음 지시를 녹음하거나 현재 결과를 보관하세요.').waitFor();
  await eventually(() => page.locator('#task-filter').isEnabled(), 'the filter is free again');
  await page.locator('#task-filter').selectOption('3');
  await page.locator('#task-11').waitFor();
  await page.waitForFunction(() => window.__mock.calls.filter((c) => c.args.command?.key === 'task:11').length >= 3);
  await page.evaluate(() => window.__mock.release('updateTask'));
  await eventually(
    () => page.evaluate(() => window.__mock.state.document.tasks[0].transcript.edited === '저장 중에 고친 지시'),
    'the text typed during the save is stored',
  );
  const saves = (await commands(page)).filter((c) => c.op === 'updateTask');
  assertEqual(
    saves,
    [
      { op: 'updateTask', id: 11, title: '첫 작업', text: '원래 지시', slot: 3, revision: 1 },
      { op: 'updateTask', id: 11, title: '첫 작업', text: '저장 중에 고친 지시', slot: 3, revision: 2 },
    ],
    'both saves',
  );
  await eventually(async () => (await page.locator('#task-11').inputValue()) === '저장 중에 고친 지시', 'the shown editor follows the stored text');
  await page.getByRole('button', { name: '배정 다시 확인' }).waitFor();
  assertEqual(await page.getByRole('button', { name: '변경 저장' }).count(), 0, 'no unsaved changes shown');
  assert(await page.locator('#task-filter').isEnabled(), 'the filter is free');
  assert(await page.getByRole('button', { name: '선택 작업 입력' }).isEnabled(), 'the task can be delivered');
  await eventually(() => page.evaluate(() => !window.__mock.state.dirtyDrafts.includes('task:11')), 'no unsaved text announced');
  assertEqual(await page.locator('#title-11').inputValue(), '첫 작업', 'title');
  // Confirming the assignment now stores the text the user typed, not the older one.
  await page.getByRole('button', { name: '배정 다시 확인' }).click();
  await eventually(
    () => page.evaluate(() => window.__mock.state.document.tasks[0].transcript.revision === 4),
    'the assignment is confirmed',
  );
  assertEqual(
    await page.evaluate(() => window.__mock.state.document.tasks[0].transcript.edited),
    '저장 중에 고친 지시',
    'the typed text stays stored',
  );
});

// A change of the shown task that is not the user's (another editor of the
// same task stored its text) is taken by an editor holding nothing of the
// user's; an editor holding the user's changes keeps them as they are.
test('the shown editor takes a stored change until the user changes something, then keeps the user’s values', async (env) => {
  const page = await openTasks(env, { fixture: { state: tasksState() } });
  await page.locator('#task-11').waitFor();
  const assignedSlot = () => page.locator('.task-editor .ant-select').innerText();
  const storeElsewhere = (text, slot) =>
    page.evaluate(
      ([text, slot]) => {
        const t = window.__mock.state.document.tasks[0];
        t.transcript.edited = text;
        t.transcript.revision += 1;
        t.slot = slot;
        window.__mock.publish();
      },
      [text, slot],
    );
  await storeElsewhere('다른 곳에서 고친 지시', 3);
  await eventually(async () => (await page.locator('#task-11').inputValue()) === '다른 곳에서 고친 지시', 'the stored text is taken');
  assertEqual(await assignedSlot(), '슬롯 3', 'the stored slot is taken');
  await page.getByRole('button', { name: '배정 다시 확인' }).waitFor();
  assert(await page.locator('#task-filter').isEnabled(), 'nothing unsaved');
  await page.locator('#title-11').fill('사용자가 고친 제목');
  await page.getByRole('button', { name: '변경 저장' }).waitFor();
  await storeElsewhere('또 다른 곳에서 고친 지시', 5);
  await page.getByRole('list', { name: '준비된 작업 목록' }).getByText('슬롯 5').first().waitFor();
  assertEqual(await page.locator('#title-11').inputValue(), '사용자가 고친 제목', 'the user’s title is kept');
  assertEqual(await page.locator('#task-11').inputValue(), '다른 곳에서 고친 지시', 'the text the editor showed is kept');
  assertEqual(await assignedSlot(), '슬롯 3', 'the slot the editor showed is kept');
  assert(await page.getByRole('button', { name: '변경 저장' }).isVisible(), 'still unsaved');
  assert(!(await page.locator('#task-filter').isEnabled()), 'the list stays locked');
});
