import { assert, assertEqual, chooseOption, dispatched, screenshot, test } from './harness.mjs';
import { DEFAULT_SHORTCUTS, HOSTILE, health, snapshot } from './fixtures.mjs';

async function openSettings(env, options) {
  const page = await env.open(options);
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.locator('.sidebar-bottom').getByRole('button', { name: '설정' }).click();
  await page.getByRole('heading', { name: '설정' }).waitFor();
  return page;
}

async function commands(page) {
  return (await dispatched(page)).filter((c) => c.op !== 'snapshot' && c.op !== 'draft');
}

const footer = (page) => page.locator('.settings-footer [role="status"]');
const applyButton = (page) => page.getByRole('button', { name: '설정 적용' });
const tab = (page, name) => page.locator('.settings-tabs').getByRole('tab', { name });
const appliedSettings = (page) => page.evaluate(() => window.__mock.state.document.settings);

const TABS = [
  ['model', '전사 모델', '로컬 Whisper'],
  ['microphone', '마이크', '입력 장치'],
  ['correction', '사전 보정', '빠른 사전 보정'],
  ['shortcuts', '단축키', '전역 단축키'],
  ['appearance', '화면 · 저장', '화면 테마'],
];

for (const theme of ['light', 'dark']) {
  test(`every settings tab renders at 1040x760 (${theme})`, async (env) => {
    const state = snapshot({ theme });
    state.document.settings.rules = [{ from: '리액트', to: 'React' }, { from: '깃허브', to: 'GitHub' }];
    const page = await openSettings(env, { fixture: { state } });
    for (const [key, label, text] of TABS) {
      await tab(page, label).click();
      await page.locator('.settings-tabs .ant-tabs-content-active').getByText(text).first().waitFor();
      await page.waitForTimeout(150);
      await screenshot(page, `settings-${key}-${theme}`);
    }
    assertEqual(await footer(page).textContent(), '저장됨', 'footer shows the save status');
    assert(await applyButton(page).isDisabled(), 'nothing to apply');
    const heading = await page.locator('.settings > .section-heading').boundingBox();
    const foot = await page.locator('.settings-footer').boundingBox();
    assert(heading.y >= 60 && foot.y + foot.height <= 760, 'heading and footer stay in the window');
  });
}

test('provider, consent, correction and rules reach the program in one settings request', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot() } });
  await page.getByRole('radio', { name: 'Groq' }).check();
  await page.getByText('선택 후 ‘설정 적용’을 누르세요. 적용된 공급자: 로컬 Whisper. 다른 공급자로 자동 전환하지 않습니다.').waitFor();
  await page.getByText('Whisper large-v3-turbo').waitFor();
  // The badge shows the fixed inactive status until the choice is applied.
  await page.getByRole('button', { name: /전사 연결 · 확인 전/ }).waitFor();
  await page.getByRole('checkbox', { name: 'Groq에 녹음 음성을 외부 전송하도록 활성화' }).check();
  await footer(page).filter({ hasText: '적용하지 않은 변경이 있습니다.' }).waitFor();
  await tab(page, '사전 보정').click();
  await page.getByRole('checkbox', { name: '새 전사에 사전 보정 적용' }).check();
  await page.getByRole('textbox', { name: '빠른 보정 사전' }).fill('리액트 => React\n\n   \n타입 =>  TS => 타입스크립트 ');
  await applyButton(page).click();
  await footer(page).filter({ hasText: '저장됨' }).waitFor();
  assertEqual(await page.getByRole('textbox', { name: '빠른 보정 사전' }).inputValue(), '리액트 => React\n타입 => TS => 타입스크립트', 'rules in normal form');
  const expected = {
    ...snapshot().document.settings,
    model: 'groq',
    cloud: { groqEnabled: true, azureEnabled: false, azureRegion: '' },
    correction: true,
    rules: [{ from: '리액트', to: 'React' }, { from: '타입', to: 'TS => 타입스크립트' }],
  };
  assertEqual(await commands(page), [{ op: 'settings', settings: expected }], 'one settings request');
  await tab(page, '전사 모델').click();
  await page.getByText('적용된 공급자: Groq · 외부 전송', { exact: false }).waitFor();
});

