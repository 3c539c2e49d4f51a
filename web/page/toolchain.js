// The compiler and the machine as the page sees them: thin wrappers over the WebAssembly
// module built from the same C++ as `velmor` and `velmor-run`.

// The program's directory in the module's in-memory file system.
export const DOS_DIR = '/dos';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export class Toolchain {
  constructor(module) {
    this.m = module;
    module.FS.mkdir(DOS_DIR);
  }

  // onAbort is told when the module cannot go on (it ran out of memory): nothing more can run.
  static async load(onAbort) {
    // velmor.js, loaded by the page beforehand, defines createVelmor.
    const module = await globalThis.createVelmor({ onAbort });
    return new Toolchain(module);
  }

  // Copies bytes into the module's memory for the length of one call.
  withBytes(bytes, call) {
    const m = this.m;
    const ptr = m._malloc(Math.max(1, bytes.length));
    m.HEAPU8.set(bytes, ptr);
    try {
      return call(ptr, bytes.length);
    } finally {
      m._free(ptr);
    }
  }

  // The source as UTF-8, as a file saved by an editor would hold it. Diagnostics carry the
  // index in `source` of the token they name.
  // With `permissive`, a program with errors still has an image if it got to its end.
  compile(source, { permissive = false } = {}) {
    const m = this.m;
    const bytes = encoder.encode(source);
    const ok = this.withBytes(bytes, (ptr, n) => m._velmor_compile(ptr, n, permissive ? 1 : 0)) !== 0;
    const at = m._velmor_image();
    const image = m.HEAPU8.slice(at, at + m._velmor_image_size());
    const text = m.UTF8ToString(m._velmor_diagnostics());
    const places = [];
    for (let i = 0, n = m._velmor_diagnostic_count(); i < n; i++) {
      const hints = [];
      for (let k = 0, h = m._velmor_diagnostic_hint_count(i); k < h; k++)
        hints.push({ text: m.UTF8ToString(m._velmor_diagnostic_hint(i, k)),
          offset: m._velmor_diagnostic_hint_offset(i, k), length: m._velmor_diagnostic_hint_length(i, k) });
      places.push({ offset: m._velmor_diagnostic_offset(i), length: m._velmor_diagnostic_length(i),
        statement: m._velmor_diagnostic_statement(i), follows: m._velmor_diagnostic_follows(i) !== 0, hints });
    }
    return { ok, image, diagnostics: splitDiagnostics(text, places, bytes) };
  }

  // velmor -l's listing of the last program compiled.
  listing() { return this.m.UTF8ToString(this.m._velmor_listing()); }

  // A machine with the image loaded, or an object that says why it is none: with its command
  // tail and standard input, and under the debugger when `debug` (the image must be the one
  // compiled last, whose map the debugger reads).
  start(image, { tail = '', input = '', debug = false } = {}) {
    const m = this.m;
    if (debug && !m._velmor_write_map()) return new Run(m, false, 'the map could not be written');
    const tailBytes = encoder.encode(tail + '\0');
    const inputBytes = encoder.encode(input);
    const loaded = this.withBytes(image, (ip, n) => this.withBytes(tailBytes, (tp) =>
      this.withBytes(inputBytes, (sp, sn) => m._velmor_start(ip, n, tp, sp, sn, debug ? 1 : 0)))) !== 0;
    const run = new Run(m, loaded, loaded ? null : m.UTF8ToString(m._velmor_message()));
    if (debug && loaded) run.debugger = new DebugSession(m, run);
    return run;
  }

  // --- the program's directory ---
  listFiles() {
    const FS = this.m.FS;
    return FS.readdir(DOS_DIR)
      .filter((name) => name !== '.' && name !== '..')
      .sort()
      .map((name) => ({ name, size: FS.stat(`${DOS_DIR}/${name}`).size }));
  }
  // The DOS name a program finds a file by, or null for a name DOS cannot hold.
  dosName(name) {
    const bytes = encoder.encode(name + '\0');
    const dos = this.withBytes(bytes, (ptr) => this.m.UTF8ToString(this.m._velmor_dos_name(ptr)));
    return dos || null;
  }
  readFile(name) { return this.m.FS.readFile(`${DOS_DIR}/${name}`); }
  writeFile(name, bytes) { this.m.FS.writeFile(`${DOS_DIR}/${name}`, bytes); }
  removeFile(name) { this.m.FS.unlink(`${DOS_DIR}/${name}`); }
}

// One entry per diagnostic, with the indices in the source text of its token and its hints
// (each with the indices of the place it points at). A token may hold line ends (a string
// does), so lines that do not start a new diagnostic belong to the one before.
function splitDiagnostics(text, places, bytes) {
  const entries = [];
  if (text.endsWith('\n')) text = text.slice(0, -1);
  for (const line of text ? text.split('\n') : []) {
    if (entries.length === 0 || line.startsWith('Error (token \'')) entries.push(line);
    else entries[entries.length - 1] += '\n' + line;
  }
  const index = (offset) => decoder.decode(bytes.subarray(0, offset)).length;
  return entries.map((message, k) => {
    const place = places[k];
    if (!place) return { message, start: null, end: null, followsOn: false, hints: [] };
    // The compiler says which reports follow from an earlier one: the same token again, or
    // a later report of the same statement.
    const hints = place.hints.map((h) => ({ text: h.text, start: index(h.offset), end: index(h.offset + h.length) }));
    return { message, start: index(place.offset), end: index(place.offset + place.length), followsOn: place.follows, hints };
  });
}

