// The debugger panel: breakpoints in the editor's gutter, the buttons that step, and the
// panels of what the debugger shows at a stop. Everything goes through the debugger of
// velmor-run --debug in the module (toolchain.js's DebugSession), as the commands one would
// type at its prompt.

const $ = (id) => document.getElementById(id);
let editor = null;

export function attach(theEditor) {
  editor = theEditor;
  // Breakpoints stay on their statements as lines are added or removed above them.
  editor.onLinesMoved = (line, removed, by) => {
    for (const map of [breakpoints, debuggerIds]) {
      const moved = [...map].filter(([l]) => l <= line || l > line + removed).map(([l, v]) => [l > line ? l + by : l, v]);
      map.clear();
      for (const [l, v] of moved) map.set(l, v);
    }
  };
}

// Whether a run is being debugged.
export const active = () => debugging !== null;

export function clearBreakpoints() {
  for (const line of [...breakpoints.keys()]) setBreakpoint(line, null);
}

// Lines marked in the gutter, each with its condition ('' for none).
const breakpoints = new Map(); // line -> condition
const watches = []; // what the watches panel prints, as given: "x", "/x n", "#0"
const formats = new Map(); // variable -> the debugger's print format, '' for its own
let debugging = null; // the DebugSession of the run being debugged

export function toggleBreakpoint(line) {
  setBreakpoint(line, breakpoints.has(line) ? null : '');
}

// A right click on a line's number asks for the condition of its breakpoint, a VELMOR
// expression the debugger tests each time the program gets there.
export function askCondition(line) {
  const condition = prompt(`Stop at line ${line} only when this is not 0 (a VELMOR expression; empty: always)`,
    breakpoints.get(line) ?? '');
  if (condition !== null) setBreakpoint(line, condition.trim());
}

// Sets the line's breakpoint with the condition, or takes it away (condition null).
function setBreakpoint(line, condition) {
  const on = condition !== null;
  const had = breakpoints.has(line);
  if (on) breakpoints.set(line, condition);
  else breakpoints.delete(line);
  editor.lineClass(line, 'breakpoint', on);
  editor.lineClass(line, 'conditional', Boolean(condition));
  editor.lineClass(line, 'unplaced', false);
  editor.renderGutter();
  if (!debugging) return;
  // The debugger takes commands when the program is stopped: a running one is paused for
  // them, and goes on.
  if (!debugging.idle()) {
    resumeAfterStop = true;
    debugging.interrupt();
  }
  if (had) {
    const ids = debuggerIds.get(line) ?? [];
    debuggerIds.delete(line);
    if (ids.length) command(`delete ${ids.join(' ')}`, { quiet: true });
  }
  if (on) placeBreakpoints([line]);
}
let resumeAfterStop = false; // the stop coming is a pause for commands, not for the person

const debuggerIds = new Map(); // line -> the breakpoint numbers the debugger gave it


// Gives the debugger the lines as breakpoints; a line where no statement starts is marked so.
async function placeBreakpoints(lines) {
  const commands = lines.map((l) => `break ${l}${breakpoints.get(l) ? ` if ${breakpoints.get(l)}` : ''}`);
  const { replies } = await debugging.send(commands);
  lines.forEach((line, k) => {
    const ids = [...replies[k].matchAll(/^breakpoint (\d+) at/gm)].map((m) => m[1]);
    debuggerIds.set(line, ids);
    if (breakpoints.has(line)) editor.lineClass(line, 'unplaced', ids.length === 0);
    log(commands[k], replies[k]);
  });
  editor.renderGutter();
}

function log(commandLine, reply) {
  const box = $('dbg-log');
  box.textContent += (commandLine ? `(velmor) ${commandLine}\n` : '') + reply;
  if (box.textContent.length > 100000) box.textContent = box.textContent.slice(-80000);
  box.scrollTop = box.scrollHeight;
}

