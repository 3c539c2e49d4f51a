// bench/web.sh: the playground's figures. Each is the median of several runs.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { launch } from './browser.mjs';
import { serve } from '../serve.mjs';

const build = process.argv[2] ?? 'build';
const examples = path.join(path.dirname(new URL(import.meta.url).pathname), '../../examples');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const server = await serve(path.join(build, 'playground'));
const url = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

// A fresh page each time, with nothing cached, as a first visit.
async function freshPage() {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setCacheEnabled(false);
  return { page, context };
}

const ready = [];
for (let i = 0; i < 7; i++) {
  const { page, context } = await freshPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready]');
  ready.push(await page.evaluate(() => globalThis.velmorTimings.ready));
  await context.close();
}
console.log(`page ready (navigation start to ready to compile): ${median(ready).toFixed(0)} ms` +
  ` (median of ${ready.length}; ${Math.min(...ready).toFixed(0)} to ${Math.max(...ready).toFixed(0)})`);

const { page } = await freshPage();
await page.goto(url);
await page.waitForSelector('body[data-ready]');
{
  async function runInPage(source) {
    await page.$eval('#editor textarea', (area, text) => {
      area.value = text;
      area.dispatchEvent(new Event('input'));
    }, source);
    await page.click('#run');
    await page.waitForFunction(() => globalThis.velmorTimings.run?.finished != null, { timeout: 120000 });
    return page.evaluate(() => {
      const t = globalThis.velmorTimings.run;
      return { firstScreen: t.firstScreen, finished: t.finished, sliceMs: t.sliceMs,
        instructions: t.run.instructions() };
    });
  }
  for (const example of ['hello.vlm', 'sieve.vlm', 'qwl.vlm']) {
    const source = fs.readFileSync(path.join(examples, example), 'utf8');
    const shots = [];
    for (let i = 0; i < 7; i++) shots.push((await runInPage(source)).firstScreen);
    console.log(`compile and run ${example} to its first screen: ${median(shots).toFixed(1)} ms (median of 7)`);
  }

  // A keystroke to its marks in the editor: the pause the page waits for the typing to stop,
  // then the compilation and the marks, on the largest example with a mistake typed into it.
  {
    const largest = fs.readdirSync(examples).filter((f) => f.endsWith('.vlm'))
      .map((f) => fs.readFileSync(path.join(examples, f), 'utf8')).sort((a, b) => b.length - a.length)[0];
    await page.$eval('#editor textarea', (area, text) => {
      area.value = text;
      area.dispatchEvent(new Event('input'));
      area.focus();
      area.setSelectionRange(text.indexOf('\n') + 1, text.indexOf('\n') + 1);
    }, largest);
    const marks = [];
    const compiles = [];
    for (let i = 0; i < 9; i++) {
      await page.evaluate(() => { globalThis.velmorTimings.marks = null; });
      if (i % 2) await page.keyboard.press('Backspace');
      else await page.keyboard.type('(');
      await page.waitForFunction(() => globalThis.velmorTimings.marks != null);
      marks.push(await page.evaluate(() => globalThis.velmorTimings.marks));
      compiles.push(await page.evaluate(() => globalThis.velmorTimings.check));
    }
    console.log(`a keystroke to its marks (${largest.length} characters): ${median(marks).toFixed(1)} ms ` +
      `(median of ${marks.length}; of it the compilation and the marks ${median(compiles).toFixed(1)} ms, ` +
      `the rest the pause the page waits for the typing to stop)`);
  }

  // The native figures: velmor-run's instructions per second on the same program, with its
  // translator into host code off (the engine the page runs, which the page is measured
  // against) and on. A velmor-run without --no-translate never translates: both are then the
  // same engine.
  const nested = 'NB CPU-bound: nested counting loops around a multiplication.\n' +
    '*i = 0 ; *j = 0 ; *s = 0 ;\nfor i = 1 to 3000 { for j = 1 to 3000 { s += i * j + (j >> 2) } }\nFIN\n';
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-bench-'));
  fs.writeFileSync(path.join(work, 'nested.vlm'), nested);
  spawnSync(path.join(build, 'src/velmor'), [path.join(work, 'nested.vlm'), path.join(work, 'nested.com')]);
  const velmorRun = path.join(build, 'machine/velmor-run');
  const help = spawnSync(velmorRun, ['--help'], { encoding: 'utf8' });
  const canTurnOff = /--no-translate\b/.test(help.stdout + help.stderr);
  const natives = [
    { what: 'untranslated', options: canTurnOff ? ['--no-translate'] : [], times: [] },
    { what: 'translated', options: [], times: [] },
  ];
  // They take turns, so that a change in the machine's load falls on all alike.
  const page_ = [];
  const inSlices = [];
  let count = 0;
  for (let i = 0; i < 5; i++) {
    for (const native of natives) {
      const t0 = process.hrtime.bigint();
      const r = spawnSync(velmorRun, [...native.options, '--count', '--max-instructions', '0',
        path.join(work, 'nested.com')], { encoding: 'utf8' });
      native.times.push(Number(process.hrtime.bigint() - t0) / 1e6);
      count = Number(/(\d+)/.exec(r.stderr.replace(/,/g, ''))?.[1] ?? 0);
    }
    const p = await runInPage(nested);
    page_.push(p.finished);
    inSlices.push(p.sliceMs);
    count ||= p.instructions;
  }
  fs.rmSync(work, { recursive: true, force: true });
  const pageRate = count / median(page_) / 1e3;
  const rate = (native) => count / median(native.times) / 1e3;
  const against = (native) => {
    const ratios = native.times.map((ms, i) => ms / page_[i]);
    return `${(pageRate / rate(native)).toFixed(2)} of ${native.what} native ` +
      `(turn by turn ${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)})`;
  };
  const [untranslated, translated] = natives;
  console.log(`machine, ${count} instructions of compiled VELMOR (median of 5, taking turns): native velmor-run ` +
    `${rate(untranslated).toFixed(1)} M/s untranslated, ${rate(translated).toFixed(1)} M/s translated` +
    `${canTurnOff ? '' : ' (this velmor-run has no --no-translate: the same engine)'}; ` +
    `the page ${pageRate.toFixed(1)} M/s wall clock (${(count / median(inSlices) / 1e3).toFixed(1)} M/s while running)`);
  console.log(`the page against native velmor-run: ${against(untranslated)}, ${against(translated)}`);
}
await browser.close();
server.close();
