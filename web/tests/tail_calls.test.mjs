// web/tail_calls.py on a module with each kind of call it meets: the calls in tail position
// become tail calls, the others stay, and every function returns what it returned before.
//
// node tail_calls.test.mjs --script tail_calls.py --python BIN --wasm-as BIN --wasm-dis BIN
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
const fixture = path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures/tail_calls.wat');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-tail-calls-'));
const at = (name) => path.join(work, name);
const run = (tool, ...args) => execFileSync(tool, args, { encoding: 'utf8' });

// As the build does it: the module as wasm-dis writes it, through the script, assembled again.
run(options['wasm-as'], '-g', fixture, '-o', at('before.wasm'));
run(options['wasm-dis'], at('before.wasm'), '-o', at('before.wat'));
run(options.python, options.script, at('before.wat'), at('after.wat'));
run(options['wasm-as'], '-g', '--mvp-features', '--enable-tail-call', at('after.wat'), '-o', at('after.wasm'));
const after = fs.readFileSync(at('after.wat'), 'utf8');

// The text of each function, by name.
const functions = Object.fromEntries(after.split(/\n (?=\(func )/).slice(1)
  .map((text) => [/^\(func \$(\S+)/.exec(text)[1], text]));

test('the calls in tail position are tail calls, and only those', () => {
  const tail = { returned_indirect: 1, returned: 1, last: 1, void_last: 1, used: 0, stored: 0, dropped: 0, to_js: 0 };
  for (const [name, count] of Object.entries(tail))
    assert.equal((functions[name].match(/\(return_call(_indirect)? /g) ?? []).length, count, name);
  assert.match(functions.to_js, /\(return\s+\(call \$js/);
});

test('each function returns what it returned before', async () => {
  const imports = { env: { js: (x) => x + 100 } };
  const [before, made] = await Promise.all(['before.wasm', 'after.wasm'].map(async (file) =>
    (await WebAssembly.instantiate(fs.readFileSync(at(file)), imports)).instance.exports));
  for (const name of Object.keys(before))
    for (const x of [0, 1, 5, -2]) assert.equal(made[name](x), before[name](x), `${name}(${x})`);
});

process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
