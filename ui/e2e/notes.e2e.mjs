import { assert, assertEqual, dispatched, eventually, releaseReversed, screenshot, test } from './harness.mjs';
import { HOSTILE, note, snapshot } from './fixtures.mjs';

function notesState(over = {}) {
  const state = snapshot(over);
  state.document.notes = [
    note(21, { title: '회의 메모', body: '다음 주 배포 일정 확인\n- API 캐시 전략', tags: [1, 3], labels: ['회의', '배포'], revision: 2 }),
    note(22, { body: '\n둘째 줄부터 쓴 메모' }),
    note(23, { title: 'React 정리', body: 'useEffect 의존성 배열', labels: ['개발'] }),
  ];
  state.document.nextId = 30;
  return state;
}

async function openNotes(env, options) {
  const page = await env.open(options);
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.getByRole('tab', { name: /메모/ }).click();
  await page.getByRole('heading', { name: '메모' }).waitFor();
  return page;
}

async function commands(page) {
  return (await dispatched(page)).filter((c) => c.op !== 'snapshot' && !(c.op === 'draft' && c.key === 'current'));
}

const newNote = (page) => page.locator('.notes-screen .section-heading').getByRole('button', { name: '새 메모' });
const status = (page) => page.locator('.note-editor [role="status"]');
const rowTitles = (page) => page.locator('.notes-screen .list-item > .row-select strong').allTextContents();

for (const theme of ['light', 'dark']) {
  test(`notes render with search, list and editor at 1040x760 (${theme})`, async (env) => {
    const page = await openNotes(env, { fixture: { state: notesState({ theme }) } });
    assertEqual(await rowTitles(page), ['회의 메모', '새 메모', 'React 정리'], 'row titles');
    assertEqual(
      await page.locator('.notes-screen .list-item > .row-select span').allTextContents(),
      ['슬롯 1 · 슬롯 3 · 회의 · 배포', '태그 없음', '개발'],
      'row tags',
    );
    assertEqual(await page.locator('#note-title').inputValue(), '회의 메모', 'editor shows the first note');
    assertEqual(await page.locator('#note-tags').inputValue(), '회의, 배포', 'labels text');
    const checked = await page.locator('.note-slot-field input[type=checkbox]').evaluateAll((els) => els.map((e) => e.checked));
    assertEqual(checked, [true, false, true, false, false], 'slot tags');
    assertEqual(await status(page).textContent(), '저장됨', 'status');
    assert(!(await page.getByText('편집 내용을 저장한 뒤 다른 메모를 선택할 수 있습니다.').isVisible()), 'hint hidden while clean');
    const overflow = await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight);
    assert(!overflow, 'the window itself never scrolls');
    await screenshot(page, `notes-1040-${theme}`);
  });
}