export function show(session) {
  $('debugger').hidden = !session;
  document.body.dataset.debug = session ? 'running' : '';
  if (!session) editor.setCurrentLine(0);
}

export async function begin(session) {
  debugging = session;
  debuggerIds.clear();
  $('dbg-log').textContent = '';
  show(debugging);
  setStepping(true);
  const lines = [...breakpoints.keys()].sort((a, b) => a - b);
  // The buttons that run backwards are there when the debugger has the commands.
  const { before, replies: [help] } = await debugging.send(['help']);
  log('', before.join(''));
  reverse = /^\s*reverse-step\b/m.test(help);
  for (const id of ['dbg-back', 'dbg-back-continue']) $(id).hidden = !reverse;
  if (lines.length) await placeBreakpoints(lines);
  // With no breakpoint, it stops at the first statement, as a step from the start does.
  await resume(lines.length ? 'continue' : 'step');
}

export function end() {
  if (!debugging) return;
  debugging = null;
  editor.setCurrentLine(0);
  editor.clearLineClass('current');
  for (const line of breakpoints.keys()) editor.lineClass(line, 'unplaced', false);
  editor.renderGutter();
  setStepping(false);
  $('dbg-where').textContent = 'The program has ended.';
  document.body.dataset.debug = 'ended';
}

let reverse = false; // the debugger runs backwards (reverse-step, reverse-continue)

function setStepping(busy) {
  for (const id of ['dbg-continue', 'dbg-step', 'dbg-next', 'dbg-finish', 'dbg-back', 'dbg-back-continue'])
    $(id).disabled = busy || !debugging;
  $('dbg-pause').disabled = !busy || !debugging;
}

// A command that resumes the program: the panels are brought up to date where it stops.
async function resume(line) {
  if (!debugging) return;
  const session = debugging;
  setStepping(true);
  document.body.dataset.debug = 'running';
  editor.setCurrentLine(0);
  const { replies } = await session.send([line]);
  log(line, replies[0]);
  if (session !== debugging) return;
  if (resumeAfterStop && /^interrupted$/m.test(replies[0])) {
    resumeAfterStop = false;
    return resume(line);
  }
  await showStop(replies[0]);
}

// Any command typed in the debugger console; one that resumes shows the stop like the buttons.
async function command(line, { quiet = false } = {}) {
  if (!debugging) return;
  const session = debugging;
  const { replies } = await session.send([line]);
  log(line, replies[0]);
  if (session === debugging && !quiet) await showStop(null);
}

// The panels at a stop: where (the line highlighted), the variables, the arguments and the
// call stack, the registers and the watches, all as the debugger prints them.
async function showStop(reply) {
  const session = debugging;
  if (!session?.idle()) return;
  const queries = ['info variables', 'backtrace', 'registers', ...watches.map((w) => (w.startsWith('/') ? `print${w}` : `print ${w}`))];
  const formatted = [...formats].filter(([, f]) => f);
  queries.push(...formatted.map(([name, f]) => `print/${f} ${name}`));
  const { replies } = await session.send(queries);
  if (session !== debugging || !session.idle()) return;
  const [variables, stack, registers] = replies;
  const at = session.where();
  editor.clearLineClass('current');
  if (at) editor.lineClass(at.line, 'current', true);
  editor.renderGutter();
  editor.setCurrentLine(at?.line ?? 0);
  document.body.dataset.debug = 'stopped';
  if (reply !== null) {
    const why = reply.split('\n').filter((l) => l && !/^\s/.test(l));
    $('dbg-where').textContent = (at ? `Stopped at line ${at.line}, column ${at.column}` : 'Stopped outside the program\'s statements') +
      (why.length > 1 ? ` — ${why[0]}` : '');
  }
  const values = new Map();
  for (const m of variables.matchAll(/^(\S+) = (.*)$/gm)) values.set(m[1], m[2]);
  formatted.forEach(([name], k) => {
    const m = /^\S+ = (.*)$/m.exec(replies[3 + watches.length + k]);
    if (m) values.set(name, m[1]);
  });
  showVariables(values);
  showStack(stack);
  $('dbg-registers').textContent = registers;
  showWatches(replies.slice(3, 3 + watches.length));
  setStepping(false);
}

