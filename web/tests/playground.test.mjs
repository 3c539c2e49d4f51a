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
  const listing = path.join(work, 'out.lst');
  fs.rmSync(output, { force: true });
  fs.rmSync(listing, { force: true });
  const r = spawnSync(options.velmor, ['-l', listing, input, output], { encoding: 'utf8' });
  assert.ok(r.status === 0 || /^Failure: could not compile/m.test(r.stderr), r.stderr);
  // The failure line that ends a compilation with errors is not a diagnostic.
  const reports = r.stderr.replace(/^Failure: could not compile .*\n/m, '');
  const diagnostics = reports.split(/\n(?=Error \(token ')/).map((l) => l.trimEnd())
    .filter((l) => l.startsWith('Error'));
  return {
    image: r.status === 0 ? fs.readFileSync(output) : null,
    listing: r.status === 0 ? fs.readFileSync(listing, 'utf8') : null,
    diagnostics,
  };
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

test('an example from the menu compiles to the bytes velmor writes', { timeout: 30000 }, async () => {
  await page.select('#examples', 'sine.vlm');
  await page.waitForFunction(() => document.querySelector('#editor textarea').value.includes('hplot'));
  await page.click('#compile');
  const source = await page.$eval('#editor textarea', (a) => a.value);
  assert.equal(source, fs.readFileSync(path.join(options.examples, 'sine.vlm'), 'utf8'));
  const native = nativeCompile(source);
  assert.ok(native.image.length > 100);
  assert.deepEqual(await pageImage(), native.image);
  const download = await page.$eval('#download-com', (a) => a.href);
  assert.deepEqual(Buffer.from(await page.evaluate(async (href) =>
    [...new Uint8Array(await (await fetch(href)).arrayBuffer())], download)), native.image);
  assert.match(await page.$eval('#diagnostics', (d) => d.textContent), /^Compiled: \d+ bytes$/);
  assert.equal(await page.$eval('#listing', (l) => l.textContent), native.listing);
  // Once edited it is no longer the example: choosing it again brings it back.
  await setSource('FIN\n');
  assert.equal(await page.$eval('#examples', (m) => m.value), '');
  await page.select('#examples', 'sine.vlm');
  await page.waitForFunction((s) => document.querySelector('#editor textarea').value === s, {}, source);
});

test('every example compiles in the page as on the command line', { timeout: 30000 }, async () => {
  const files = fs.readdirSync(options.examples).filter((f) => f.endsWith('.vlm'));
  assert.ok(files.length >= 5);
  for (const file of files) {
    const source = fs.readFileSync(path.join(options.examples, file), 'utf8');
    await setSource(source);
    await page.click('#compile');
    assert.deepEqual(await pageImage(), nativeCompile(source).image, file);
  }
});

test('a compile error shows its diagnostic, and a click selects its token', { timeout: 30000 }, async () => {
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

test('the program survives a round trip through its link', { timeout: 30000 }, async () => {
  const source = 'NB shared\nprint "ünïcode ok", EoL\nFIN\n';
  await setSource(source);
  // The link that holds this program, not one an earlier edit left.
  await page.waitForFunction(async (want) => {
    const code = /^#code=(.*)$/.exec(location.hash)?.[1];
    return code !== undefined && (await (await import('./share.js')).decodeSource(code)) === want;
  }, {}, source);
  const link = await page.evaluate(() => location.href);
  const other = await browser.newPage();
  try {
    await other.goto(link);
    await other.waitForSelector('body[data-ready]');
    assert.equal(await other.$eval('#editor textarea', (a) => a.value), source);
  } finally {
    // A page in the background gets its timers slowed down: the first one comes back to front.
    await other.close();
    await page.bringToFront();
  }
});

// --- running: the same screen as velmor-run -----------------------------------------------

// velmor-run's picture of a program's last screen, as RGBA pixels decoded by the browser.
function nativeRun(source, args = []) {
  const program = path.join(work, 'run.com');
  const picture = path.join(work, 'run.png');
  const screen = path.join(work, 'run.txt');
  fs.writeFileSync(path.join(work, 'run.vlm'), source);
  fs.mkdirSync(path.join(work, 'dir'), { recursive: true });
  spawnSync(options.velmor, [path.join(work, 'run.vlm'), program]);
  fs.rmSync(picture, { force: true });
  const r = spawnSync(options['velmor-run'],
    [...args, '--png', picture, '--screen', screen, '--dir', path.join(work, 'dir'), program],
    { encoding: 'utf8' });
  assert.ok(fs.existsSync(picture), r.stderr);
  return { png: fs.readFileSync(picture).toString('base64'), screen: fs.readFileSync(screen, 'utf8') };
}

// Compares the page's canvas with a PNG pixel for pixel; resolves to the number that differ.
async function canvasDiffers(pngBase64) {
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.querySelector('#screen');
    if (bitmap.width !== canvas.width || bitmap.height !== canvas.height)
      return `size ${canvas.width}x${canvas.height}, velmor-run ${bitmap.width}x${bitmap.height}`;
    const scratch = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    scratch.drawImage(bitmap, 0, 0);
    const want = scratch.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const have = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differ = 0;
    for (let i = 0; i < want.length; i += 4)
      if (want[i] !== have[i] || want[i + 1] !== have[i + 1] || want[i + 2] !== have[i + 2]) differ++;
    return differ;
  }, pngBase64);
}

async function openExample(file) {
  const source = fs.readFileSync(path.join(options.examples, file), 'utf8');
  await page.select('#examples', file);
  await page.waitForFunction((s) => document.querySelector('#editor textarea').value === s, {}, source);
  return source;
}

const runState = () => page.evaluate(() => document.body.dataset.run);

test('a program runs to the screen velmor-run draws', { timeout: 30000 }, async () => {
  const programs = [
    { name: 'qwl.vlm', source: await openExample('qwl.vlm') },
    // Mode 0x13 left on at the end, with a border and colours of its own in the palette.
    { name: 'palette', source: 'hgr;\nborder 4;\nout dac 1 63 32 0;\nout dac 200 10 20 63;\n' +
      '*x = 0;\nfor x = 0 to 319 { hplot x, 100, 1; hplot x, 101, 200; hplot x, x >> 1, 9 }\nFIN\n' },
    // A sleep (int 0x15) in the middle of a slice.
    { name: 'pause', source: 'print "before", EoL;\nQWL { PAUSE 2 };\nprint "after", EoL\nFIN\n' },
  ];
  for (const { name, source } of programs) {
    await setSource(source);
    await page.click('#run');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
    assert.match(await page.$eval('#run-status', (s) => s.textContent), /^Exited with code 0/, name);
    assert.equal(await canvasDiffers(nativeRun(source).png), 0, name);
  }
});

test('the text cursor underlines its cell, and is gone while the program hides it', { timeout: 30000 }, async () => {
  const cases = [
    { source: '*k = 0;\nprint @(3, 5), "ab";\nin tty k\nFIN\n', row: 2, column: 6 },
    // int 0x10 AH=1 with CX=0x2000 hides it.
    { source: '*k = 0;\n*hide = INLINE { 180 1 185 0 32 205 16 };\nk = call hide;\nin tty k\nFIN\n', row: null },
  ];
  for (const c of cases) {
    await setSource(c.source);
    await page.click('#run');
    await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
    const [cursor, cell] = await page.evaluate((row, column) => {
      const canvas = document.querySelector('#screen');
      const box = canvas.getBoundingClientRect();
      const border = (canvas.width - 640) / 2;
      const x = (px) => box.left + px * box.width / canvas.width;
      const y = (py) => box.top + py * box.height / canvas.height;
      const shown = document.querySelector('#cursor');
      const r = shown.getBoundingClientRect();
      return [shown.hidden ? null : { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
        { left: x(border + column * 8), right: x(border + column * 8 + 8),
          top: y(border + row * 16 + 13), bottom: y(border + row * 16 + 15) }];
    }, c.row, c.column);
    if (c.row === null) {
      assert.equal(cursor, null);
    } else {
      for (const side of ['left', 'right', 'top', 'bottom'])
        assert.ok(Math.abs(cursor[side] - cell[side]) < 0.5, `${side}: ${cursor[side]}, the cell's ${cell[side]}`);
    }
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  }
});

test('a graphics example draws the frame velmor-run draws, and a key ends it', { timeout: 30000 }, async () => {
  const source = await openExample('sine.vlm');
  await page.keyboard.down('Control');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  // Waiting in mode 0x13 for its key: velmor-run stops at the same place when keys run out.
  assert.equal(await canvasDiffers(nativeRun(source).png), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen-box');
  await page.keyboard.press('x');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  assert.equal(await canvasDiffers(nativeRun(source, ['--keys', 'x']).png), 0);
});

test('keys typed on the screen drive a keyboard example', { timeout: 30000 }, async () => {
  const source = await openExample('keys.vlm');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  // In a window too small for the editor beside the screen (the tests' 800 x 600), Run brings
  // the screen into view from its top, and Stop stays in view above it.
  const [header, screen, stop] = await page.evaluate(() => ['header', '#screen-box', '#stop']
    .map((s) => document.querySelector(s).getBoundingClientRect()).map((r) => ({ top: r.top, bottom: r.bottom })));
  assert.ok(screen.top >= header.bottom && stop.top >= 0, JSON.stringify({ header, screen, stop }));
  await page.click('#screen-box');
  for (const key of ['d', 'd', 'd', 's', 'ArrowLeft', 'w']) {
    await page.keyboard.press(key);
    await page.waitForFunction(() => document.body.dataset.run === 'waiting');
  }
  assert.equal(await runState(), 'waiting');
  // The count goes on inside the slice that waits.
  assert.match(await page.$eval('#run-status', (s) => s.textContent), /· [1-9][\d,]* instructions$/);
  await page.keyboard.press('q');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  const native = nativeRun(source, ['--keys', 'ddds{left}wq']);
  assert.match(native.screen, /the star stopped at row 12, column 43 after 6 keys/);
  assert.equal(await page.evaluate(() => globalThis.velmorTimings.run.run.screenText().trimEnd()), native.screen.trimEnd());
  assert.equal(await canvasDiffers(native.png), 0);
});

test('Run again restarts a waiting program, and Stop ends the last one started', { timeout: 30000 }, async () => {
  await openExample('keys.vlm');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  // Each Run stops the program before it starts the next, however fast they come: two clicks
  // in one task, before either has begun.
  await page.$eval('#run', (button) => {
    button.click();
    button.click();
  });
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  await page.keyboard.press('d');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting');
  await page.click('#stop');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  assert.match(await page.$eval('#run-status', (s) => s.textContent), /^Stopped/);
  // A Stop right after a Run ends the program that Run starts.
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  await page.evaluate(() => {
    document.querySelector('#run').click();
    document.querySelector('#stop').click();
  });
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  assert.match(await page.$eval('#run-status', (s) => s.textContent), /^Stopped/);
});

test('a program reads the files of its directory, and the files it writes are offered', { timeout: 30000 }, async () => {
  // Its file is in the directory when the example is in the editor, however slowly it came.
  await page.setRequestInterception(true);
  const slowly = (request) => request.url().endsWith('/words.txt')
    ? setTimeout(() => request.continue(), 300) : request.continue();
  page.on('request', slowly);
  try {
    await openExample('copy.vlm'); // puts WORDS.TXT into the directory
    await page.click('#run');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  } finally {
    page.off('request', slowly);
    await page.setRequestInterception(false);
  }
  const words = fs.readFileSync(path.join(options.examples, 'words.txt'));
  assert.match(await page.$eval('#console', (c) => c.textContent), new RegExp(`copied ${words.length} bytes`));
  const copy = await page.$$eval('#files a', (links) =>
    links.find((a) => a.download === 'COPY.TXT')?.href);
  assert.ok(copy, 'COPY.TXT is listed for download');
  const text = await page.evaluate(async (href) => (await fetch(href)).text(), copy);
  assert.equal(text, words.toString());
  // A file written by a program that goes on to wait for a key is offered while it waits.
  await setSource('*f = 0;\n*k = 0;\ncreate(f) = "EARLY.TXT";\nout file(f) 65;\nclose(f) = 1;\nin tty k\nFIN\n');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  const early = await page.$$eval('#files a', (links) => links.find((a) => a.download === 'EARLY.TXT')?.href);
  assert.ok(early, 'EARLY.TXT is listed while the program waits');
  assert.equal(await page.evaluate(async (href) => (await fetch(href)).text(), early), 'A');
  await page.click('#stop');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  // An upload goes into the directory under its DOS name; a name DOS cannot hold is refused.
  const uploads = ['notes.txt', 'a long name.text'].map((name) => path.join(work, name));
  for (const file of uploads) fs.writeFileSync(file, 'uploaded\n');
  await (await page.$('#upload')).uploadFile(...uploads);
  await page.waitForFunction(() => [...document.querySelectorAll('#files a')].some((a) => a.download === 'NOTES.TXT'));
  assert.deepEqual(await page.$$eval('#files a', (links) => links.map((a) => a.download)),
    ['COPY.TXT', 'EARLY.TXT', 'NOTES.TXT', 'WORDS.TXT']);
  assert.match(await page.$eval('#status', (s) => s.textContent), /^Not uploaded.*: a long name\.text$/);
});

test('the speed menu holds the machine to its rate, and Stop ends a program that never waits', { timeout: 30000 }, async () => {
  await setSource('*i = 0;\nwhile 1 { i += 1 }\nFIN\n');
  await page.select('#speed', '500');
  try {
    await page.click('#run');
    await page.waitForFunction(() => document.body.dataset.run === 'running' &&
      globalThis.velmorTimings.run.run.instructions() > 0, { timeout: 20000 });
    await new Promise((resolve) => setTimeout(resolve, 500));
    // No more than the rate allows for the time it ran, however slowly the page went.
    const [done, seconds] = await page.evaluate(() => {
      const t = globalThis.velmorTimings.run;
      return [t.run.instructions(), (performance.now() - t.started) / 1000];
    });
    assert.ok(done > 0 && done <= 500 * seconds + 100, `${done} instructions in ${seconds} s`);
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
    assert.match(await page.$eval('#run-status', (s) => s.textContent), /^Stopped/);
  } finally {
    await page.select('#speed', '0');
  }
});

// --- the editor's marks, stale state, the program's input, pictures, the debugger ------------

// Where the character at index `at` of the editor's text is drawn: its box on the page.
async function charBox(at) {
  return page.$eval('#editor textarea', (area, index) => {
    const style = getComputedStyle(area);
    const probe = document.createElement('span');
    probe.textContent = 'x'.repeat(100);
    probe.style.font = style.font;
    probe.style.position = 'absolute';
    document.body.append(probe);
    const width = probe.getBoundingClientRect().width / 100;
    probe.remove();
    const before = area.value.slice(0, index).split('\n');
    const box = area.getBoundingClientRect();
    const lineHeight = parseFloat(style.lineHeight);
    const left = box.left + parseFloat(style.paddingLeft) + (before.at(-1).length) * width - area.scrollLeft;
    const top = box.top + parseFloat(style.paddingTop) + (before.length - 1) * lineHeight - area.scrollTop;
    return { left, top, right: left + width, bottom: top + lineHeight };
  }, at);
}

test('diagnostics are marked in the text and the gutter while typing, with the message on hover', { timeout: 30000 }, async () => {
  const source = '*x = 1;\nprint "a", EoL;\nx = (2 + ;\nprint x\nFIN\n';
  await setSource('FIN\n');
  await page.waitForFunction(() => document.querySelector('#diagnostics .ok'));
  await setSource(source);
  // No Compile: the marks come once the typing pauses.
  await page.waitForFunction(() => document.querySelectorAll('#editor .marks .squiggle').length > 0);
  await page.$eval('#editor', (e) => e.scrollIntoView());
  const native = nativeCompile(source).diagnostics;
  const [squiggles, errorLines] = await page.evaluate(() => [
    [...document.querySelectorAll('#editor .marks .squiggle')].map((s) => {
      const r = s.getBoundingClientRect();
      return { left: r.left, top: r.top, text: s.textContent };
    }),
    [...document.querySelectorAll('#editor .gutter .ln.error')].map((l) => Number(l.dataset.line))]);
  // One mistake, one mark: the reports that follow from it in the same statement are left out.
  assert.ok(native.length > squiggles.length, JSON.stringify(native));
  assert.equal(squiggles.length, 1);
  const at = source.indexOf('+ ;') + 2;
  const want = await charBox(at);
  assert.equal(squiggles[0].text, ';');
  assert.ok(Math.abs(squiggles[0].left - want.left) < 1 && squiggles[0].top > want.top - 1 && squiggles[0].top < want.bottom,
    JSON.stringify({ squiggle: squiggles[0], want }));
  assert.deepEqual(errorLines, [3]);
  await page.mouse.move((want.left + want.right) / 2, (want.top + want.bottom) / 2);
  await page.waitForFunction(() => !document.querySelector('#editor .hint').hidden);
  assert.equal(await page.$eval('#editor .hint', (h) => h.textContent), native[0]);
  // Fixed, the marks go and the size line follows the text.
  const fixed = '*x = 1;\nprint "a", EoL;\nx = (2);\nprint x\nFIN\n';
  await setSource(fixed);
  await page.waitForFunction(() => /^Compiled: \d+ bytes$/.test(document.querySelector('#diagnostics').textContent));
  assert.equal(await page.$$eval('#editor .marks .squiggle', (s) => s.length), 0);
  assert.equal(await page.$$eval('#editor .gutter .ln.error', (s) => s.length), 0);
  assert.equal(await page.$eval('#diagnostics', (d) => d.textContent), `Compiled: ${nativeCompile(fixed).image.length} bytes`);
  assert.ok(await page.evaluate(() => globalThis.velmorTimings.marks > 0));
});

test('a program that does not compile leaves no screen or status that seem its own', { timeout: 30000 }, async () => {
  await setSource('print "first program", EoL\nFIN\n');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  assert.equal(await page.$eval('#stale-note', (n) => n.hidden), true);
  await setSource('print "second, broken\nFIN\n');
  await page.click('#run');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'The program did not compile');
  const [note, stale, runStatus, size] = await page.evaluate(() => [
    document.querySelector('#stale-note').hidden ? null : document.querySelector('#stale-note').textContent,
    document.querySelector('#screen-box').classList.contains('stale'),
    document.querySelector('#run-status').textContent,
    document.querySelector('#image-size').textContent]);
  assert.match(note, /previous program/i);
  assert.ok(stale);
  assert.match(runStatus, /^Previous program: Exited with code 0/);
  assert.equal(size, '(none: the program did not compile)');
  // A program with errors that still compiles is not run unless asked.
  await setSource('*x = 1;\nprint "a", EoL;\nx = (2;\nprint stu x\nFIN\n');
  await page.click('#run');
  await page.waitForFunction(() => !document.querySelector('#run-anyway-box').hidden);
  assert.match(await page.$eval('#run-status', (s) => s.textContent), /^Previous program/);
  await page.click('#run-anyway');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  assert.equal(await page.$eval('#stale-note', (n) => n.hidden), true);
  assert.match(await page.$eval('#run-status', (s) => s.textContent), /^Exited/);
});

// Writes its command tail (PSP:80h, with DOS write to standard output), then echoes the keys
// it reads until Enter.
const ECHO = '*k = 0;\n*tail = INLINE { 180 64 187 1 0 138 14 128 0 181 0 186 129 0 205 33 };\n' +
  'k = call tail;\nprint EoL;\nk = 0;\nwhile k <> 13 { in tty k; if k <> 13 then out tty k };\nprint EoL, "end", EoL\nFIN\n';

test('the command tail and standard input reach the program, and the link keeps them', { timeout: 30000 }, async () => {
  await setSource(ECHO);
  await page.$eval('#tail', (f) => { f.value = 'alpha  /b'; f.dispatchEvent(new Event('input')); });
  await page.$eval('#stdin', (f) => { f.value = 'typed in\nafter'; f.dispatchEvent(new Event('input')); });
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  const consoleText = await page.$eval('#console', (c) => c.textContent);
  const program = path.join(work, 'echo.com');
  fs.writeFileSync(path.join(work, 'echo.vlm'), ECHO);
  spawnSync(options.velmor, [path.join(work, 'echo.vlm'), program]);
  const native = spawnSync(options['velmor-run'], ['--dir', work, program, 'alpha  /b'],
    { input: 'typed in\nafter', encoding: 'utf8' });
  assert.equal(consoleText, native.stdout);
  assert.match(consoleText, /^ alpha {2}\/b\ntyped in\nend\n$/);
  await page.waitForFunction(() => /&tail=.*&stdin=/.test(location.hash));
  const other = await browser.newPage();
  try {
    await other.goto(await page.evaluate(() => location.href));
    await other.waitForSelector('body[data-ready]');
    assert.deepEqual(await other.evaluate(() => ['#editor textarea', '#tail', '#stdin'].map((s) => document.querySelector(s).value)),
      [ECHO, 'alpha  /b', 'typed in\nafter']);
  } finally {
    await other.close();
    await page.bringToFront();
  }
  for (const id of ['#tail', '#stdin']) await page.$eval(id, (f) => { f.value = ''; f.dispatchEvent(new Event('input')); });
});

// The PNG the page offers, as the link's bytes in base64.
async function savedPng() {
  await page.$eval('#download-shot', (a) => a.removeAttribute('href'));
  await page.click('#save-png');
  await page.waitForFunction(() => document.querySelector('#download-shot').href);
  return page.$eval('#download-shot', async (a) => {
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return btoa(binary);
  });
}

// Pixels that differ between two PNGs (or what differs in their sizes).
async function pngsDiffer(a, b) {
  return page.evaluate(async (x, y) => {
    const pixels = async (b64) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      c.drawImage(bitmap, 0, 0);
      return { size: `${bitmap.width}x${bitmap.height}`, data: c.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const [p, q] = [await pixels(x), await pixels(y)];
    if (p.size !== q.size) return `${p.size} against ${q.size}`;
    let differ = 0;
    for (let i = 0; i < p.data.length; i += 4)
      if (p.data[i] !== q.data[i] || p.data[i + 1] !== q.data[i + 1] || p.data[i + 2] !== q.data[i + 2]) differ++;
    return differ;
  }, a, b);
}

test('the screen is scaled by whole factors, and its PNG is the one velmor-run writes', { timeout: 30000 }, async () => {
  for (const file of ['qwl.vlm', 'sine.vlm']) {
    const source = await openExample(file);
    await page.click('#run');
    await page.waitForFunction(() => ['finished', 'waiting'].includes(document.body.dataset.run), { timeout: 20000 });
    assert.equal(await pngsDiffer(await savedPng(), nativeRun(source).png), 0, file);
    const [across, down, width, height, cssWidth, cssHeight] = await page.$eval('#screen', (c) => [
      ...c.dataset.scale.split('x').map(Number), c.width, c.height, c.getBoundingClientRect().width, c.getBoundingClientRect().height]);
    assert.ok(Number.isInteger(across) && Number.isInteger(down), file);
    assert.ok(Math.abs(cssWidth - across * width) < 0.01 && Math.abs(cssHeight - down * height) < 0.01,
      `${file}: ${cssWidth}x${cssHeight} for ${width}x${height} at ${across}x${down}`);
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  }
  // Where there is room, as near 4:3 as whole factors come: 320 x 200 at 5 x 6 is exactly 4:3.
  assert.deepEqual(await page.$eval('#screen', (c) => [c.width, c.height]), [328, 208]);
  await page.setViewport({ width: 1800, height: 1400 });
  try {
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement?.id === 'screen-area' &&
      document.querySelector('#screen').dataset.scale === '5x6', { timeout: 5000 });
    assert.deepEqual(await page.$eval('#screen', (c) => [c.getBoundingClientRect().width, c.getBoundingClientRect().height]),
      [5 * 328, 6 * 208]);
    await page.evaluate(() => document.exitFullscreen());
    await page.waitForFunction(() => !document.fullscreenElement && document.querySelector('#screen').dataset.scale !== '5x6');
  } finally {
    await page.setViewport({ width: 800, height: 600 });
  }
});

test('a recording of the run is an animated GIF of the screen', { timeout: 30000 }, async () => {
  await openExample('bounce.vlm');
  await page.click('#record');
  await page.click('#run');
  await new Promise((resolve) => setTimeout(resolve, 600));
  await page.$eval('#download-shot', (a) => a.removeAttribute('href'));
  await page.click('#record');
  await page.waitForFunction(() => document.querySelector('#download-shot').href);
  const [head, frames, width, height] = await page.$eval('#download-shot', async (a) => {
    const blob = await (await fetch(a.href)).blob();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const decoder = new ImageDecoder({ data: bytes, type: 'image/gif' });
    await decoder.tracks.ready;
    const first = await decoder.decode({ frameIndex: 0 });
    return [String.fromCharCode(...bytes.slice(0, 6)), decoder.tracks.selectedTrack.frameCount,
      first.image.displayWidth, first.image.displayHeight];
  });
  assert.equal(head, 'GIF89a');
  assert.ok(frames > 2, `${frames} frames`);
  assert.deepEqual([width, height], [656, 416]);
  await page.click('#stop');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  // Its last frame is the screen, pixel for pixel (mode 0x13 doubled).
  await openExample('sine.vlm');
  await page.click('#record');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  await page.$eval('#download-shot', (a) => a.removeAttribute('href'));
  await page.click('#record');
  await page.waitForFunction(() => document.querySelector('#download-shot').href);
  const differ = await page.$eval('#download-shot', async (a) => {
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    const decoder = new ImageDecoder({ data: bytes, type: 'image/gif' });
    await decoder.tracks.ready;
    const last = (await decoder.decode({ frameIndex: decoder.tracks.selectedTrack.frameCount - 1 })).image;
    const gif = new OffscreenCanvas(656, 416).getContext('2d');
    gif.drawImage(last, 0, 0);
    const have = gif.getImageData(0, 0, 656, 416).data;
    const canvas = document.querySelector('#screen');
    const want = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let y = 0; y < 416; y++) {
      for (let x = 0; x < 656; x++) {
        const i = (y * 656 + x) * 4;
        const j = ((y >> 1) * canvas.width + (x >> 1)) * 4;
        if (have[i] !== want[j] || have[i + 1] !== want[j + 1] || have[i + 2] !== want[j + 2]) count++;
      }
    }
    return count;
  });
  assert.equal(differ, 0);
  await page.click('#stop');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
});

const lineOf = () => page.evaluate(() => Number(document.querySelector('#editor .gutter .ln.current')?.dataset.line ?? 0));
const variable = (name) => page.evaluate((n) =>
  document.querySelector(`#dbg-variables tr[data-name="${n}"] .value`)?.textContent, name);
async function debuggerStep(button) {
  await page.evaluate(() => { document.body.dataset.debug = 'running'; });
  await page.click(button);
  await page.waitForFunction(() => ['stopped', 'ended'].includes(document.body.dataset.debug), { timeout: 20000 });
}

test('the debugger stops at a line clicked in the gutter, steps, and shows variables and the call stack', { timeout: 30000 }, async () => {
  const source = '*a = 1;\n*b = 2;\n*twice = { yield #0 * 2 };\na = a + b;\nb = call twice(a);\n' +
    'print stu b, EoL\nFIN\n';
  await setSource(source);
  await page.click('#editor .gutter .ln[data-line="4"]');
  assert.ok(await page.$eval('#editor .gutter .ln[data-line="4"]', (l) => l.classList.contains('breakpoint')));
  await page.click('#debug');
  await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
  assert.equal(await lineOf(), 4);
  await page.$eval('#editor', (e) => e.scrollIntoView());
  await page.waitForFunction(() => document.body.dataset.run === 'paused');
  assert.equal(await variable('a'), '1');
  // The current line is highlighted where line 4 is drawn.
  const [highlight, want] = [await page.$eval('#editor .current-line', (d) => d.getBoundingClientRect().top),
    await charBox(source.indexOf('a = a + b'))];
  assert.ok(Math.abs(highlight - want.top) < 2, `${highlight} against ${want.top}`);
  await page.evaluate(() => {
    const input = document.querySelector('#dbg-watch');
    input.value = 'b';
    input.form.requestSubmit();
  });
  await debuggerStep('#dbg-next');
  assert.equal(await lineOf(), 5);
  assert.equal(await variable('a'), '3');
  assert.match(await page.$eval('#dbg-watches', (t) => t.textContent), /^b2/);
  // Into the routine: its argument and the call stack.
  await debuggerStep('#dbg-step');
  assert.equal(await lineOf(), 3);
  assert.deepEqual(await page.$$eval('#dbg-arguments tr', (rows) => rows.map((r) => r.textContent)), ['#03']);
  const stack = await page.$$eval('#dbg-stack li', (items) => items.map((i) => i.textContent));
  assert.equal(stack.length, 2, stack.join('\n'));
  assert.match(stack[0], /^twice \(#0=3\)/);
  assert.match(stack[1], /^main program/);
  await debuggerStep('#dbg-finish');
  await debuggerStep('#dbg-next');
  assert.equal(await lineOf(), 6);
  assert.equal(await variable('b'), '6');
  // Continue runs it to its end.
  await debuggerStep('#dbg-continue');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
  assert.equal(await page.$eval('#console', (c) => c.textContent), '6\n');
  await page.click('#editor .gutter .ln[data-line="4"]');
});

test('a breakpoint stays on its statement as lines are added and removed above it', { timeout: 30000 }, async () => {
  const marked = () => page.$$eval('#editor .gutter .ln.breakpoint', (l) => l.map((x) => Number(x.dataset.line)));
  const source = '*a = 1;\n*b = 2;\na = a + b;\nprint stu a, EoL\nFIN\n';
  await setSource(source);
  await page.click('#editor .gutter .ln[data-line="3"]');
  await page.click('#editor .gutter .ln[data-line="5"]');
  await setSource('NB one\nNB two\n' + source);
  assert.deepEqual(await marked(), [5, 7]);
  // Line 5 itself removed: its breakpoint goes with it, and the one below moves up.
  await setSource('NB one\nNB two\n' + source.replace('a = a + b;\n', ''));
  assert.deepEqual(await marked(), [6]);
  // A line broken in two keeps its breakpoint on its first part.
  await setSource('NB one\nNB two\n' + source.replace('a = a + b;\n', '').replace('FIN', 'F\nIN'));
  assert.deepEqual(await marked(), [6]);
  await page.click('#editor .gutter .ln[data-line="6"]');
  assert.deepEqual(await marked(), []);
  // Another example brings other lines: the breakpoints go.
  await page.click('#editor .gutter .ln[data-line="2"]');
  await openExample('hello.vlm');
  assert.deepEqual(await marked(), []);
});

test('the debugger in the page answers as velmor-run --debug does', { timeout: 30000 }, async () => {
  const source = '*a = 1;\n*b = 2;\n*twice = { yield #0 * 2 };\na = a + b;\nb = call twice(a);\n' +
    'print stu b, EoL\nFIN\n';
  const typed = ['print/x a', 'next', 'step', 'backtrace', 'print #0', 'finish', 'info breakpoints'];
  await setSource(source);
  await page.click('#editor .gutter .ln[data-line="4"]');
  try {
    await page.click('#debug');
    await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
    await page.$eval('#dbg-console-panel', (d) => { d.open = true; });
    for (const line of typed) {
      await page.evaluate(() => { document.body.dataset.debug = 'running'; });
      await page.type('#dbg-command', line);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
    }
    const shown = await page.$eval('#dbg-log', (l) => l.textContent);
    // The page sends its breakpoints and a continue before the commands typed.
    fs.writeFileSync(path.join(work, 'dbg.vlm'), source);
    const program = path.join(work, 'dbg.com');
    const map = path.join(work, 'dbg.map');
    spawnSync(options.velmor, ['-m', map, path.join(work, 'dbg.vlm'), program]);
    fs.writeFileSync(path.join(work, 'dbg.commands'), ['break 4', 'continue', ...typed].join('\n') + '\n');
    const native = spawnSync(options['velmor-run'], ['--map', map, '--debug-commands', path.join(work, 'dbg.commands'),
      '--dir', work, program], { encoding: 'utf8' });
    const expected = native.stdout.slice(0, native.stdout.indexOf('(velmor) info breakpoints'));
    assert.ok(expected.includes('twice (#0=3)'), native.stdout);
    assert.equal(shown.slice(0, shown.indexOf('(velmor) info breakpoints')), expected);
  } finally {
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
    await page.click('#editor .gutter .ln[data-line="4"]');
  }
});

test('a breakpoint set while the program runs stops it there, and Pause stops it where it is', { timeout: 30000 }, async () => {
  const source = '*i = 0;\n*k = 0;\nin tty k;\nwhile 1 {\n    i += 1\n}\nFIN\n';
  await setSource(source);
  await page.click('#debug');
  await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
  assert.equal(await lineOf(), 1);
  await page.evaluate(() => { document.body.dataset.debug = 'running'; });
  await page.click('#dbg-continue');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  // Paused in a wait for a key, it stops at the statement that waits, which waits again after.
  await debuggerStep('#dbg-pause');
  assert.equal(await lineOf(), 3);
  assert.match(await page.$eval('#dbg-where', (w) => w.textContent), /interrupted/);
  await page.click('#dbg-continue');
  await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
  await page.click('#screen-box');
  await page.keyboard.press('x');
  await page.waitForFunction(() => globalThis.velmorTimings.run.run.instructions() > 1e6, { timeout: 20000 });
  // A click in the gutter while it runs: the program stops there.
  await page.evaluate(() => { document.body.dataset.debug = 'running'; });
  await page.click('#editor .gutter .ln[data-line="5"]');
  await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
  assert.equal(await lineOf(), 5);
  assert.match(await page.$eval('#dbg-where', (w) => w.textContent), /breakpoint/);
  // Unsigned, with the signed value after it from 0x8000 on: "44294 (-21242)".
  const i = parseInt(await variable('i'), 10);
  await page.click('#editor .gutter .ln[data-line="5"]');
  // A step goes to the loop's test, the next one back into its body, one round on.
  await debuggerStep('#dbg-step');
  assert.equal(await lineOf(), 4);
  await debuggerStep('#dbg-step');
  assert.equal(await lineOf(), 5);
  assert.equal(parseInt(await variable('i'), 10), (i + 1) & 0xffff);
  await page.click('#dbg-continue');
  await page.waitForFunction(() => document.body.dataset.run === 'running', { timeout: 20000 });
  await debuggerStep('#dbg-pause');
  assert.ok([4, 5].includes(await lineOf()));
  await page.click('#stop');
  await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
});

test('a hint of the compiler shows on hover with its report, and its place is marked', { timeout: 30000 }, async () => {
  const source = '*fact = 0;\nfact = { yield 1 }\n*square = 2;\nFIN\n';
  await setSource(source);
  await page.waitForFunction(() => document.querySelector('#editor .marks .hint-place'));
  await page.$eval('#editor', (e) => e.scrollIntoView());
  const input = path.join(work, 'hint.vlm');
  fs.writeFileSync(input, source);
  const json = spawnSync(options.velmor, ['-q', '--diagnostics=json', input, path.join(work, 'hint.com')], { encoding: 'utf8' });
  const records = json.stderr.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  assert.equal(records.length, 1, json.stderr);
  const [record] = records;
  const [hint] = record.hints;
  const lineStart = (line) => source.split('\n').slice(0, line - 1).join('\n').length + (line > 1 ? 1 : 0);
  // The hint's place, marked where its character is drawn, with the hint on hover.
  const place = await charBox(lineStart(hint.line) + hint.column - 1);
  const marked = await page.$eval('#editor .marks .hint-place', (s) => s.getBoundingClientRect().left);
  assert.ok(Math.abs(marked - place.left) < 1, `${marked} against ${place.left}`);
  await page.mouse.move((place.left + place.right) / 2, (place.top + place.bottom) / 2);
  await page.waitForFunction(() => !document.querySelector('#editor .hint').hidden);
  assert.equal(await page.$eval('#editor .hint', (h) => h.textContent), `${hint.kind}: ${hint.message}`);
  // The report's own mark shows the report and the hint under it; the list has them too.
  const token = await charBox(record.offset);
  await page.mouse.move((token.left + token.right) / 2, (token.top + token.bottom) / 2);
  await page.waitForFunction(() => document.querySelector('#editor .hint').textContent.startsWith('Error'));
  const report = nativeCompile(source).diagnostics[0];
  assert.equal(await page.$eval('#editor .hint', (h) => h.textContent), `${report}\n${hint.kind}: ${hint.message}`);
  assert.deepEqual(await page.$$eval('#diagnostics button.hint', (b) => b.map((x) => x.textContent)),
    [`${hint.line}:${hint.column} ${hint.kind}: ${hint.message}`]);
});

test('a breakpoint with a condition stops only when it holds, and the debugger steps back', { timeout: 30000 }, async () => {
  const source = '*i = 0;\n*s = 0;\nfor i = 1 to 10 {\n    s += i\n};\nprint stu s, EoL\nFIN\n';
  await setSource(source);
  const answer = (dialog) => dialog.accept('i = 5');
  page.once('dialog', answer);
  await page.click('#editor .gutter .ln[data-line="4"]', { button: 'right' });
  assert.ok(await page.$eval('#editor .gutter .ln[data-line="4"]', (l) => l.classList.contains('conditional')));
  try {
    await page.click('#debug');
    await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
    assert.equal(await lineOf(), 4);
    assert.equal(await variable('i'), '5');
    assert.equal(await variable('s'), '10');
    assert.equal(await page.$eval('#dbg-back', (b) => b.hidden), false);
    // Back over the loop's test, then back into the round before: i and s as they were.
    await debuggerStep('#dbg-back');
    assert.equal(await lineOf(), 3);
    await debuggerStep('#dbg-back');
    assert.equal(await lineOf(), 4);
    assert.equal(await variable('i'), '4');
    assert.equal(await variable('s'), '6');
    await debuggerStep('#dbg-continue');
  } finally {
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
    await page.click('#editor .gutter .ln[data-line="4"]');
  }
});

test('going back over a key the program read, the debugger gives it the same key again', { timeout: 30000 }, async () => {
  const source = '*k = 0;\n*n = 0;\nin tty k;\nn = k + 1;\nprint stu n, EoL\nFIN\n';
  await setSource(source);
  await page.click('#editor .gutter .ln[data-line="4"]');
  try {
    await page.click('#debug');
    await page.waitForFunction(() => document.body.dataset.run === 'waiting', { timeout: 20000 });
    await page.click('#screen-box');
    await page.keyboard.press('a');
    await page.waitForFunction(() => document.body.dataset.debug === 'stopped', { timeout: 20000 });
    assert.equal(await variable('k'), '97');
    await debuggerStep('#dbg-back');
    assert.equal(await lineOf(), 3);
    assert.equal(await variable('k'), '0');
    // Run on over the read: no wait, the key of the first time.
    await debuggerStep('#dbg-next');
    assert.equal(await lineOf(), 4);
    assert.equal(await variable('k'), '97');
    await page.click('#dbg-continue');
    await page.waitForFunction(() => document.body.dataset.run === 'finished', { timeout: 20000 });
    assert.equal(await page.$eval('#console', (c) => c.textContent), '98\n');
  } finally {
    await page.click('#editor .gutter .ln[data-line="4"]');
  }
});