// The stops of the machine, in the order of vm::Stop.
const STOPS = ['exited', 'CPU fault', 'unsupported service', 'instruction limit', 'time limit',
  'no more keys', 'file write limit'];

// A program in the machine. slice() runs it on; it returns a promise because a program that
// waits for a key or sleeps suspends inside, and the page goes on meanwhile.
export class Run {
  constructor(m, loaded, failure = null) {
    this.m = m;
    this.finished = !loaded;
    this.failure = failure; // why it could not start
    this.busy = null;
    this.debugger = null;
  }

  async slice(instructions) {
    if (this.finished) return false;
    this.busy = this.m.ccall('velmor_run', 'number', ['number'], [instructions], { async: true });
    const ended = (await this.busy) !== 0;
    this.busy = null;
    if (ended) this.finished = true;
    return !ended;
  }

  // Stops the run; resolves when no slice is running any more.
  async stop() {
    if (this.finished && !this.busy) return;
    this.m._velmor_stop();
    if (this.busy) await this.busy;
    if (!this.finished) await this.slice(0);
  }

  feedKeys(keys) {
    const bytes = encoder.encode(keys + '\0');
    const ptr = this.m._malloc(bytes.length);
    this.m.HEAPU8.set(bytes, ptr);
    this.m._velmor_feed_keys(ptr);
    this.m._free(ptr);
  }

  waiting() { return this.m._velmor_waiting_for_key() !== 0; }
  instructions() { return this.m._velmor_instructions(); }
  // The end of the console transcript (which the machine keeps up to 8 MiB of).
  console(limit = 65536) {
    const size = this.m._velmor_console_size();
    const at = this.m._velmor_console();
    return decoder.decode(this.m.HEAPU8.subarray(at + Math.max(0, size - limit), at + size));
  }
  consoleSize() { return this.m._velmor_console_size(); }
  screenText() { return this.m.UTF8ToString(this.m._velmor_screen_text()); }

  // How the run ended, in words.
  message() {
    if (this.failure) return `Not started: ${this.failure}`;
    const kind = this.m._velmor_stop_kind();
    if (kind === -1) return 'Stopped';
    if (kind === 0) return `Exited with code ${this.m._velmor_exit_code()}`;
    const detail = this.m.UTF8ToString(this.m._velmor_message());
    return `Stopped: ${STOPS[kind] ?? 'machine stop'}${detail ? ` (${detail})` : ''}`;
  }

  // The screen's picture, or null when it is the one frame() gave last.
  frame() {
    if (!this.m._velmor_screen_changed()) return null;
    const m = this.m;
    const at = m._velmor_picture();
    const width = m._velmor_picture_width();
    const height = m._velmor_picture_height();
    const frame = new ImageData(new Uint8ClampedArray(m.HEAPU8.slice(at, at + width * height * 4).buffer),
      width, height);
    frame.border = m._velmor_picture_border();
    return frame;
  }

  // The text cursor, or null in graphics mode and while the program hides it.
  cursor() {
    const c = this.m._velmor_cursor();
    return c < 0 ? null : { row: c >> 8, column: c & 255, columns: 80, rows: 25 };
  }
}

// The debugger of a run (velmor-run --debug's, in the module): commands go to it as lines, and
// each resolves to what the debugger said once it waits at its prompt again.
export class DebugSession {
  constructor(m, run) {
    this.m = m;
    this.run = run;
    this.queue = Promise.resolve();
  }

  // Whether it waits at its prompt with everything sent done.
  idle() { return !this.run.finished && this.m._velmor_debug_idle() !== 0; }
  stops() { return this.m._velmor_debug_stops(); }
  // The source line and column it stopped in, or null.
  where() {
    const line = this.m._velmor_debug_line();
    return line ? { line, column: this.m._velmor_debug_column() } : null;
  }

  // Stops the program where it is; the command waiting for its stop gets "interrupted".
  interrupt() {
    if (!this.run.finished) this.m._velmor_debug_interrupt();
  }

  replies() {
    const text = this.m.UTF8ToString(this.m._velmor_debug_replies());
    return text ? text.split('\x1e').slice(0, -1) : [];
  }

  // Resolves when it waits at the prompt (true) or the run has ended (false).
  async settled() {
    while (!this.run.finished && this.m._velmor_debug_idle() === 0)
      await new Promise((resolve) => setTimeout(resolve, 2));
    return !this.run.finished;
  }

  // Sends the lines in turn; resolves to what it said to each ('' for those the run's end
  // cut off), after what it said before them (its stop), which the first call gets as `before`.
  send(lines) {
    const done = this.queue.then(async () => {
      if (!(await this.settled())) return { before: [], replies: lines.map(() => '') };
      const before = this.replies();
      for (const line of lines) {
        const bytes = encoder.encode(line + '\0');
        const ptr = this.m._malloc(bytes.length);
        this.m.HEAPU8.set(bytes, ptr);
        this.m._velmor_debug_send(ptr);
        this.m._free(ptr);
      }
      await this.settled();
      const replies = this.replies();
      while (replies.length < lines.length) replies.push('');
      return { before, replies };
    });
    this.queue = done.catch(() => {});
    return done;
  }
}
