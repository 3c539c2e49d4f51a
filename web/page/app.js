// The playground page: the editor, the examples, sharing by link, compiling and running (the
// debugger's panel is debugpanel.js).
import { Editor } from './editor.js';
import { Toolchain } from './toolchain.js';
import { decodeSource, encodeSource } from './share.js';
import { GifRecorder } from './gif.js';
import * as debugPanel from './debugpanel.js';

const $ = (id) => document.getElementById(id);
const status = (text) => { $('status').textContent = text; };

const WELCOME = 'NB Write a program here; Ctrl-Enter compiles and runs it.\n' +
  'print "Hello from VELMOR!", EoL\nFIN\n';

let toolchain = null;
let examples = [];
let shownExample = null; // the text of the example last opened
let run = null; // the program running now, if any
// For bench/web.sh: when the page was ready, and how the last run went.
const timings = (globalThis.velmorTimings = { ready: null, run: null, marks: null, check: null });

const editor = new Editor($('editor'), () => {
  scheduleFragment();
  scheduleCheck();
  // Once edited, the text is no longer the example the menu names: choosing it again reloads it.
  if (editor.value !== shownExample) $('examples').value = '';
}, (line) => debugPanel.toggleBreakpoint(line), (line) => debugPanel.askCondition(line));
debugPanel.attach(editor);

// --- the source in the link --------------------------------------------------------------

// The program, its command tail and its standard input: #code=...&tail=...&stdin=..., the
// tail and input only when there are any.
async function fragment() {
  let hash = '#code=' + (await encodeSource(editor.value));
  if ($('tail').value) hash += '&tail=' + (await encodeSource($('tail').value));
  if ($('stdin').value) hash += '&stdin=' + (await encodeSource($('stdin').value));
  return hash;
}

let fragmentTimer = 0;
function scheduleFragment() {
  clearTimeout(fragmentTimer);
  fragmentTimer = setTimeout(async () => {
    history.replaceState(null, '', await fragment());
  }, 300);
}
for (const id of ['tail', 'stdin']) $(id).addEventListener('input', scheduleFragment);

// The program of the link, its tail and input filled in; null when it holds none.
async function sourceFromFragment() {
  const fields = new URLSearchParams(location.hash.slice(1));
  const packed = ['code', 'tail', 'stdin'].map((name) => fields.get(name));
  if (packed[0] === null || packed.some((p) => p !== null && !/^[A-Za-z0-9_-]*$/.test(p))) return null;
  try {
    const [code, tail, input] = await Promise.all(packed.map((p) => (p === null ? '' : decodeSource(p))));
    $('tail').value = tail;
    $('stdin').value = input;
    return code;
  } catch {
    status('The link holds no readable program');
    return null;
  }
}

$('share').addEventListener('click', async () => {
  const url = location.origin + location.pathname + (await fragment());
  history.replaceState(null, '', url);
  try {
    await navigator.clipboard.writeText(url);
    status('Link copied');
  } catch {
    status('Link in the address bar');
  }
});

// --- examples ----------------------------------------------------------------------------

async function loadExamples() {
  const response = await fetch('examples/index.json');
  examples = await response.json();
  const menu = $('examples');
  for (const e of examples) {
    const option = document.createElement('option');
    option.value = e.file;
    option.textContent = e.file.replace(/\.vlm$/, '') + ' — ' + e.title;
    menu.append(option);
  }
}

let opening = 0; // the last example asked for: one asked for before it is not shown
async function openExample(file) {
  const entry = examples.find((e) => e.file === file);
  if (!entry) return;
  const asked = ++opening;
  // All is fetched before anything is shown: an example in the editor has its files in place.
  const bytes = async (name) => new Uint8Array(await (await fetch('examples/' + name)).arrayBuffer());
  const [text, data] = await Promise.all([
    fetch('examples/' + file).then((r) => r.text()),
    Promise.all(entry.data.map(bytes)),
  ]);
  if (asked !== opening) return;
  // The data files an example reads go into the program's directory, as on the command line.
  entry.data.forEach((name, k) => toolchain.writeFile(name.toUpperCase(), data[k]));
  // Another program: the breakpoints were on the lines of the one before.
  debugPanel.clearBreakpoints();
  editor.value = shownExample = text;
  listFiles();
  scheduleFragment();
  compile();
}

