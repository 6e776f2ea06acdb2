// What a Node viewer needs to talk to its C++ side through files in a folder, and to open its page
// in Debian's headless chromium.
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Each file is written whole, by rename, so that the other side never reads half of it.
export function folder(dir) {
  const put = (name, text) => {
    writeFileSync(join(dir, `${name}.part`), text);
    renameSync(join(dir, `${name}.part`), join(dir, name));
  };
  async function take(name, ms = 30000) {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(20))
      if (existsSync(join(dir, name))) return readFileSync(join(dir, name), 'utf8');
    throw new Error(`no ${name} in time`);
  }
  return { put, take };
}

// A page of `origin` that may make peer connections on loopback; what it logs is printed.
export async function openViewer(origin) {
  const browser = await chromium.launch({
    executablePath: process.env.VEMLAR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // Loopback candidates, and the media permission without which chromium gathers none.
    args: ['--allow-loopback-in-peer-connection', '--use-fake-ui-for-media-stream'],
  });
  const context = await browser.newContext();
  await context.grantPermissions(['camera', 'microphone'], { origin });
  const page = await context.newPage();
  page.on('console', (m) => console.log(`page: ${m.text()}`));
  page.on('pageerror', (e) => console.log(`page error: ${e}`));
  page.on('crash', () => console.log('page crashed'));
  browser.on('disconnected', () => console.log('browser gone'));
  return { browser, page };
}
