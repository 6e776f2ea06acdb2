// Runs the transfer benchmark's viewer page in Debian's headless chromium and talks to the
// benchmark through files in a folder (each written whole, by rename):
//   this writes viewer-key.hex  → the benchmark writes computer-key.hex (the points, in hex)
//   the benchmark writes offer.sdp → this writes answer.sdp, then dc-offer.sdp (the "control"
//   channel) → the benchmark writes dc-answer.sdp → this runs the transfers and writes result.json
// Usage: node remote_transfer_viewer.mjs DIR BYTES
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { folder, openViewer, sleep } from '../tests/viewer/viewer_files.mjs';

const [dir, bytes] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const { put, take } = folder(dir);

// The page and what it imports, and nothing else.
const files = {
  '/': ['text/html', '<!doctype html><meta charset="utf-8"><script type="module" src="page.mjs"></script>'],
  '/page.mjs': ['text/javascript', join(here, 'remote_transfer_page.mjs')],
  '/opener.mjs': ['text/javascript', join(here, '../tests/viewer/opener.mjs')],
  '/peer.mjs': ['text/javascript', join(here, '../tests/viewer/peer.mjs')],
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

const { browser, page } = await openViewer(origin);
try {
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
