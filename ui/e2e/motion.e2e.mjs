import { assert, test } from './harness.mjs';
import { snapshot, task } from './fixtures.mjs';

function state() {
  const s = snapshot({ registered: { 1: '메모장 본문' } });
  s.document.tasks = Array.from({ length: 4 }, (_, i) => task(10 + i, { title: `작업 ${i}`, text: `지시 ${i}` }));
  return s;
}

async function openTasks(env, options) {
  const page = await env.open({ width: 1040, height: 1000, fixture: { state: state() }, ...options });
  await page.getByText('말한 내용을, 원하는 곳에.').waitFor();
  await page.locator('.work-tabs [role="tab"]', { hasText: '다음 작업' }).click();
  await page.locator('.task-editor').waitFor();
  return page;
}

// Defines in the page the read of the colours a theme switch must show at
// once: the frame's surface, the list's line and the active tab's label.
function defineColourRead(page) {
  return page.evaluate(() => {
    window.__colours = () => ({
      surface: getComputedStyle(document.querySelector('.app-shell')).backgroundColor,
      line: getComputedStyle(document.querySelector('.work-tabs .ant-tabs-content-active .item-list')).borderRightColor,
      tab: getComputedStyle(document.querySelector('.work-tabs .ant-tabs-tab-active .ant-tabs-tab-btn')).color,
    });
  });
}

const LIGHT = { surface: 'rgb(255, 255, 255)', line: 'rgb(213, 220, 230)', tab: 'rgb(36, 87, 197)' };
const DARK = { surface: 'rgb(27, 33, 43)', line: 'rgb(58, 69, 85)', tab: 'rgb(138, 174, 255)' };

// Every style, size and position a test reads must already be the final one.
// A transition (however short) shows its start value until the next frame, and
// a test that reads in that frame fails on a machine that happens to be fast.
test('with reduced motion a style read straight after a theme switch, a tab change or a resize is the final one', async (env) => {
  const page = await openTasks(env);
  await defineColourRead(page);
  const wrong = [];
  const expect = (seen, want, what) => {
    if (JSON.stringify(seen) !== JSON.stringify(want)) wrong.push(`${what}: ${JSON.stringify(seen)}`);
  };
  // Switched and read in one step: no frame can pass in between.
  for (const [theme, want] of [
    ['dark', DARK],
    ['light', LIGHT],
    ['dark', DARK],
  ]) {
    const seen = await page.evaluate((t) => {
      document.documentElement.dataset.theme = t;
      return window.__colours();
    }, theme);
    expect(seen, want, `colours straight after switching to ${theme}`);
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));

  // A tab chosen and read in one step (the page draws the change in a
  // microtask, before any frame): the active label's colour is final.
  for (const name of ['메모', '다음 작업']) {
    const colour = await page.evaluate(async (n) => {
      const tab = [...document.querySelectorAll('.work-tabs [role="tab"]')].find((t) => t.textContent.includes(n));
      tab.click();
      await Promise.resolve();
      return getComputedStyle(tab).color;
    }, name);
    expect(colour, LIGHT.tab, `the ${name} tab's label straight after choosing it`);
  }

  // Across the strip breakpoint and back, read as soon as the resize returns.
  const lines = () =>
    page.locator('.work-tabs .ant-tabs-content-active .item-list').evaluate((el) => {
      const cs = getComputedStyle(el);
      return `${cs.borderRightWidth} ${cs.borderBottomWidth} ${cs.borderBottomStyle} ${cs.borderBottomColor}`;
    });
  for (let i = 0; i < 20; i += 1) {
    for (const [width, want] of [
      [900, `0px 1px solid ${LIGHT.line}`],
      [901, '1px 0px none rgb(32, 43, 62)'],
    ]) {
      await page.setViewportSize({ width, height: 1000 });
      expect(await lines(), want, `the list's lines at ${width}`);
    }
  }
  expect(await page.evaluate(() => document.getAnimations().length), 0, 'animations running at the end');
  assert(wrong.length === 0, `read before they settled:\n${wrong.join('\n')}`);
});

test('without reduced motion the page keeps its transitions and its pop-ups their motion', async (env) => {
  const page = await openTasks(env, { reducedMotion: 'no-preference' });
  const moving = await page.evaluate(() => {
    document.documentElement.dataset.theme = 'dark';
    const label = document.querySelector('.work-tabs .ant-tabs-tab-active .ant-tabs-tab-btn');
    getComputedStyle(label).color;
    return label.getAnimations().some((a) => a.transitionProperty === 'color');
  });
  assert(moving, "a theme switch fades the active tab's label");
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  // The list's opening motion may be over before a poll could see it on a
  // slow machine: the animations that start are recorded as they start.
  await page.evaluate(() => {
    window.__started = [];
    window.addEventListener('animationstart', (e) => window.__started.push(`${e.animationName} ${e.target.className}`), true);
  });
  await page.getByRole('combobox', { name: '작업 배정 슬롯' }).click();
  await page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)').waitFor();
  await page.waitForFunction(() => window.__started.some((s) => /ant-select-dropdown/.test(s)));
  await page.waitForFunction(() => !/slide-up/.test(document.querySelector('.ant-select-dropdown').className));
});
