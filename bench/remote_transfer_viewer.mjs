// Runs the transfer benchmark's viewer page in Debian's headless chromium and talks to the
// benchmark through files in a folder (each written whole, by rename):
//   this writes viewer-key.hex  → the benchmark writes computer-key.hex (the points, in hex)
//   the benchmark writes offer.sdp → this writes answer.sdp, then dc-offer.sdp (the "control"
//   channel) → the benchmark writes dc-answer.sdp → this runs the transfers and writes result.json
// Usage: node remote_transfer_viewer.mjs DIR BYTES
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [dir, bytes] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const put = (name, text) => {
  writeFileSync(join(dir, `${name}.part`), text);
  renameSync(join(dir, `${name}.part`), join(dir, name));
};
async function take(name, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(20))
    if (existsSync(join(dir, name))) return readFileSync(join(dir, name), 'utf8');
  throw new Error(`no ${name} in time`);
}

// The page and the viewer's opener, and nothing else.
const files = {
  '/': ['text/html', '<!doctype html><meta charset="utf-8"><script type="module" src="page.mjs"></script>'],
  '/page.mjs': ['text/javascript', join(here, 'remote_transfer_page.mjs')],
  '/opener.mjs': ['text/javascript', join(here, '../tests/viewer/opener.mjs')],
};
const server = createServer((request, response) => {
  const found = files[new URL(request.url, 'http://x').pathname];
  if (!found) return response.writeHead(404).end();
  const [type, body] = found;
  response.writeHead(200, { 'Content-Type': type });
  response.end(body.startsWith('<') ? body : readFileSync(body));
});
await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.VEMLAR_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--allow-loopback-in-peer-connection', '--use-fake-ui-for-media-stream'],
});
try {
  const context = await browser.newContext();
  await context.grantPermissions(['camera', 'microphone'], { origin });
  const page = await context.newPage();
  page.on('console', (m) => console.log(`page: ${m.text()}`));
  page.on('pageerror', (e) => console.log(`page error: ${e}`));
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => typeof window.runAll === 'function');

  put('viewer-key.hex', await page.evaluate(() => window.makeKeys()));
  await page.evaluate((p) => window.setComputerKey(p), await take('computer-key.hex'));
  put('answer.sdp', await page.evaluate((sdp) => window.answerOffer(sdp), await take('offer.sdp')));
  put('dc-offer.sdp', await page.evaluate(() => window.openControl(1)));
  await page.evaluate((sdp) => window.applyAnswer(sdp), await take('dc-answer.sdp'));
  for (const end = Date.now() + 20000; Date.now() < end; await sleep(20))
    if ((await page.evaluate(() => window.channelState())) === 'open') break;
  const result = await page.evaluate((size) => window.runAll(size), Number(bytes));
  put('result.json', JSON.stringify(result));
} finally {
  await browser.close();
  server.close();
}
