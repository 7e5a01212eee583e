import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { assert, assertEqual, DIST, test } from './harness.mjs';

// The program embeds exactly three files and serves them by path.
test('the build is exactly index.html, one script and one stylesheet', async () => {
  assertEqual((await readdir(DIST)).sort(), ['assets', 'index.html'], 'dist');
  assertEqual((await readdir(join(DIST, 'assets'))).sort(), ['index.css', 'index.js'], 'dist/assets');
  const html = await readFile(join(DIST, 'index.html'), 'utf8');
  assert(html.includes('<html lang="ko">'), 'Korean page');
  assert(html.includes('<script type="module" crossorigin src="/assets/index.js"></script>'), 'one module script');
  assert(html.includes('<link rel="stylesheet" crossorigin href="/assets/index.css">'), 'one stylesheet');
  assert(html.indexOf('/assets/index.js') < html.indexOf('/assets/index.css'), 'script before stylesheet');
  assertEqual((html.match(/<script/g) || []).length, 1, 'no inline script');
  assert(html.includes('<div id="root"></div>'), 'root element');
  const js = await readFile(join(DIST, 'assets', 'index.js'), 'utf8');
  assert(!/\bimport\(/.test(js), 'no dynamic import in the bundle');
});
