// The playground page: the editor, the examples, sharing by link, compiling and running.
import { Editor } from './editor.js';
import { Toolchain } from './toolchain.js';
import { decodeSource, encodeSource } from './share.js';

const $ = (id) => document.getElementById(id);
const status = (text) => { $('status').textContent = text; };

const WELCOME = 'NB Write a program here; Ctrl-Enter compiles and runs it.\n' +
  'print "Hello from VELMOR!", EoL\nFIN\n';

let toolchain = null;
let examples = [];
let shownExample = null; // the text of the example last opened
let run = null; // the program running now, if any
// For bench/web.sh: when the page was ready, and how the last run went.
const timings = (globalThis.velmorTimings = { ready: null, run: null });

const editor = new Editor($('editor'), () => {
  scheduleFragment();
  // Once edited, the text is no longer the example the menu names: choosing it again reloads it.
  if (editor.value !== shownExample) $('examples').value = '';
});

// --- the source in the link --------------------------------------------------------------

let fragmentTimer = 0;
function scheduleFragment() {
  clearTimeout(fragmentTimer);
  fragmentTimer = setTimeout(async () => {
    history.replaceState(null, '', '#code=' + (await encodeSource(editor.value)));
  }, 300);
}

async function sourceFromFragment() {
  const match = /^#code=([A-Za-z0-9_-]*)$/.exec(location.hash);
  if (!match) return null;
  try {
    return await decodeSource(match[1]);
  } catch {
    status('The link holds no readable program');
    return null;
  }
}

$('share').addEventListener('click', async () => {
  const url = location.origin + location.pathname + '#code=' + (await encodeSource(editor.value));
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
      item.classList.add('follows-on');
      item.title = 'follows from the report above';
    }
    item.append(document.createTextNode(d.message));
    box.append(item);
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

function compile() {
  if (!toolchain) return null;
  const started = performance.now();
  const result = toolchain.compile(editor.value);
  const ms = performance.now() - started;
  showDiagnostics(result);
  const link = $('download-com');
  if (link.href) URL.revokeObjectURL(link.href);
  if (result.ok) {
    $('hex').textContent = hexListing(result.image);
    $('listing').textContent = toolchain.listing();
    $('image-size').textContent = `(${result.image.length} bytes)`;
    link.href = URL.createObjectURL(new Blob([result.image], { type: 'application/octet-stream' }));
    link.hidden = false;
    status(`Compiled in ${ms.toFixed(1)} ms`);
  } else {
    $('hex').textContent = '';
    $('listing').textContent = '';
    $('image-size').textContent = '(none: the program did not compile)';
    link.removeAttribute('href');
    link.hidden = true;
    status('The program did not compile');
  }
  return result;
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
    }
    context.putImageData(frame, 0, 0);
    shownBorder = frame.border;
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
  } else if (run) {
    const state = run.finished ? 'finished' : run.waiting() ? 'waiting' : 'running';
    if (document.body.dataset.run !== state) document.body.dataset.run = state;
    // A running count written every frame costs the page a layout each time, a tenth of the
    // machine's speed: it is written four times a second.
    const now = performance.now();
    // A program that waits for a key may have written files meanwhile: they are offered now.
    if (state === 'waiting' && statusState !== 'waiting') listFiles();
    if (state !== statusState || state !== 'running' || now - statusAt > 250) {
      $('run-status').textContent = describe(state);
      statusState = state;
      statusAt = now;
    }
  }
}

function describe(state) {
  const n = run.instructions();
  const count = n < 1e6 ? `${n.toLocaleString('en')} instructions` : `${(n / 1e6).toFixed(1)} M instructions`;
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
    if (speed === 0 && current.instructions() - before >= budget) {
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

function start() {
  startsDue++;
  showState();
  return inTurn(async () => {
    try {
      await startNow();
    } finally {
      startsDue--;
      draw();
    }
  });
}

async function startNow() {
  const started = performance.now();
  const result = compile();
  if (!result?.ok) return;
  if (run) {
    const previous = run;
    run = null;
    await previous.stop();
  }
  run = toolchain.start(result.image);
  shownConsole = -1;
  timings.run = { run, started, firstScreen: null, finished: null, sliceMs: 0 };
  $('stop').disabled = run.finished;
  showScreen();
  pump(run);
  requestAnimationFrame(drawLoop);
}

// Gives the screen the focus, for keys to go to the program, and brings it into view from its
// top, below the header.
function showScreen() {
  const box = $('screen-box');
  box.focus({ preventScroll: true });
  const r = box.getBoundingClientRect();
  if (r.top < document.querySelector('header').getBoundingClientRect().bottom || r.bottom > innerHeight)
    box.scrollIntoView({ block: 'start' });
}

$('run').addEventListener('click', start);
$('stop').addEventListener('click', () => inTurn(async () => {
  if (!run || run.finished) return;
  await run.stop();
  finishRun();
}));

document.addEventListener('keydown', (e) => {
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