const FORMATS = [['', 'as it is'], ['d', 'signed'], ['u', 'unsigned'], ['x', 'hex'], ['f', '8.8 fixed'],
  ['c', 'character'], ['s', 'text'], ['b', 'byte']];

function showVariables(values) {
  const table = $('dbg-variables');
  const old = new Map([...table.querySelectorAll('tr')].map((r) => [r.dataset.name, r.querySelector('.value').textContent]));
  table.replaceChildren();
  for (const [name, value] of values) {
    const row = table.insertRow();
    row.dataset.name = name;
    row.insertCell().textContent = name;
    const cell = row.insertCell();
    cell.className = 'value';
    cell.textContent = value;
    if (old.has(name) && old.get(name) !== value) row.classList.add('changed');
    const menu = document.createElement('select');
    menu.title = 'the format the debugger prints it in';
    for (const [f, label] of FORMATS) menu.add(new Option(label, f, false, (formats.get(name) ?? '') === f));
    menu.addEventListener('change', () => {
      formats.set(name, menu.value);
      showStop(null);
    });
    row.insertCell().append(menu);
  }
  if (!values.size) table.innerHTML = '<tr><td class="none">none</td></tr>';
}

function showStack(text) {
  const frames = text.split('\n').filter((l) => /^#\d+/.test(l));
  const list = $('dbg-stack');
  list.replaceChildren();
  for (const f of frames) {
    const item = document.createElement('li');
    item.textContent = f.replace(/^#\d+\s+/, '');
    list.append(item);
  }
  // The routine's arguments: those the innermost frame shows, "(#0=6, #1=2)".
  const args = $('dbg-arguments');
  args.replaceChildren();
  const inner = /^#0\s+[^(]*\(([^)]*)\)/.exec(frames[0] ?? '');
  for (const m of (inner?.[1] ?? '').matchAll(/(#\d+)=(-?\d+)/g)) {
    const row = args.insertRow();
    row.insertCell().textContent = m[1];
    row.insertCell().textContent = m[2];
  }
  if (!args.rows.length) args.innerHTML = '<tr><td class="none">none</td></tr>';
}

function showWatches(replies) {
  const table = $('dbg-watches');
  table.replaceChildren();
  watches.forEach((w, k) => {
    const row = table.insertRow();
    row.insertCell().textContent = w;
    const value = replies[k]?.trim() ?? '';
    row.insertCell().textContent = value.replace(/^\S+ = /, '').replace(/^error: /, '');
    const remove = document.createElement('button');
    remove.textContent = '×';
    remove.title = 'remove the watch';
    remove.addEventListener('click', () => {
      watches.splice(watches.indexOf(w), 1);
      showStop(null);
      if (!debugging) showWatches([]);
    });
    row.insertCell().append(remove);
  });
}

$('dbg-watch-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const what = $('dbg-watch').value.trim();
  $('dbg-watch').value = '';
  // "/x n" is n in the format x, as print/x n.
  if (what) watches.push(what);
  if (debugging?.idle()) showStop(null);
  else showWatches([]);
});
$('dbg-command-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const line = $('dbg-command').value.trim();
  $('dbg-command').value = '';
  if (line) command(line);
});
$('dbg-continue').addEventListener('click', () => resume('continue'));
$('dbg-pause').addEventListener('click', () => debugging?.interrupt());
$('dbg-step').addEventListener('click', () => resume('step'));
$('dbg-next').addEventListener('click', () => resume('next'));
$('dbg-finish').addEventListener('click', () => resume('finish'));
$('dbg-back').addEventListener('click', () => resume('reverse-step'));
$('dbg-back-continue').addEventListener('click', () => resume('reverse-continue'));

