import { assert, assertEqual, dispatched, screenshot, test } from './harness.mjs';
import { snapshot } from './fixtures.mjs';

async function noScrollBars(page) {
  return page.evaluate(() => {
    const els = [document.documentElement, document.body, document.getElementById('root')];
    return els.every((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight);
  });
}

test('widget at 380x180 shows the expanded form without scroll bars', async (env) => {
  const state = snapshot({ registered: { 2: '메모장 본문', 4: '터미널' }, widget: true, widgetSlot: 4, widgetStatus: '전송됨 · Enter 없음' });
  const page = await env.open({ widget: true, width: 380, height: 180, fixture: { state } });
  await page.getByRole('region', { name: '빠른 음성 입력 위젯' }).waitFor();
  assertEqual(await page.evaluate(() => document.documentElement.dataset.window), 'widget', 'window kind');
  assert(await noScrollBars(page), 'no scroll bars');
  assert(await page.getByText('로컬 Whisper · 로컬').isVisible(), 'provider text');
  assert(await page.getByText('실제 반영은 대상에서 확인하세요').isVisible(), 'sent look help');
  assertEqual(await page.locator('.widget-state').getAttribute('class'), 'widget-state done', 'sent look');
  await screenshot(page, 'widget-expanded-light');
  // Target cycle [0, 2, 4]: from 4 the next is the focused field.
  await page.getByRole('button', { name: '슬롯 4' }).click();
  await page.getByRole('button', { name: '현재 입력칸' }).waitFor();
  await page.getByRole('button', { name: '현재 입력칸' }).click();
  await page.getByRole('button', { name: '슬롯 2' }).waitFor();
  const targets = (await dispatched(page)).filter((c) => c.op === 'widgetTarget').map((c) => c.slot);
  assertEqual(targets, [0, 2], 'widget target cycle');
});

test('widget collapsed to 300x36 is one bar without scroll bars, and expands on click', async (env) => {
  const state = snapshot({ widget: true, widgetCollapsed: true, widgetStatus: '입력 보류 · 작업 창 확인', theme: 'dark' });
  const page = await env.open({ widget: true, width: 300, height: 36, fixture: { state } });
  const bar = page.getByRole('button', { name: '위젯 복원' });
  await bar.waitFor();
  assert(await noScrollBars(page), 'no scroll bars');
  const b = await bar.boundingBox();
  assertEqual([Math.round(b.width), Math.round(b.height)], [300, 36], 'bar fills the window');
  assert(await page.locator('.widget-bar .anticon-exclamation-circle').isVisible(), 'failed look icon');
  await screenshot(page, 'widget-collapsed-dark');
  await bar.click();
  await page.getByRole('region', { name: '빠른 음성 입력 위젯' }).waitFor();
  assertEqual((await dispatched(page)).filter((c) => c.op === 'widgetCollapse'), [{ op: 'widgetCollapse', collapsed: false }], 'expand request');
});

test('widget while recording shows the stop form, the level strip and the device name', async (env) => {
  const state = snapshot({
    widget: true,
    activity: '녹음 중',
    microphone: { color: 'green', reason: 'USB 마이크 (Blue Yeti)', checkedAt: 1, scope: '선택한 장치의 실제 입력 프레임' },
  });
  const page = await env.open({ widget: true, width: 380, height: 180, fixture: { state } });
  const record = page.getByRole('button', { name: '녹음 완료 후 바로 입력' });
  await record.waitFor();
  assert(await page.getByText('마이크 신호 대기').isVisible(), 'waiting caption');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.name === 'listen:wave'));
  for (let i = 1; i <= 20; i++) {
    await page.evaluate((i) => window.__mock.emit('wave', { rms: 0.05 + (i % 5) * 0.03, peak: 0.4, seconds: 60 + i * 0.04 }), i);
  }
  await page.getByText(/^1:00 · -\d+ dBFS · 음성 입력 중$/).waitFor();
  assert(await page.locator('.widget-state .recording-device').isVisible(), 'device name');
  assert(await noScrollBars(page), 'no scroll bars while recording');
  await screenshot(page, 'widget-recording');
  assert(await page.getByRole('button', { name: '취소' }).isEnabled(), 'cancel enabled while busy');
  await record.click();
  await page.waitForFunction(() => window.__mock.ops().includes('stop'));
});

test('widget while transcribing disables record and close, enables cancel', async (env) => {
  const state = snapshot({ widget: true, activity: '로컬 Whisper · CPU · 전사 중', theme: 'dark' });
  const page = await env.open({ widget: true, width: 380, height: 180, fixture: { state } });
  await page.getByRole('button', { name: '녹음 시작' }).waitFor();
  assert(await page.getByRole('button', { name: '녹음 시작' }).isDisabled(), 'record disabled');
  assert(await page.getByRole('button', { name: '위젯 종료' }).isDisabled(), 'close disabled');
  assert(await page.getByRole('button', { name: '취소' }).isEnabled(), 'cancel enabled');
  assert(await page.getByText('전사 후 확정한 대상으로 입력합니다').isVisible(), 'busy help');
  await screenshot(page, 'widget-transcribing-dark');
});

test('a refused widget request shows its text as a notice in the expanded widget', async (env) => {
  const state = snapshot({ widget: true });
  const refusal = '작업 창에서 이전 입력 결과를 확인하세요.';
  const page = await env.open({ widget: true, width: 380, height: 180, fixture: { state, refusals: { widgetRecord: refusal } } });
  await page.getByRole('button', { name: '녹음 시작' }).click();
  await page.getByRole('alert').filter({ hasText: refusal }).waitFor();
  await screenshot(page, 'widget-refused');
  await page.getByRole('button', { name: '알림 닫기' }).click();
  await page.waitForFunction(() => !document.querySelector('.floating-notice'));
});
