import { assert, assertEqual, screenshot, test } from './harness.mjs';
import { snapshot } from './fixtures.mjs';

const registered = { 1: '메모장 본문', 3: 'ChatGPT 입력창' };

async function box(page, selector) {
  return page.locator(selector).first().boundingBox();
}

test('main window at 1040x760 shows the frame with the sidebar at 280 px', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered, current: { raw: '안녕하세요', edited: '안녕하세요 반갑습니다', revision: 2 } }) } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  assertEqual(await page.evaluate(() => document.documentElement.dataset.window), 'main', 'window kind');
  assertEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'light', 'theme');
  const sidebar = await box(page, '.sidebar');
  assertEqual(Math.round(sidebar.width), 280, 'sidebar width');
  assert(await page.getByRole('button', { name: '위젯' }).isVisible(), 'widget button');
  assert(await page.getByText('최근 전사 1.2초').isVisible(), 'elapsed time');
  assert(await page.getByText('로컬 Whisper · 원음 저장 꺼짐').isVisible(), 'provider in the status bar');
  const overflow = await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight);
  assert(!overflow, 'the window itself never scrolls');
  await screenshot(page, 'main-1040-light');
});

test('at 1000 px the sidebar narrows to 248 px; at 900 px it becomes a drawer', async (env) => {
  const page = await env.open({ width: 1000, fixture: { state: snapshot({ registered }) } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  assertEqual(Math.round((await box(page, '.sidebar')).width), 248, 'sidebar width at 1000');
  assert(!(await page.locator('.menu-toggle').isVisible()), 'menu button hidden above 900');
  await screenshot(page, 'main-1000');
  await page.setViewportSize({ width: 900, height: 760 });
  assert(!(await page.locator('.sidebar').isVisible()), 'sidebar hidden at 900');
  assert(!(await page.locator('.brand-subtitle').isVisible()), 'subtitle hidden at 900');
  await screenshot(page, 'main-900');
  await page.getByRole('button', { name: '좌측 메뉴 열기 또는 닫기' }).click();
  await page.locator('.sidebar').waitFor();
  assertEqual(Math.round((await box(page, '.sidebar')).width), 280, 'drawer width');
  assert(await page.getByRole('button', { name: '메뉴 닫기' }).isVisible(), 'dismiss layer');
  await screenshot(page, 'main-900-drawer');
  await page.setViewportSize({ width: 1001, height: 760 });
  await page.waitForFunction(() => !document.querySelector('.workspace.menu-open'));
  assertEqual(Math.round((await box(page, '.sidebar')).width), 280, 'sidebar width at 1001');
});

test('dark theme recolours the page and follows the system when set to system', async (env) => {
  const page = await env.open({ fixture: { state: snapshot({ registered, theme: 'dark' }) } });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  assertEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'dark', 'theme');
  assertEqual(
    await page.evaluate(() => getComputedStyle(document.querySelector('.app-shell')).backgroundColor),
    'rgb(27, 33, 43)',
    'dark surface',
  );
  await screenshot(page, 'main-1040-dark');
  await page.evaluate(() => {
    window.__mock.state.document.settings.theme = 'system';
    window.__mock.publish();
  });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await page.evaluate(() => {
    window.__mock.state.document.settings.theme = 'light';
    window.__mock.publish();
  });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
});

test('the loading form stays and the start-up failure shows when the shell is missing', async (env) => {
  const page = await env.open({ fixture: { connected: false } });
  await page.getByText('데스크톱 상태를 읽고 있습니다.').waitFor();
  await page.getByText('데스크톱 연결에 실패했습니다.', { exact: false }).waitFor();
  assert(!(await page.getByRole('button', { name: '위젯' }).count()), 'no header controls without a snapshot');
});