$('examples').addEventListener('change', (e) => openExample(e.target.value));

// --- compiling ---------------------------------------------------------------------------

function lineAndColumn(text, index) {
  const before = text.slice(0, index);
  const line = before.split('\n').length;
  return [line, index - before.lastIndexOf('\n')];
}

function showDiagnostics(result) {
  const box = $('diagnostics');
  box.replaceChildren();
  const source = editor.value;
  for (const d of result.diagnostics) {
    const item = document.createElement('button');
    item.className = 'diagnostic';
    if (d.start !== null) {
      const [line, column] = lineAndColumn(source, d.start);
      const where = document.createElement('span');
      where.className = 'where';
      where.textContent = `${line}:${column}`;
      item.append(where);
      item.addEventListener('click', () => editor.select(d.start, Math.min(d.end, source.length)));
    }
    if (d.followsOn) {
      // The first report of a mistake is the one to read; those after it follow from it.
      item.classList.add('follows-on');
      item.title = 'follows from the report above';
      item.hidden = !$('diagnostics').classList.contains('all');
    }
    item.append(document.createTextNode(d.message));
    box.append(item);
    // What to change, under the report; a click selects the place a hint points at.
    for (const h of d.hints) {
      const hint = document.createElement('button');
      hint.className = 'hint';
      hint.hidden = item.hidden;
      const [line, column] = lineAndColumn(source, h.start);
      hint.textContent = `${line}:${column} ${h.text}`;
      hint.addEventListener('click', () => editor.select(h.start, Math.min(h.end, source.length)));
      box.append(hint);
    }
  }
  const following = result.diagnostics.filter((d) => d.followsOn).length;
  if (following) {
    const more = document.createElement('button');
    more.className = 'more';
    const all = box.classList.contains('all');
    more.textContent = all ? 'hide the reports that follow from those above'
      : `and ${following} report${following > 1 ? 's' : ''} that follow${following > 1 ? '' : 's'} from those above`;
    more.addEventListener('click', () => {
      box.classList.toggle('all');
      showDiagnostics(result);
    });
    box.append(more);
  }
  if (result.ok && result.diagnostics.length === 0) {
    const ok = document.createElement('div');
    ok.className = 'ok';
    ok.textContent = `Compiled: ${result.image.length} bytes`;
    box.append(ok);
  }
}