test('a new note is typed, saved by itself, tagged and deleted with exactly these requests', async (env) => {
  // Saves answered after a moment, so the unsaved state can be seen.
  const page = await openNotes(env, { fixture: { state: notesState(), delays: { saveNote: 1500 } } });
  await newNote(page).click();
  await page.waitForFunction(() => document.getElementById('note-body')?.value === '' && document.getElementById('note-title')?.value === '');
  await page.locator('#note-body').fill('떠오른 생각');
  await status(page).filter({ hasText: /저장 전|저장 중/ }).waitFor();
  // The screen learns of the editor's unsaved text one render after the editor's own status.
  await page.getByText('편집 내용을 저장한 뒤 다른 메모를 선택할 수 있습니다.').waitFor();
  await eventually(() => newNote(page).isDisabled(), 'new note locked while dirty');
  await eventually(() => page.locator('.notes-screen .list-item').nth(0).getByRole('button').first().isDisabled(), 'other notes locked');
  await status(page).filter({ hasText: '저장됨' }).waitFor({ timeout: 10000 });
  assertEqual((await rowTitles(page))[3], '떠오른 생각', 'list follows the save');
  await page.locator('#note-tags').fill(' 개발 , ,아이디어 ,');
  await page.locator('.note-slot-field').getByText('슬롯 4').click();
  await page.locator('.note-slot-field').getByText('슬롯 2').click();
  await page.waitForFunction(() => window.__mock.state.document.notes.at(-1).tags.length === 2);
  await status(page).filter({ hasText: '저장됨' }).waitFor({ timeout: 10000 });
  assertEqual(
    await page.locator('.notes-screen .list-item').nth(3).locator('span').first().textContent(),
    '슬롯 2 · 슬롯 4 · 개발 · 아이디어',
    'tags and labels in the list',
  );
  await page.locator('.notes-screen .list-item').nth(3).getByRole('button', { name: '삭제' }).click();
  const confirm = page.locator('.ant-popconfirm').filter({ hasText: '메모 본문을 삭제할까요?' });
  await confirm.getByRole('button', { name: '삭제' }).click();
  await page.waitForFunction(() => window.__mock.state.document.notes.length === 3);
  await newNote(page).waitFor();
  assertEqual(await page.locator('#note-title').inputValue(), '회의 메모', 'first note shown again');

  const sent = await commands(page);
  assertEqual(sent.slice(0, 2), [
    { op: 'draft', key: 'note:21', dirty: false },
    { op: 'saveNote', id: null, title: '', body: '', tags: [], revision: 0 },
  ], 'new note without labels');
  assertEqual(sent[2], { op: 'draft', key: 'note:30', dirty: false }, 'new editor announces clean');
  const saves = sent.filter((c) => c.op === 'saveNote').slice(1);
  assertEqual(saves[0], { op: 'saveNote', labels: [], id: 30, title: '', body: '떠오른 생각', tags: [], revision: 1 }, 'first save');
  assertEqual(saves.at(-1), { op: 'saveNote', labels: ['개발', '아이디어'], id: 30, title: '', body: '떠오른 생각', tags: [2, 4], revision: saves.length }, 'last save');
  // Every save follows a 저장 중 announcement and ends in a clean one.
  const note30 = sent.filter((c) => c.op === 'draft' && c.key === 'note:30').map((c) => c.dirty);
  assertEqual(note30[0], false, 'created clean');
  assertEqual(note30.at(-1), false, 'ends clean');
  assertEqual(sent.slice(-2), [
    { op: 'deleteNote', id: 30 },
    // The editor of the note shown next announces itself.
    { op: 'draft', key: 'note:21', dirty: false },
  ], 'delete, then the next editor');
  assertEqual(sent.filter((c) => !['draft', 'saveNote', 'deleteNote'].includes(c.op)), [], 'nothing else');
});

test('search keeps the shown note, shows the placeholder without a match and a voice note stops a recording', async (env) => {
  const state = notesState();
  const page = await openNotes(env, { fixture: { state } });
  await page.locator('.notes-screen .list-item').first().getByRole('button').first().click();
  await page.getByRole('searchbox', { name: '메모 검색' }).fill('REACT');
  assertEqual(await rowTitles(page), ['React 정리'], 'case-insensitive search');
  assertEqual(await page.locator('#note-title').inputValue(), '회의 메모', 'the shown note stays though hidden from the list');
  await page.getByRole('searchbox', { name: '메모 검색' }).fill('배포');
  assertEqual(await rowTitles(page), ['회의 메모'], 'body search');
  await page.getByRole('searchbox', { name: '메모 검색' }).fill('개발');
  assertEqual(await rowTitles(page), [], 'labels are not searched');
  assert(await page.locator('.note-editor').isVisible(), 'editor of the shown note stays');
  await page.getByRole('button', { name: '음성으로 메모' }).click();
  await page.evaluate(() => {
    window.__mock.state.activity = '녹음 중';
    window.__mock.publish();
  });
  await page.getByRole('button', { name: '녹음 완료' }).click();
  const ops = (await commands(page)).filter((c) => c.op !== 'draft');
  assertEqual(ops, [{ op: 'recordNote', id: 21 }, { op: 'stop' }], 'voice requests');
});