test('a malformed rule stops the apply with the page error and sends nothing', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot() } });
  await tab(page, '사전 보정').click();
  await page.getByRole('textbox', { name: '빠른 보정 사전' }).fill('리액트 => React\n=> React');
  await applyButton(page).click();
  await page.getByRole('alert').filter({ hasText: 'Error: 사전은 원문 => 보정문 형식으로 입력하세요.' }).waitFor();
  assertEqual(await commands(page), [], 'nothing sent');
  assert(await applyButton(page).isEnabled(), 'apply stays enabled');
  assertEqual(await footer(page).textContent(), '적용하지 않은 변경이 있습니다.', 'changes kept');
  // A refusal of the program keeps the pending changes as well.
  await page.getByRole('textbox', { name: '빠른 보정 사전' }).fill('   => x');
  await applyButton(page).click();
  await page.getByRole('alert').filter({ hasText: '사전 항목의 길이를 확인하세요.' }).waitFor();
  assertEqual((await commands(page)).map((c) => c.settings.rules), [[{ from: '', to: 'x' }]], 'empty source passes the page');
  assertEqual(await page.getByRole('textbox', { name: '빠른 보정 사전' }).inputValue(), '   => x', 'rule text kept');
});

test('the theme applies at once, keeps pending changes, and the apply carries it', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot() } });
  await tab(page, '사전 보정').click();
  await page.getByRole('checkbox', { name: '새 전사에 사전 보정 적용' }).check();
  await tab(page, '화면 · 저장').click();
  await page.locator('.ant-radio-button-wrapper', { hasText: '다크' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assertEqual(await footer(page).textContent(), '적용하지 않은 변경이 있습니다.', 'pending changes survive');
  assertEqual(await page.getByRole('radio', { name: '다크' }).isChecked(), true, 'applied theme shown');
  await applyButton(page).click();
  await footer(page).filter({ hasText: '저장됨' }).waitFor();
  const sent = await commands(page);
  assertEqual(sent.map((c) => [c.settings.theme, c.settings.correction]), [['dark', false], ['dark', true]], 'theme alone, then with the changes');
  await page.getByRole('button', { name: '다시 저장' }).click();
  await page.getByRole('button', { name: '작업·메모 내보내기' }).click();
  await page.waitForFunction(() => window.__mock.ops().includes('export'));
  assertEqual((await commands(page)).slice(2).map((c) => c.op), ['retrySave', 'export'], 'storage requests');
  await page.getByText('저장 위치: /home/user/.local/share/dev.mardenlo.sayloom').waitFor();
});

test('apply waits for an idle program; cancel and leaving the view keep or drop changes as they should', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot({ activity: '녹음 중' }) } });
  await tab(page, '사전 보정').click();
  await page.getByRole('textbox', { name: '빠른 보정 사전' }).fill('깃 => Git');
  assert(await applyButton(page).isDisabled(), 'disabled while recording');
  await page.evaluate(() => {
    window.__mock.state.activity = '대기';
    window.__mock.publish();
  });
  await page.waitForFunction(() => !document.querySelector('.settings .section-heading .ant-btn-primary').disabled);
  // Away and back: the tab, the changes and the rule text stay.
  await page.getByRole('button', { name: '작업으로 돌아가기' }).last().click();
  await page.locator('main.show-work').waitFor();
  await page.locator('.sidebar-bottom').getByRole('button', { name: '설정' }).click();
  assert(await tab(page, '사전 보정').getAttribute('aria-selected').then((v) => v === 'true'), 'tab kept');
  assertEqual(await page.getByRole('textbox', { name: '빠른 보정 사전' }).inputValue(), '깃 => Git', 'rule text kept');
  await page.getByRole('button', { name: '변경 취소' }).click();
  assertEqual(await page.getByRole('textbox', { name: '빠른 보정 사전' }).inputValue(), '', 'rule text back to the stored rules');
  assertEqual(await footer(page).textContent(), '저장됨', 'footer shows the save status again');
  assertEqual(await commands(page), [], 'nothing sent');
});