function hexListing(image) {
  const lines = [];
  for (let at = 0; at < image.length; at += 16) {
    const row = image.subarray(at, at + 16);
    const hex = Array.from(row, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
    const text = Array.from(row, (b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : '.')).join('');
    // Addresses as the program sees them: DOS loads a .COM at offset 0x100.
    lines.push((0x100 + at).toString(16).toUpperCase().padStart(4, '0') + '  ' + hex.padEnd(48) + ' ' + text);
  }
  return lines.join('\n');
}

// The marks in the editor: a squiggle under each mistake's token, with the report and its hints
// on hover (those that follow from an earlier report left out), and a dotted line under the
// place a hint points at when that is elsewhere.
function marksOf(diagnostics) {
  const marks = [];
  for (const d of diagnostics) {
    if (d.start === null || d.followsOn) continue;
    marks.push({ start: d.start, end: d.end, message: [d.message, ...d.hints.map((h) => h.text)].join('\n') });
    for (const h of d.hints)
      if (h.start !== d.start) marks.push({ start: h.start, end: h.end, message: h.text, kind: 'hint' });
  }
  return marks;
}

// The compiled-program panels follow the text. While typing they are made only when shown.
const panelsFor = { hex: null, listing: null }; // the text each shows
function showCompiled(all = false) {
  const source = lastCompile?.source ?? null;
  const ok = lastCompile?.result.ok;
  if ((all || $('hex-panel').open) && panelsFor.hex !== source) {
    panelsFor.hex = source;
    $('hex').textContent = ok ? hexListing(lastCompile.result.image) : '';
  }
  if ((all || $('listing-panel').open) && panelsFor.listing !== source) {
    panelsFor.listing = source;
    $('listing').textContent = ok ? toolchain.listing() : '';
  }
}
for (const id of ['hex-panel', 'listing-panel']) $(id).addEventListener('toggle', () => showCompiled());

let lastCompile = null; // { source, result } of the last compilation

// Compiles the text in the editor and shows what came of it: diagnostics in the list and in
// the editor, the image's bytes and size. `quiet` (while typing) leaves the status alone.
function compile({ quiet = false } = {}) {
  if (!toolchain) return null;
  clearTimeout(checkTimer);
  const source = editor.value;
  const started = performance.now();
  const result = toolchain.compile(source);
  const ms = performance.now() - started;
  lastCompile = { source, result };
  showDiagnostics(result);
  editor.setMarks(marksOf(result.diagnostics));
  $('diagnostics').classList.remove('outdated');
  $('run-anyway-box').hidden = true;
  const link = $('download-com');
  if (link.href) URL.revokeObjectURL(link.href);
  panelsFor.hex = panelsFor.listing = null;
  if (result.ok) {
    $('image-size').textContent = `(${result.image.length} bytes)`;
    link.href = URL.createObjectURL(new Blob([result.image], { type: 'application/octet-stream' }));
    link.hidden = false;
    if (!quiet) status(`Compiled in ${ms.toFixed(1)} ms`);
  } else {
    $('image-size').textContent = '(none: the program did not compile)';
    link.removeAttribute('href');
    link.hidden = true;
    if (!quiet) status('The program did not compile');
  }
  showCompiled(!quiet);
  showStale();
  return result;
}

// Diagnostics while typing: the compiler runs once the typing pauses. Until then what is shown
// is said to be out of date.
const CHECK_DELAY_MS = 120;
let checkTimer = 0;
let typedAt = 0;
function scheduleCheck() {
  typedAt = performance.now();
  $('diagnostics').classList.add('outdated');
  if (lastCompile?.result.ok) $('image-size').textContent = `(${lastCompile.result.image.length} bytes, before the last edit)`;
  showStale();
  clearTimeout(checkTimer);
  checkTimer = setTimeout(() => {
    const started = performance.now();
    compile({ quiet: true });
    timings.check = performance.now() - started;
    timings.marks = performance.now() - typedAt;
  }, CHECK_DELAY_MS);
}

$('compile').addEventListener('click', () => compile());

// --- running -----------------------------------------------------------------------------

const canvas = $('screen');
const context = canvas.getContext('2d');

let shownConsole = -1; // the transcript's size when it was last shown
let shownBorder = 0; // of the picture on the canvas

// The screen, the cursor and the console of the run, and then its state: data-run never says
// more than the picture shows.
function draw() {
  if (run) drawRun();
  showState();
}

function drawRun() {
  const frame = run.frame();
  if (frame) {
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
      fitScreen();
    }
    context.putImageData(frame, 0, 0);
    shownBorder = frame.border;
    recorder?.add(frame);
  }
  const cursor = $('cursor');
  const at = run.cursor();
  cursor.hidden = !at || run.finished;
  if (at) {
    // An underline on scan lines 13 and 14 of the cell's 16, as the VGA draws the cursor, on
    // the picture's cells inside its border.
    const cellWidth = (canvas.width - 2 * shownBorder) / at.columns;
    const cellHeight = (canvas.height - 2 * shownBorder) / at.rows;
    const across = (x) => (100 * x / canvas.width) + '%';
    const down = (y) => (100 * y / canvas.height) + '%';
    cursor.style.left = across(shownBorder + at.column * cellWidth);
    cursor.style.width = across(cellWidth);
    cursor.style.top = down(shownBorder + (at.row + 13 / 16) * cellHeight);
    cursor.style.height = down(cellHeight * 2 / 16);
  }
  if (run.consoleSize() !== shownConsole) {
    shownConsole = run.consoleSize();
    $('console').textContent = run.console();
  }
  const t = timings.run;
  if (t?.run === run) t.firstScreen ??= performance.now() - t.started;
}

