// Runs every browser test in e2e/ against the built page and ends with one
// summary line: "e2e: N passed, N failed".
import { readdir } from 'node:fs/promises';
import { dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Env, launchBrowser, registered, startServer } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv[2] ? new RegExp(process.argv[2]) : null;

const files = (await readdir(here)).filter((f) => f.endsWith('.e2e.mjs')).sort();
for (const f of files) await import(pathToFileURL(`${here}/${f}`).href);

let passed = 0;
let failed = 0;
let server;
let browser;
try {
  ({ server, origin: globalThis.__origin } = await startServer());
  browser = await launchBrowser();
  for (const t of registered()) {
    if (only && !only.test(t.name)) continue;
    const env = new Env(browser, globalThis.__origin);
    const started = Date.now();
    try {
      await t.fn(env);
      if (env.problems.length) throw new Error(env.problems.join('\n'));
      passed += 1;
      console.log(`  ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`  FAIL ${t.name}\n${String(e?.stack || e).replace(/^/gm, '       ')}`);
    } finally {
      await env.close();
    }
  }
} catch (e) {
  failed += 1;
  console.log(`  FAIL setting up the browser tests: ${e?.stack || e}`);
} finally {
  await browser?.close();
  server?.close();
}
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