test('with no notes the placeholder shows, and a failed save waits for the user', async (env) => {
  const state = snapshot();
  const page = await openNotes(env, { fixture: { state } });
  await page.getByText('새 메모를 눌러 떠오른 내용을 적으세요.').waitFor();
  await page.evaluate(() => {
    window.__mock.state.document.notes = [{ labels: [], id: 5, title: '메모', body: '본문', tags: [], revision: 1 }];
    window.__mock.publish();
  });
  await page.locator('#note-body').waitFor();
  await page.evaluate(() => {
    window.__mock.refusals.saveNote = '다른 곳에서 메모가 변경되었습니다. 편집 내용을 복사하고 다시 여세요.';
  });
  await page.locator('#note-body').fill('본문 고침');
  await status(page).filter({ hasText: '저장 실패 · 다시 저장하거나 복사하세요' }).waitFor({ timeout: 10000 });
  await page.getByRole('alert').filter({ hasText: '다른 곳에서 메모가 변경되었습니다.' }).waitFor();
  const before = (await dispatched(page)).filter((c) => c.op === 'saveNote').length;
  await page.waitForTimeout(2000);
  assertEqual((await dispatched(page)).filter((c) => c.op === 'saveNote').length, before, 'no retry on its own');
  assertEqual(await page.locator('#note-body').inputValue(), '본문 고침', 'text kept for copying');
  await page.evaluate(() => {
    delete window.__mock.refusals.saveNote;
  });
  await page.getByRole('button', { name: '다시 저장' }).click();
  await status(page).filter({ hasText: '저장됨' }).waitFor({ timeout: 10000 });
});

test('hostile note text shows as text', async (env) => {
  const state = snapshot();
  state.document.notes = [note(1, { title: HOSTILE, body: HOSTILE, labels: [HOSTILE] }), note(2, { body: HOSTILE })];
  const page = await openNotes(env, { fixture: { state } });
  assertEqual(await rowTitles(page), [HOSTILE, HOSTILE], 'titles as text');
  assertEqual(await page.locator('#note-body').inputValue(), HOSTILE, 'body as text');
  assertEqual(await page.locator('#note-tags').inputValue(), HOSTILE, 'labels as text');
  await page.locator('.notes-screen .list-item').first().getByText(HOSTILE).last().waitFor();
  assertEqual(await page.locator('img').count(), 0, 'no image element made');
});

