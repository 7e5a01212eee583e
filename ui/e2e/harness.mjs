// Shared plumbing of the browser tests: a static server for the built page
// (with the program's content security policy), Debian's Chromium driven by
// playwright-core, and page openers that inject the mocked shell.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = join(here, '..');
export const DIST = join(UI_DIR, 'dist');
export const RESULTS = join(UI_DIR, 'test-results');
export const CHROMIUM = process.env.SAYLOOM_CHROMIUM || '/usr/bin/chromium';

export const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; connect-src 'self'; script-src 'self'";

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function startServer() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/index.html is missing: run "npm run build" first');
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    // Chromium asks for an icon the page never names; the program's shell
    // serves only the three page files.
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const file = path === '/' ? '/index.html' : path;
    const full = normalize(join(DIST, file));
    if (!full.startsWith(DIST)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(full);
      res.writeHead(200, {
        'Content-Type': TYPES[extname(full)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// launch() gives every run its own fresh, temporary --user-data-dir and
// passes --headless and --no-sandbox itself.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_ARGS,
  });
}

const MOCK = join(here, 'mockShell.js');

// With reduced motion nothing may move: a transition or an animation, however
// short, shows its first value until the next frame, and a test reading a
// style, size or position in that frame fails on a fast machine only. Every
// one that starts is reported as a console error, which fails the test.
function reportMotion() {
  const name = (el) => `${el.tagName.toLowerCase()}${el.classList?.length ? `.${[...el.classList].join('.')}` : ''}`;
  const report = (e) => {
    const what = e.type === 'transitionrun' ? `transition of ${e.propertyName}` : `animation ${e.animationName}`;
    console.error(`motion with reduced motion: ${what} on ${name(e.target)}${e.pseudoElement || ''}`);
  };
  window.addEventListener('transitionrun', report, true);
  window.addEventListener('animationstart', report, true);
}

export class Env {
  constructor(browser, origin) {
    this.browser = browser;
    this.origin = origin;
    this.contexts = [];
    this.problems = [];
  }

  // `before`: an extra function run in the page before its script (to take
  // an engine feature away, for instance).
  async open({ widget = false, width = 1040, height = 760, fixture = {}, colorScheme = 'light', reducedMotion = 'reduce', before = null } = {}) {
    const context = await this.browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion, locale: 'ko-KR' });
    this.contexts.push(context);
    const page = await context.newPage();
    page.on('pageerror', (e) => this.problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error' && !/^Warning:/.test(m.text())) this.problems.push(`console: ${m.text()}`);
    });
    page.on('dialog', (d) => {
      this.problems.push(`dialog opened: ${d.message()}`);
      void d.dismiss();
    });
    await page.addInitScript((f) => {
      window.__mockFixture = f;
    }, fixture);
    await page.addInitScript({ path: MOCK });
    if (reducedMotion === 'reduce') await page.addInitScript(reportMotion);
    if (before) await page.addInitScript(before);
    await page.goto(`${this.origin}/index.html${widget ? '?overlay=1' : ''}`);
    return page;
  }

  async close() {
    for (const c of this.contexts) await c.close();
    this.contexts = [];
  }
}

export async function screenshot(page, name) {
  await mkdir(RESULTS, { recursive: true });
  await page.screenshot({ path: join(RESULTS, `${name}.png`) });
}

export async function dispatched(page) {
  return page.evaluate(() => window.__mock.calls.filter((c) => c.name === 'dispatch').map((c) => c.args.command));
}

// Opens a select, waits for its list to finish the opening motion (an option
// clicked while the list still slides in can be missed on a slow machine),
// picks the option and waits until the select shows it.
export async function chooseOption(page, opener, text) {
  await opener.click();
  const open = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
  await open.waitFor();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.ant-select-dropdown:not(.ant-select-dropdown-hidden)')].every(
      (d) => !/slide-up/.test(d.className),
    ),
  );
  await open.locator('.ant-select-item-option', { hasText: text }).click();
  await opener.locator('xpath=ancestor::div[contains(@class, "ant-select ")][1]')
    .locator('.ant-select-content', { hasText: text })
    .waitFor();
}

// Polls `check` until it holds: for what the page shows a render after what the
// test waited for (a screen learns of its editor's unsaved text in an effect).
export async function eventually(check, message, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(message);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Lets the held replies of one kind through, the newest first, and then those
// the page sends in answer to them, until none waits; then stops holding.
export async function releaseReversed(page, op) {
  while (await page.evaluate((o) => window.__mock.releaseReversed(o), op)) {
    // The page may send the next one in answer to a reply.
  }
  await page.evaluate((o) => window.__mock.release(o), op);
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

const tests = [];
export function test(name, fn) {
  tests.push({ name, fn });
}
export function registered() {
  return tests;
}