test('keys, downloads and model deletion are sent at once, outside the pending settings', async (env) => {
  const state = snapshot({ credentialPresent: [false, true] });
  const page = await openSettings(env, { fixture: { state, refusals: { deleteModel: '녹음·전사·다운로드·삭제가 끝난 뒤 모델을 삭제하세요.' } } });
  await page.locator('.model-row').nth(1).getByRole('button', { name: /다운로드/ }).click();
  await page.getByRole('button', { name: '다운로드 취소' }).waitFor();
  for (const b of await page.locator('.model-row').getByRole('button', { name: /다운로드/ }).all()) {
    assert(await b.isDisabled(), 'downloads locked while one runs');
  }
  await page.evaluate(() => {
    window.__mock.state.downloadBytes = Math.floor(1624555275 / 2) - 1;
    window.__mock.publish();
  });
  await page.locator('.ant-progress').getByText('49%').waitFor();
  await page.getByRole('button', { name: '다운로드 취소' }).click();
  await page.evaluate(() => {
    window.__mock.state.downloadModel = null;
    window.__mock.publish();
  });
  await page.locator('.model-row').first().getByRole('button', { name: '삭제' }).click();
  const dialog = page.getByRole('dialog').filter({ hasText: 'Whisper small 삭제' });
  await dialog.getByText('모델 메모리와 파일만 제거합니다.', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: '모델 삭제' }).click();
  await page.getByRole('alert').filter({ hasText: '녹음·전사·다운로드·삭제가 끝난 뒤 모델을 삭제하세요.' }).waitFor();
  assert(await dialog.getByRole('button', { name: '모델 삭제' }).isEnabled(), 'a refused deletion leaves the dialog open');
  await dialog.getByRole('button', { name: '취소' }).click();

  await page.getByRole('radio', { name: 'Azure Speech' }).check();
  await page.getByText('API 키 · 저장됨').waitFor();
  await page.getByRole('textbox', { name: 'Azure 리전' }).fill('  koreacentral ');
  assertEqual(await page.getByRole('textbox', { name: 'Azure 리전' }).inputValue(), 'koreacentral', 'spaces vanish as typed');
  await page.getByRole('radio', { name: 'Groq' }).check();
  await page.getByText('API 키 · 미등록').waitFor();
  const key = page.getByLabel('groq API 키');
  assertEqual(await key.getAttribute('autocomplete'), 'new-password', 'no remembered password');
  assertEqual(await key.getAttribute('type'), 'password', 'hidden key');
  await key.fill('   ');
  assert(await page.getByRole('button', { name: '키 저장' }).isDisabled(), 'spaces only cannot be saved');
  await key.fill(' gsk_test_key ');
  await page.getByRole('button', { name: '키 저장' }).click();
  await page.getByText('API 키 · 저장됨').waitFor();
  assertEqual(await key.inputValue(), '', 'typed key cleared after saving');
  await page.getByRole('button', { name: '키 삭제' }).click();
  await page.getByText('API 키 · 미등록').waitFor();
  assertEqual(await commands(page), [
    { op: 'download', model: 'large-v3-turbo' },
    { op: 'cancel' },
    { op: 'deleteModel', model: 'small' },
    { op: 'saveCredential', provider: 'groq', key: ' gsk_test_key ' },
    { op: 'deleteCredential', provider: 'groq' },
  ], 'requests');
  // The key never entered the pending settings.
  await applyButton(page).click();
  await footer(page).filter({ hasText: '저장됨' }).waitFor();
  const applied = await appliedSettings(page);
  assertEqual([applied.model, applied.cloud], ['groq', { groqEnabled: false, azureEnabled: false, azureRegion: 'koreacentral' }], 'settings applied');
  const carrying = (await dispatched(page)).filter((c) => JSON.stringify(c).includes('gsk_test_key')).map((c) => c.op);
  assertEqual(carrying, ['saveCredential'], 'the key travels only in its own request');
});