// The run's state on the body (data-run), for the tests and the benchmark as for styles. While
// a Run is due, the program before it is shown no more as running or waiting.
let statusState = '';
let statusAt = 0;
function showState() {
  if (startsDue > 0) {
    document.body.dataset.run = statusState = 'starting';
    $('run-status').textContent = 'Starting…';
  } else if (!run) {
    if (statusState === 'starting') {
      delete document.body.dataset.run;
      $('run-status').textContent = '';
      statusState = '';
    }
  } else if (run) {
    const state = run.finished ? 'finished' : run.debugger?.idle() ? 'paused' : run.waiting() ? 'waiting' : 'running';
    if (document.body.dataset.run !== state) document.body.dataset.run = state;
    // A running count written every frame costs the page a layout each time, a tenth of the
    // machine's speed: it is written four times a second.
    const now = performance.now();
    // A program that waits for a key may have written files meanwhile: they are offered now.
    if (state === 'waiting' && statusState !== 'waiting') listFiles();
    if (state !== statusState || state !== 'running' || now - statusAt > 250) {
      const stale = $('run-status').classList.contains('stale') ? 'Previous program: ' : '';
      $('run-status').textContent = stale + describe(state);
      statusState = state;
      statusAt = now;
    }
  }
}

function describe(state) {
  const n = run.instructions();
  if (run.failure) return run.message();
  const count = n < 1e6 ? `${n.toLocaleString('en')} instructions` : `${(n / 1e6).toFixed(1)} M instructions`;
  if (state === 'paused') return `Paused in the debugger · ${count}`;
  if (state === 'waiting') return `Waiting for a key: click the screen and type · ${count}`;
  if (state === 'running') return `Running · ${count}`;
  return `${run.message()} · ${count}`;
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
// The next task, without the clamping of setTimeout: at full speed slices follow each other
// as tasks, so that the browser draws and takes input between them.
const channel = new MessageChannel();
const tasks = [];
channel.port1.onmessage = () => tasks.shift()?.();
const nextTask = () => new Promise((resolve) => {
  tasks.push(resolve);
  channel.port2.postMessage(0);
});

// The screen is drawn once an animation frame, when a slice has changed it.
let dirty = false;
function drawLoop() {
  if (dirty) {
    dirty = false;
    draw();
  }
  if (run && !run.finished) requestAnimationFrame(drawLoop);
}
const SLICE_MS = 15; // of machine time in each slice at full speed

// Runs the program slice by slice until it ends: at full speed one slice a task, else one an
// animation frame with the instructions that the time since the last one allows.
async function pump(current) {
  let perMs = 20000; // instructions a millisecond, learnt as it runs
  let last = performance.now();
  let owed = 0; // at a set speed, what the time so far allows, fractions included
  while (!current.finished && current === run) {
    const speed = Number($('speed').value);
    const now = performance.now();
    // In whole instructions, or no slice would ever have run all of its budget. At a set speed
    // the fractions are carried over (500 a second is 8.33 a frame), and a pause of the page
    // is made up for no more than a tenth of a second.
    owed = speed === 0 ? 0 : Math.min(owed + speed * (now - last) / 1000, speed / 10 + 1);
    last = now;
    const budget = speed === 0 ? Math.max(1, Math.round(perMs * SLICE_MS)) : Math.floor(owed);
    if (budget < 1) {
      await nextFrame();
      continue;
    }
    owed -= budget;
    const before = current.instructions();
    const pausesBefore = current.debugger?.stops();
    const started = performance.now();
    // A slice that waits for a key or sleeps stays suspended: its screen is shown at once (the
    // work up to the wait is done when slice() returns) and then now and then.
    const slice = current.slice(budget);
    const early = setTimeout(draw, 0);
    const showing = setInterval(draw, 50);
    await slice;
    clearTimeout(early);
    clearInterval(showing);
    const took = performance.now() - started;
    const t = timings.run;
    if (t && t.run === current) t.sliceMs += took;
    // Only a slice that ran its whole budget tells the speed; one that waited or ended does not.
    // One too short to time asks for twice the instructions.
    if (speed === 0 && current.instructions() - before >= budget && current.debugger?.stops() === pausesBefore) {
      const learnt = took >= 1 ? (current.instructions() - before) / took : perMs * 2;
      perMs = Math.max(1000, Math.min(2e6, learnt));
    }
    if (current !== run) return;
    dirty = true;
    if (!current.finished) await (speed === 0 ? nextTask() : nextFrame());
  }
  if (timings.run?.run === current) timings.run.finished = performance.now() - timings.run.started;
  if (current === run) finishRun();
}

function finishRun() {
  $('stop').disabled = true;
  if (run?.debugger) debugPanel.end();
  $('cursor').hidden = true;
  draw();
  listFiles();
}

// Run and Stop act in the order they were asked for: a second Run while the first still stops
// its program waits its turn, and a Stop ends the program of the Run before it.
let queue = Promise.resolve();
let startsDue = 0;
function inTurn(action) {
  queue = queue.then(action, action);
  return queue;
}

// Runs the program in the editor: `debug` under the debugger, `anyway` in spite of errors.
function start({ debug = false, anyway = false } = {}) {
  startsDue++;
  showState();
  return inTurn(async () => {
    try {
      await startNow(debug, anyway);
    } finally {
      startsDue--;
      draw();
    }
  });
}

async function startNow(debug, anyway) {
  const started = performance.now();
  let result = compile();
  // A program with errors has no image; "Run anyway" runs the one velmor --permissive writes.
  const permissive = () => toolchain.compile(editor.value, { permissive: true });
  if (result && !result.ok && anyway) result = permissive();
  const refused = !result?.ok;
  if (run) {
    // A program that did not compile stops the one before it too: its screen stays, marked
    // as that program's.
    const previous = run;
    if (refused) previous.superseded = true;
    else run = null;
    await previous.stop();
    if (refused) finishRun();
    else if (previous.debugger) debugPanel.end();
  }
  if (refused) {
    if (result?.diagnostics.length && permissive().ok) {
      $('run-anyway-box').hidden = false;
      $('run-anyway').dataset.debug = debug ? 'yes' : '';
      status('The program has errors: not run');
    }
    showStale();
    return;
  }
  run = toolchain.start(result.image, { tail: $('tail').value, input: $('stdin').value, debug });
  run.source = editor.value;
  shownConsole = -1;
  timings.run = { run, started, firstScreen: null, finished: null, sliceMs: 0 };
  $('stop').disabled = run.finished;
  showStale();
  if (run.debugger) debugPanel.begin(run.debugger);
  else debugPanel.show(null);
  showScreen();
  pump(run);
  requestAnimationFrame(drawLoop);
}

// The screen and the run's status are of the program in the editor only while its text is
// the one that run was started from, and that run was not replaced by a failed compile.
function showStale() {
  const stale = Boolean(run) && (run.superseded || editor.value !== run.source);
  $('screen-box').classList.toggle('stale', stale);
  $('stale-note').hidden = !stale;
  $('stale-note').textContent = run?.superseded ? 'The previous program\'s screen: this one did not run'
    : 'The screen of the program before the last edit';
  $('run-status').classList.toggle('stale', stale);
}

// Gives the screen the focus, for keys to go to the program, and brings it into view from its
// top, below the header.
function showScreen() {
  const box = $('screen-box');
  // What is scrolled into view comes below the header, however many lines it takes.
  document.documentElement.style.scrollPaddingTop = `${document.querySelector('header').offsetHeight + 8}px`;
  box.focus({ preventScroll: true });
  const r = box.getBoundingClientRect();
  if (r.top < document.querySelector('header').getBoundingClientRect().bottom || r.bottom > innerHeight)
    box.scrollIntoView({ block: 'start' });
}

$('run').addEventListener('click', () => start());
// In spite of errors, as Run or Debug was asked for.
$('run-anyway').addEventListener('click', () => start({ anyway: true, debug: Boolean($('run-anyway').dataset.debug) }));
$('debug').addEventListener('click', () => start({ debug: true }));
$('stop').addEventListener('click', () => inTurn(async () => {
  if (!run || run.finished) return;
  await run.stop();
  finishRun();
}));

const DEBUG_KEYS = { F5: 'dbg-continue', F6: 'dbg-pause', F10: 'dbg-next', F11: 'dbg-step' };
const SHIFTED_DEBUG_KEYS = { F5: 'dbg-back-continue', F10: 'dbg-back', F11: 'dbg-finish' };
document.addEventListener('keydown', (e) => {
  if (DEBUG_KEYS[e.key] && !e.target.closest?.('#screen-box')) {
    e.preventDefault();
    if (e.key === 'F5' && !debugPanel.active()) start({ debug: true });
    else {
      const button = $(e.shiftKey ? SHIFTED_DEBUG_KEYS[e.key] ?? DEBUG_KEYS[e.key] : DEBUG_KEYS[e.key]);
      if (!button.hidden) button.click();
    }
    return;
  }
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    if (e.shiftKey) compile();
    else start();
  }
});

