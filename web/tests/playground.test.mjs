// The playground in headless Chromium against the native tools: the page must compile to the
// same bytes as `velmor`, report the same diagnostics and point at their place.
//
// node playground.test.mjs --site DIR --velmor BIN --velmor-run BIN --examples DIR
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { launch, missing } from './browser.mjs';
import { serve } from '../serve.mjs';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
for (const name of ['site', 'velmor', 'examples'])
  if (!options[name]) missing(`the option --${name}`);
if (!fs.existsSync(path.join(options.site, 'velmor.wasm'))) missing(`the built page in ${options.site}`);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-web-test-'));
let server, browser, page;

before(async () => {
  server = await serve(options.site);
  browser = await launch();
  page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready]', { timeout: 20000 });
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// What the native compiler makes of a source: its image and its diagnostic lines.
function nativeCompile(source) {
  const input = path.join(work, 'in.vlm');
  const output = path.join(work, 'out.com');
  fs.writeFileSync(input, source);
  fs.rmSync(output, { force: true });
  const r = spawnSync(options.velmor, [input, output], { encoding: 'utf8' });
  assert.ok(r.status === 0 || /^Failure: could not compile/m.test(r.stderr), r.stderr);
  const diagnostics = r.stderr.split(/\n(?=Error \(token ')/).map((l) => l.trimEnd())
    .filter((l) => l.startsWith('Error'));
  return { image: r.status === 0 ? fs.readFileSync(output) : null, diagnostics };
}

async function setSource(source) {
  await page.$eval('#editor textarea', (area, text) => {
    area.value = text;
    area.dispatchEvent(new Event('input'));
  }, source);
}

async function pageImage() {
  const hex = await page.$eval('#hex', (pre) => pre.textContent);
  const bytes = [];
  for (const line of hex.split('\n').filter(Boolean))
    for (const b of line.slice(6, 6 + 48).trim().split(' ')) bytes.push(parseInt(b, 16));
  return Buffer.from(bytes);
}

test('an example from the menu compiles to the bytes velmor writes', async () => {
  await page.select('#examples', 'sine.vlm');
  await page.waitForFunction(() => document.querySelector('#editor textarea').value.includes('hplot'));
  await page.click('#compile');
  const source = await page.$eval('#editor textarea', (a) => a.value);
  assert.equal(source, fs.readFileSync(path.join(options.examples, 'sine.vlm'), 'utf8'));
  const native = nativeCompile(source);
  assert.ok(native.image.length > 100);
  assert.deepEqual(await pageImage(), native.image);
  assert.match(await page.$eval('#diagnostics', (d) => d.textContent), /^Compiled: \d+ bytes$/);
});

test('every example compiles in the page as on the command line', async () => {
  const files = fs.readdirSync(options.examples).filter((f) => f.endsWith('.vlm'));
  assert.ok(files.length >= 5);
  for (const file of files) {
    const source = fs.readFileSync(path.join(options.examples, file), 'utf8');
    await setSource(source);
    await page.click('#compile');
    assert.deepEqual(await pageImage(), nativeCompile(source).image, file);
  }
});

test('a compile error shows its diagnostic, and a click selects its token', async () => {
  await page.click('#editor textarea', { clickCount: 3 });
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  const source = '*x = 1;\nprint "a", EoL;\nx = (2;\nprint x\nFIN\n';
  await page.keyboard.type(source);
  assert.equal(await page.$eval('#editor textarea', (a) => a.value), source);
  // Ctrl-Shift-Enter compiles without running.
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  await page.waitForSelector('#diagnostics button.diagnostic');
  const shown = await page.$$eval('#diagnostics button.diagnostic', (items) =>
    items.map((b) => ({ where: b.querySelector('.where')?.textContent, text: b.lastChild.textContent })));
  const native = nativeCompile(source).diagnostics;
  assert.ok(native.length > 0);
  assert.deepEqual(shown.map((s) => s.text), native);
  // The first complaint is about ";" where ")" was due: line 3, column 7.
  assert.match(native[0], /^Error \(token ';'/);
  assert.equal(shown[0].where, '3:7');
  await page.click('#diagnostics button.diagnostic');
  const selection = await page.$eval('#editor textarea', (a) =>
    [a.selectionStart, a.selectionEnd, document.activeElement === a]);
  const at = source.indexOf('(2;') + 2;
  assert.deepEqual(selection, [at, at + 1, true]);
});

test('the program survives a round trip through its link', async () => {
  const source = 'NB shared\nprint "ünïcode ok", EoL\nFIN\n';
  await setSource(source);
  await page.waitForFunction(() => location.hash.startsWith('#code='));
  const link = await page.evaluate(() => location.href);
  const other = await browser.newPage();
  await other.goto(link);
  await other.waitForSelector('body[data-ready]');
  assert.equal(await other.$eval('#editor textarea', (a) => a.value), source);
  await other.close();
});