test('the microphone test runs on the chosen device and is discarded on leaving', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot() } });
  await tab(page, '마이크').click();
  await page.getByText('Windows 기본 입력 장치 따르기 · 내장 마이크').waitFor();
  await chooseOption(page, page.locator('#mic-device'), 'USB 마이크');
  await page.getByRole('button', { name: '테스트 녹음' }).click();
  await page.getByRole('button', { name: '녹음 끝내기' }).waitFor();
  const id = await page.evaluate(() => window.__mock.state.micTest.id);
  assertEqual(await page.locator('#mic-level').evaluate((m) => m.value), -60, 'meter before the first payload');
  await page.evaluate((id) => {
    window.__mock.emit('mic-meter', { id: 'someone-else', rms: 0.9, peak: 0.9, seconds: 4 });
    window.__mock.emit('mic-meter', { id, rms: 0.1, peak: 0.5, seconds: 1.26 });
  }, id);
  await page.getByText('1.3 / 5.0초').waitFor();
  assertEqual(Math.round(await page.locator('#mic-level').evaluate((m) => m.value)), -20, 'meter from the own payload');
  await page.getByText('-6.0 dBFS').waitFor();
  await page.getByRole('button', { name: /마이크 · 확인됨/ }).waitFor();
  await page.getByRole('button', { name: '녹음 끝내기' }).click();
  await page.getByText('샘플 최대 피크').waitFor();
  await page.getByRole('button', { name: '다시 듣기' }).click();
  await page.getByRole('button', { name: '재생 중지' }).waitFor();
  await page.getByText('출력 장치 · 기본 스피커').waitFor();
  // A gain change during playback stops it once.
  await page.getByRole('slider').focus();
  await page.keyboard.press('ArrowRight');
  await page.getByRole('heading', { name: '입력 게인 +1 dB' }).waitFor();
  await page.getByRole('button', { name: '다시 듣기' }).waitFor();
  await page.getByText('-5.0 dBFS').waitFor();
  await page.getByRole('button', { name: 'Windows 소리 설정 열기' }).click();
  await page.getByRole('button', { name: '마이크 개인정보 설정 열기' }).click();
  await screenshot(page, 'settings-microphone-test');
  // Leaving the tab removes the panel and discards its test.
  await tab(page, '전사 모델').click();
  await page.waitForFunction(() => window.__mock.ops().includes('micClear'));
  const mic = { deviceId: 'wasapi:alsa_input.usb-Blue_Yeti-00.analog-stereo', deviceName: 'USB 마이크', gainDb: 0 };
  assertEqual(await commands(page), [
    { op: 'micStart', id, microphone: mic },
    { op: 'micEnd', id },
    { op: 'micPlay', id, gain: 0 },
    { op: 'micStop', id, playId: 1 },
    { op: 'micClear', id },
  ], 'test requests');
  const shellCalls = await page.evaluate(() => window.__mock.calls.filter((c) => c.name.startsWith('microphone_')).map((c) => [c.name, c.args]));
  assertEqual(shellCalls, [
    ['microphone_inputs', {}],
    ['microphone_windows_settings', { privacy: false }],
    ['microphone_windows_settings', { privacy: true }],
  ], 'page commands');
  await footer(page).filter({ hasText: '적용하지 않은 변경이 있습니다.' }).waitFor();
  await applyButton(page).click();
  await footer(page).filter({ hasText: '저장됨' }).waitFor();
  assertEqual((await appliedSettings(page)).microphone, { ...mic, gainDb: 1 }, 'device and gain applied');
});

test('a missing device, a missing default and a busy program lock the test', async (env) => {
  const state = snapshot({ activity: '로컬 Whisper · CPU · 전사 중' });
  state.document.settings.microphone = { deviceId: 'wasapi:gone', deviceName: '헤드셋', gainDb: -3 };
  const page = await openSettings(env, {
    fixture: { state, microphones: { default: null, devices: [['wasapi:device-000000000001x', '마이크'], ['wasapi:device-000000000002y', '마이크']] } },
  });
  await tab(page, '마이크').click();
  await page.getByText('헤드셋 · 연결 끊김').waitFor();
  await page.getByRole('button', { name: /마이크 · 사용 불가/ }).waitFor();
  await page.getByText('녹음·전사가 끝나면 테스트와 설정 적용을 사용할 수 있습니다.').waitFor();
  for (const name of ['테스트 녹음', '다시 듣기', '0 dB로 복원']) assert(await page.getByRole('button', { name }).isDisabled(), `${name} disabled`);
  assert(await page.getByRole('button', { name: '새로 고침' }).isEnabled(), 'refresh stays usable');
  await page.getByRole('heading', { name: '입력 게인 -3 dB' }).waitFor();
  await page.evaluate(() => {
    window.__mock.state.activity = '대기';
    window.__mock.refusals.microphone_inputs = 'PulseAudio 연결 실패';
    window.__mock.publish();
  });
  await page.getByRole('button', { name: '새로 고침' }).click();
  await page.getByRole('alert').filter({ hasText: 'PulseAudio 연결 실패' }).waitFor();
  assert(await page.getByRole('button', { name: '테스트 녹음' }).isDisabled(), 'no test on a disconnected device');
  await page.locator('#mic-device').click();
  const labels = await page.locator('.ant-select-item-option').allTextContents();
  assertEqual(labels, ['Windows 기본 입력 장치 따르기', '마이크 · 000000000001', '마이크 · 000000000002', '헤드셋 · 연결 끊김'], 'options');
  await page.keyboard.press('Escape');
});