// Keys typed on the screen go to the program, in the names the machine's key parser reads.
const NAMED_KEYS = {
  ArrowUp: '{up}', ArrowDown: '{down}', ArrowLeft: '{left}', ArrowRight: '{right}',
  Home: '{home}', End: '{end}', PageUp: '{pgup}', PageDown: '{pgdn}', Insert: '{ins}',
  Delete: '{del}', Escape: '{esc}', Enter: '{enter}', Tab: '\\t', Backspace: '\\b',
  F1: '{f1}', F2: '{f2}', F3: '{f3}', F4: '{f4}', F5: '{f5}', F6: '{f6}', F7: '{f7}',
  F8: '{f8}', F9: '{f9}', F10: '{f10}',
};

$('screen-box').addEventListener('keydown', (e) => {
  if (!run || run.finished || e.metaKey || e.altKey) return;
  if (e.key === 'Enter' && e.ctrlKey) return; // the page's own shortcut
  let keys = NAMED_KEYS[e.key];
  if (!keys && e.key.length === 1) {
    if (e.ctrlKey) {
      if (!/^[a-z]$/i.test(e.key)) return;
      keys = String.fromCharCode(e.key.toLowerCase().charCodeAt(0) - 96); // Ctrl+letter
    } else if (e.key.charCodeAt(0) < 128) {
      keys = e.key === '\\' ? '\\\\' : e.key;
    } else {
      return; // a PC keyboard has no key for it
    }
  }
  if (!keys) return;
  e.preventDefault();
  run.feedKeys(keys);
});

