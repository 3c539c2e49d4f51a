// The compiler and the machine as the page sees them: thin wrappers over the WebAssembly
// module built from the same C++ as `velmor` and `velmor-run`.

// The program's directory in the module's in-memory file system.
export const DOS_DIR = '/dos';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export class Toolchain {
  constructor(module) {
    this.m = module;
    this.hasMachine = typeof module._velmor_machine_start === 'function';
    if (this.hasMachine) module.FS.mkdir(DOS_DIR);
  }

  static async load() {
    // velmor.js, loaded by the page beforehand, defines createVelmor.
    const module = await globalThis.createVelmor();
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
  compile(source) {
    const m = this.m;
    const bytes = encoder.encode(source);
    const ok = this.withBytes(bytes, (ptr, n) => m._velmor_compile(ptr, n)) !== 0;
    const at = m._velmor_image();
    const image = m.HEAPU8.slice(at, at + m._velmor_image_size());
    const text = m.UTF8ToString(m._velmor_diagnostics());
    const offsets = [];
    for (let i = 0, n = m._velmor_diagnostic_count(); i < n; i++)
      offsets.push(m._velmor_diagnostic_offset(i));
    return { ok, image, diagnostics: splitDiagnostics(text, offsets, bytes) };
  }

  // --- the program's directory ---
  listFiles() {
    const FS = this.m.FS;
    return FS.readdir(DOS_DIR)
      .filter((name) => name !== '.' && name !== '..')
      .sort()
      .map((name) => ({ name, size: FS.stat(`${DOS_DIR}/${name}`).size }));
  }
  readFile(name) { return this.m.FS.readFile(`${DOS_DIR}/${name}`); }
  writeFile(name, bytes) { this.m.FS.writeFile(`${DOS_DIR}/${name}`, bytes); }
  removeFile(name) { this.m.FS.unlink(`${DOS_DIR}/${name}`); }
}

// One entry per diagnostic. A token may hold line ends (a string does), so lines that do not
// start a new diagnostic belong to the one before.
function splitDiagnostics(text, offsets, bytes) {
  const entries = [];
  if (text.endsWith('\n')) text = text.slice(0, -1);
  for (const line of text ? text.split('\n') : []) {
    if (entries.length === 0 || line.startsWith('Error (token \'')) entries.push(line);
    else entries[entries.length - 1] += '\n' + line;
  }
  return entries.map((message, k) => {
    const offset = k < offsets.length ? offsets[k] : null;
    return { message, index: offset === null ? null : decoder.decode(bytes.subarray(0, offset)).length };
  });
}