test('a shortcut is recorded in the capture dialog and applied with the settings', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot() } });
  await tab(page, '단축키').click();
  await page.locator('.ant-radio-button-wrapper', { hasText: '슬롯 등록' }).click();
  assertEqual(
    await page.locator('.shortcut-row > span').allTextContents(),
    [1, 2, 3, 4, 5].map((n) => `입력칸 등록 · 슬롯 ${n}`),
    'capture category',
  );
  assertEqual(await page.locator('.shortcut-row kbd').first().textContent(), 'Ctrl+Alt+Shift+1', 'key as the user reads it');
  await page.locator('.ant-radio-button-wrapper', { hasText: '기본 동작' }).click();
  await page.getByRole('button', { name: '녹음 시작·중지 (메인·위젯 공통) 단축키 수정' }).click();
  const dialog = page.getByRole('dialog').filter({ hasText: '녹음 시작·중지 (메인·위젯 공통) 단축키 수정' });
  await dialog.getByText('현재: Control+Alt+Space').waitFor();
  await dialog.getByRole('status').filter({ hasText: 'Ctrl, Alt 또는 Windows 키를 포함한 조합을 누르세요.' }).waitFor();
  const input = dialog.getByRole('textbox', { name: '녹음 시작·중지 (메인·위젯 공통) 새 단축키' });
  await page.waitForFunction(() => document.activeElement?.dataset?.shortcutCapture === 'true');
  await page.keyboard.press('Shift+KeyA');
  await dialog.getByRole('status').filter({ hasText: 'Ctrl, Alt 또는 Windows 키와 문자·숫자·기능 키를 함께 누르세요.' }).waitFor();
  assertEqual(await input.inputValue(), '', 'nothing captured');
  // A Ctrl tap records nothing and opens no key tips.
  await page.keyboard.down('Control');
  await page.keyboard.up('Control');
  assertEqual(await page.locator('.keytips').count(), 0, 'key tips stay closed');
  await page.keyboard.press('Control+Alt+KeyK');
  assertEqual(await input.inputValue(), 'Ctrl+Alt+K', 'captured');
  await screenshot(page, 'settings-shortcut-dialog');
  await dialog.getByRole('button', { name: '이 키 사용' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await page.locator('.shortcut-row').first().locator('kbd').filter({ hasText: 'Ctrl+Alt+K' }).waitFor();
  assertEqual(await page.locator('.shortcut-row').first().locator('kbd').getAttribute('title'), 'Control+Alt+KeyK', 'stored text as tooltip');
  await page.getByRole('button', { name: '녹음·전사 취소 (메인·위젯 공통) 단축키 해제' }).click();
  await page.locator('.shortcut-row').nth(2).locator('kbd').filter({ hasText: '해제됨' }).waitFor();
  assert(await page.getByRole('button', { name: '녹음·전사 취소 (메인·위젯 공통) 단축키 해제' }).isDisabled(), 'unset key cannot be unset again');
  await page.waitForFunction(() => window.__mock.ops().filter((o) => o === 'shortcutCapture').length === 3);
  await applyButton(page).click();
  await footer(page).filter({ hasText: '저장됨' }).waitFor();
  const shortcuts = DEFAULT_SHORTCUTS.map((s) =>
    s.action === 'record' ? { ...s, key: 'Control+Alt+KeyK' } : s.action === 'cancel' ? { ...s, key: '' } : s,
  );
  const sent = await commands(page);
  assertEqual(sent.slice(0, 3), [
    { op: 'shortcutCapture', active: true },
    { op: 'shortcutCapture', active: false },
    { op: 'shortcutCapture', active: false },
  ], 'capture paused, restored, and ended once more as the dialog goes');
  assertEqual(sent.slice(3).map((c) => c.op), ['settings'], 'then the apply');
  assertEqual(sent[3].settings.shortcuts, shortcuts, 'recorded and unset keys applied');
  // The default restore applies at once and leaves the footer pending.
  await page.getByRole('button', { name: '단축키 기본값 복원' }).click();
  await footer(page).filter({ hasText: '적용하지 않은 변경이 있습니다.' }).waitFor();
  await page.locator('.shortcut-row').first().locator('kbd').filter({ hasText: 'Ctrl+Alt+Space' }).waitFor();
  assertEqual((await commands(page)).at(-1), { op: 'resetShortcuts' }, 'reset sent');
});