// --- the screen's size, full screen, pictures of it ---------------------------------------

// The picture is scaled by whole factors, across and down, so that each of its pixels covers
// the same number of the display's: the largest that fit, as near the 4:3 of the machine's
// display as whole factors come (a pixel of 640 x 400 or 320 x 200 is 1.2 times as high as
// wide).
function screenScale(width, height, border, roomWidth, roomHeight) {
  const downPerAcross = (3 * (width - 2 * border)) / (4 * (height - 2 * border));
  let best = { across: 1, down: 1 };
  for (let across = 1; across * width <= roomWidth; across++) {
    const down = Math.max(1, Math.round(across * downPerAcross));
    if (down * height > roomHeight) break;
    best = { across, down };
  }
  return best;
}

function fitScreen() {
  const area = $('screen-area');
  const full = document.fullscreenElement === area;
  const dpr = devicePixelRatio || 1;
  const roomWidth = (full ? innerWidth : area.clientWidth - 4) * dpr;
  const roomHeight = (full ? innerHeight : Math.max(innerHeight * 0.8, 300)) * dpr;
  const { across, down } = screenScale(canvas.width, canvas.height, shownBorder, roomWidth, roomHeight);
  canvas.style.width = `${across * canvas.width / dpr}px`;
  canvas.style.height = `${down * canvas.height / dpr}px`;
  canvas.dataset.scale = `${across}x${down}`;
}
new ResizeObserver(fitScreen).observe($('screen-area'));
document.addEventListener('fullscreenchange', fitScreen);