test('5,000 notes fill the list in steps and the editor saves as usual', async (env) => {
  const state = snapshot();
  state.document.notes = Array.from({ length: 5000 }, (_, i) => note(1000 + i, { title: `메모 ${i}`, body: `본문 ${i}`, tags: [1], labels: ['회의'] }));
  state.document.nextId = 9000;
  const page = await env.open({ fixture: { state } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.locator('.work-tabs [role="tab"]', { hasText: '메모' }).click();
  await page.locator('#note-body').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.notes-screen .list-item').length === 5000, null, { timeout: 15000 });
  await page.locator('.notes-screen .list-item').last().locator('.row-select').click();
  await page.waitForFunction(() => document.getElementById('note-title').value === '메모 4999');
  await page.locator('#note-body').fill('본문 4999 고침');
  await page.locator('.note-editor [role="status"]', { hasText: '저장됨' }).waitFor({ timeout: 15000 });
  assertEqual(await page.evaluate(() => window.__mock.state.document.notes.at(-1).body), '본문 4999 고침', 'saved');
  await page.locator('.notes-screen input[type="search"], .notes-screen .ant-input-search input').first().fill('메모 4998');
  await page.waitForFunction(() => document.querySelectorAll('.notes-screen .list-item').length === 1);
});

// The first note is shown without being clicked; a search that hides it must
// not throw away what was typed into it.
test('a note with unsaved text stays in the editor when a search hides it, and is saved', async (env) => {
  const state = notesState();
  state.document.notes = state.document.notes.slice(0, 2);
  const page = await openNotes(env, { fixture: { state, held: ['saveNote'] } });
  await page.locator('#note-body').fill('첫 문장');
  // The first save is on its way (held); more typing waits for the next one.
  await status(page).filter({ hasText: '저장 중' }).waitFor();
  await page.locator('#note-body').press('End');
  await page.locator('#note-body').pressSequentially(' 둘째');
  await status(page).filter({ hasText: '저장 전' }).waitFor();
  await page.getByRole('searchbox', { name: '메모 검색' }).fill('둘째 줄');
  await eventually(async () => (await rowTitles(page)).length === 1, 'the search hides the edited note');
  assertEqual(await rowTitles(page), ['새 메모'], 'only the other note is listed');
  assertEqual(await page.locator('#note-title').inputValue(), '회의 메모', 'the edited note stays in the editor');
  assertEqual(await page.locator('#note-body').inputValue(), '첫 문장 둘째', 'typed text kept');
  await page.evaluate(() => window.__mock.release('saveNote'));
  await status(page).filter({ hasText: '저장됨' }).waitFor({ timeout: 10000 });
  assertEqual(await page.evaluate(() => window.__mock.state.document.notes[0].body), '첫 문장 둘째', 'all of it saved');
  await eventually(async () => (await page.evaluate(() => window.__mock.state.dirtyDrafts)).length === 0, 'no unsaved note announced');
});

test('a note removed elsewhere while its editor holds unsaved text: the editor withdraws its announcement', async (env) => {
  const state = notesState();
  const page = await openNotes(env, { fixture: { state, held: ['saveNote'] } });
  await page.locator('#note-body').fill('지울 메모');
  await status(page).filter({ hasText: '저장 중' }).waitFor();
  // The note is removed elsewhere while its save is on its way: the editor goes.
  await page.evaluate(() => {
    window.__mock.state.document.notes = window.__mock.state.document.notes.filter((n) => n.id !== 21);
    window.__mock.publish();
  });
  await eventually(async () => (await page.locator('#note-title').inputValue()) === '', 'the next note is shown');
  await page.evaluate(() => window.__mock.release('saveNote'));
  await page.waitForFunction(() => !window.__mock.state.dirtyDrafts.includes('note:21'));
  const sent = await commands(page);
  assertEqual(sent.filter((c) => c.op === 'saveNote').length, 1, 'no second save for a note that is gone');
  assertEqual(sent.filter((c) => c.key === 'note:21').at(-1), { op: 'draft', key: 'note:21', dirty: false }, 'withdrawn');
  assert(await newNote(page).isEnabled(), 'the screen is no longer locked');
});

// The shell decodes requests on a pool of threads, so two announcements sent
// back to back can reach the program reversed.
test('typing a character and deleting it, saved at once: the note can be deleted however the shell orders the announcements', async (env) => {
  const state = notesState();
  const page = await openNotes(env, { fixture: { state } });
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.args.command?.key === 'note:21'));
  await page.evaluate(() => window.__mock.held.add('draft'));
  await page.locator('#note-body').press('End');
  await page.locator('#note-body').press('x');
  await status(page).filter({ hasText: '저장 전' }).waitFor();
  await page.locator('#note-body').press('Backspace');
  await status(page).filter({ hasText: '저장됨' }).waitFor({ timeout: 10000 });
  await releaseReversed(page, 'draft');
  await page.locator('.notes-screen .list-item').nth(0).getByRole('button', { name: '삭제' }).click();
  await page.locator('.ant-popconfirm').getByRole('button', { name: '삭제' }).click();
  const refused = page.getByRole('alert').filter({ hasText: '편집 중인 메모를 먼저 저장하세요.' });
  await eventually(
    async () => (await refused.count()) > 0 || (await page.evaluate(() => window.__mock.state.document.notes.length)) === 2,
    'the delete answered',
  );
  assertEqual(await page.evaluate(() => window.__mock.state.document.notes.map((n) => n.id)), [22, 23], 'deleted, not refused');
  assertEqual(await page.evaluate(() => window.__mock.state.dirtyDrafts), [], 'no unsaved text listed');
});

test('a late reply to 새 메모 leaves the note being typed in the editor', async (env) => {
  const page = await openNotes(env, { fixture: { state: notesState(), held: ['saveNote'] } });
  await newNote(page).click();
  await page.waitForFunction(() => window.__mock.waiting.length === 1);
  await page.locator('#note-body').fill('쓰던 문장');
  // The editor's own save is on its way too (held).
  await status(page).filter({ hasText: '저장 중' }).waitFor();
  // Now the new note's reply arrives.
  await page.evaluate(() => window.__mock.waiting.shift().go());
  await eventually(async () => (await rowTitles(page)).length === 4, 'the new note listed');
  assertEqual(await page.locator('#note-title').inputValue(), '회의 메모', 'the note being typed stays in the editor');
  assertEqual(await page.locator('#note-body').inputValue(), '쓰던 문장', 'with its text');
  await page.evaluate(() => window.__mock.release('saveNote'));
  await status(page).filter({ hasText: '저장됨' }).waitFor({ timeout: 10000 });
  assertEqual(await page.evaluate(() => window.__mock.state.document.notes[0].body), '쓰던 문장', 'saved');
  // Once saved, the new note can be chosen.
  await page.locator('.notes-screen .list-item').nth(3).locator('.row-select').click();
  await eventually(async () => (await page.locator('#note-body').inputValue()) === '', 'the new note shown');
});