test('Escape cancels the capture; a refused start closes the dialog and sends no ending', async (env) => {
  const page = await openSettings(env, { fixture: { state: snapshot() } });
  await tab(page, '단축키').click();
  await page.getByRole('button', { name: '작업 창 열기 단축키 수정' }).click();
  const dialog = page.getByRole('dialog').filter({ hasText: '작업 창 열기 단축키 수정' });
  await page.waitForFunction(() => document.activeElement?.dataset?.shortcutCapture === 'true');
  await page.keyboard.press('Control+Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert(await page.locator('.settings').isVisible(), 'Escape went no further');
  assertEqual(await footer(page).textContent(), '저장됨', 'nothing pending');
  await page.evaluate(() => {
    window.__mock.refusals.shortcutCapture = '기존 단축키 일시 해제 실패: BadAccess. 기존 키를 복구했습니다.';
  });
  await page.getByRole('button', { name: '작업 창 열기 단축키 수정' }).click();
  await page.getByRole('alert').filter({ hasText: '기존 단축키 일시 해제 실패' }).waitFor();
  await dialog.waitFor({ state: 'hidden' });
  await page.waitForFunction(() => window.__mock.ops().filter((op) => op === 'shortcutCapture').length >= 4);
  await page.waitForTimeout(200);
  const sent = (await commands(page)).map((c) => `${c.op}:${c.active}`);
  assertEqual(sent, ['shortcutCapture:true', 'shortcutCapture:false', 'shortcutCapture:false', 'shortcutCapture:true'], 'requests');
});

test('hostile texts in the settings screens show as text', async (env) => {
  const state = snapshot({ storagePath: HOSTILE, saveStatus: HOSTILE });
  state.stt = health('red', HOSTILE, HOSTILE);
  state.document.settings.model = 'groq';
  state.document.settings.rules = [{ from: HOSTILE, to: HOSTILE }];
  state.document.settings.microphone = { deviceId: HOSTILE, deviceName: HOSTILE, gainDb: 0 };
  const page = await openSettings(env, { fixture: { state, microphones: { default: HOSTILE, devices: [[HOSTILE, HOSTILE]] } } });
  await page.getByRole('button', { name: /전사 연결/ }).click();
  await page.locator('.health-detail').getByText(HOSTILE).first().waitFor();
  await footer(page).filter({ hasText: HOSTILE }).waitFor();
  await tab(page, '사전 보정').click();
  assertEqual(await page.getByRole('textbox', { name: '빠른 보정 사전' }).inputValue(), `${HOSTILE} => ${HOSTILE}`, 'rules as text');
  await tab(page, '화면 · 저장').click();
  await page.getByText(`저장 위치: ${HOSTILE}`).waitFor();
  await tab(page, '마이크').click();
  await page.locator('.mic-devices').getByText(HOSTILE).waitFor();
  await page.getByRole('button', { name: '테스트 녹음' }).click();
  await page.getByRole('button', { name: '녹음 끝내기' }).waitFor();
  await page.evaluate((h) => {
    Object.assign(window.__mock.state.micTest, { phase: 'failed', input: h, output: h, error: h });
    window.__mock.publish();
  }, HOSTILE);
  await page.locator('.microphone-panel').getByRole('alert').filter({ hasText: HOSTILE }).waitFor();
  await page.getByText(`녹음 장치 · ${HOSTILE}`).waitFor();
  await page.getByText(`출력 장치 · ${HOSTILE}`).waitFor();
  assertEqual(await page.locator('img').count(), 0, 'no image element made');
});