$('fullscreen').addEventListener('click', () => {
  $('screen-area').requestFullscreen?.().then(() => $('screen-box').focus()).catch(() => status('Full screen is not allowed here'));
});

// Offers a picture or a recording for download, and keeps its link for the tests.
function offer(blob, name) {
  const link = $('download-shot');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.textContent = `${name} (${blob.size.toLocaleString('en')} bytes)`;
  link.hidden = false;
  link.click();
}

// The canvas holds the picture pixel for pixel (it is scaled by its style only).
$('save-png').addEventListener('click', () => canvas.toBlob((blob) => offer(blob, 'screen.png'), 'image/png'));

let recorder = null;
$('record').addEventListener('click', () => {
  if (recorder) {
    const gif = recorder.finish();
    recorder = null;
    $('record').textContent = 'Record';
    $('record-status').textContent = '';
    offer(gif, 'screen.gif');
    return;
  }
  recorder = new GifRecorder({
    onFull: () => $('record').click(),
    onFrame: (n, seconds) => { $('record-status').textContent = `recording: ${n} frames, ${seconds.toFixed(1)} s`; },
  });
  $('record').textContent = 'Stop recording';
  recorder.add(context.getImageData(0, 0, canvas.width, canvas.height));
});

// --- files -------------------------------------------------------------------------------

function listFiles() {
  const list = $('files');
  for (const a of list.querySelectorAll('a')) URL.revokeObjectURL(a.href);
  list.replaceChildren();
  for (const { name, size } of toolchain.listFiles()) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.textContent = name;
    link.download = name;
    link.href = URL.createObjectURL(new Blob([toolchain.readFile(name)]));
    const bytes = document.createElement('span');
    bytes.className = 'size';
    bytes.textContent = `${size} bytes`;
    item.append(link, bytes);
    list.append(item);
  }
  if (!list.children.length) list.innerHTML = '<li class="size">none yet</li>';
}

$('upload').addEventListener('change', async (e) => {
  // Under the name a program opens it by; one that DOS cannot hold no program could open.
  const refused = [];
  for (const file of e.target.files) {
    const name = toolchain.dosName(file.name);
    if (name) toolchain.writeFile(name, new Uint8Array(await file.arrayBuffer()));
    else refused.push(file.name);
  }
  e.target.value = '';
  listFiles();
  if (refused.length)
    status(`Not uploaded, no DOS name (at most 8 letters, a dot and 3): ${refused.join(', ')}`);
});

$('clear-files').addEventListener('click', () => {
  for (const { name } of toolchain.listFiles()) toolchain.removeFile(name);
  listFiles();
});

// --- start -------------------------------------------------------------------------------

async function main() {
  const stopped = (what) => {
    status(`The compiler and machine stopped (${what}); reload the page to go on`);
    for (const id of ['compile', 'run', 'stop']) $(id).disabled = true;
  };
  const [loaded, shared] = await Promise.all([Toolchain.load(stopped), sourceFromFragment(), loadExamples()]);
  toolchain = loaded;
  editor.value = shared ?? WELCOME;
  listFiles();
  compile();
  status('Ready');
  timings.ready = performance.now();
  document.body.dataset.ready = 'true';
}

main().catch((error) => {
  status('The playground could not start: ' + error);
  throw error;
});

