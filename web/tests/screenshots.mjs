// Makes the pictures of the playground in README and docs/playground.md: node web/tests/screenshots.mjs SITE OUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import { launch } from './browser.mjs';
import { serve } from '../serve.mjs';

const [site, out] = process.argv.slice(2);
const examples = path.join(path.dirname(new URL(import.meta.url).pathname), '../../examples');
const server = await serve(site);
const browser = await launch();
const page = await browser.newPage();
await page.setViewport({ width: 1600, height: 900 });
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForSelector('body[data-ready]');

async function run(example, keys) {
  await page.select('#examples', example);
  const source = fs.readFileSync(path.join(examples, example), 'utf8');
  await page.waitForFunction((s) => document.querySelector('#editor textarea').value === s, {}, source);
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting');
  for (const key of keys) {
    await page.keyboard.press(key);
    await page.waitForFunction(() => document.body.dataset.run === 'waiting');
  }
  await new Promise((resolve) => setTimeout(resolve, 100));
}

await run('keys.vlm', ['d', 'd', 'd', 'd', 's', 's']);
await page.screenshot({ path: path.join(out, 'playground.png') });
await run('sine.vlm', []);
await page.screenshot({ path: path.join(out, 'playground-graphics.png') });

// The debugger stopped in a routine of the routines example, a breakpoint on its line.
await page.select('#examples', 'routines.vlm');
await page.waitForFunction(() => document.querySelector('#editor textarea').value.includes('fact'));
await page.click('#editor .gutter .ln[data-line="5"]');
await page.click('#debug');
await page.waitForFunction(() => document.body.dataset.debug === 'stopped');
for (let i = 0; i < 3; i++) {
  await page.evaluate(() => { document.body.dataset.debug = 'running'; });
  await page.click('#dbg-continue');
  await page.waitForFunction(() => document.body.dataset.debug === 'stopped');
}
await page.screenshot({ path: path.join(out, 'playground-debugger.png') });
await browser.close();
server.close();
