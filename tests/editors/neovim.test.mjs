// velmor-lsp in a real client: Neovim (headless) attaches the server to a buffer, and
// neovim.lua reads back diagnostics, hover, definition, completion and the rest, before and
// after a change typed into the buffer. VELMOR_LSP names the server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const server = process.env.VELMOR_LSP;

const program = [
    'CONST limit = 5;',                              // 0
    '*count = 0;',                                   // 1
    '*bump = { count += #0; yield count + #1 };',    // 2
    'should count > limit then print "over", EoL;',  // 3
    '10 count = call bump(2, 3);',                   // 4
    'if count < 3 then go to 10;',                   // 5
    'print stu coutn, EoL',                          // 6
    'FIN',
    '',
].join('\n');

test('Neovim reads diagnostics, hover, definition and completion from velmor-lsp', { skip: !server && 'VELMOR_LSP not set' }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-nvim-'));
    try {
        fs.writeFileSync(path.join(dir, 'prog.vlm'), program);
        fs.mkdirSync(path.join(dir, 'prj'));
        fs.writeFileSync(path.join(dir, 'prj/other.vlm'), '*helper = { yield 1 };\nFIN\n');
        execFileSync('nvim', ['--headless', '--clean', '-n', '-c', `luafile ${path.join(here, 'neovim.lua')}`],
            { cwd: dir, env: { ...process.env, VELMOR_LSP: server }, stdio: ['ignore', 'ignore', 'inherit'], timeout: 30000 });
        const out = JSON.parse(fs.readFileSync(path.join(dir, 'out.json'), 'utf8'));
        const range = (line, from, to) => ({ start: { line, character: from }, end: { line, character: to } });

        // The compiler's message under the token, and its hints as diagnostics of the severity
        // Hint; its follow-on report (Could not find FIN at the same token) left out.
        assert.deepEqual(out.diagnostics, [
            { line: 6, col: 10, end_col: 15, message: 'Unrecognized primitive', severity: 1 },
            { line: 6, col: 10, end_col: 15, message: 'note: `coutn` is not declared', severity: 4 },
            { line: 6, col: 10, end_col: 15, message: 'help: did you mean `count`?', severity: 4 },
        ]);
        assert.deepEqual(out.corrected, []);
        assert.match(out.keyword_hover.contents.value, /^`should`: /);

        assert.equal(out.hover.contents.kind, 'markdown');
        assert.match(out.hover.contents.value, /^\*\*variable\*\* `count`/);
        assert.match(out.hover.contents.value, /watched by `should`/);
        assert.match(out.hover.contents.value, /cell at [0-9A-F]{4}/);
        assert.match(out.hover.contents.value, /declared at line 2, column 2/);

        assert.equal(out.definition.uri.endsWith('/prog.vlm'), true);
        assert.deepEqual(out.definition.range, range(2, 1, 5));
        assert.deepEqual(out.label_definition.range, range(4, 0, 2));

        assert.deepEqual(out.references.map((r) => r.range.start.line), [1, 2, 2, 3, 4, 5, 6]);
        const edits = Object.values(out.rename.changes)[0];
        assert.deepEqual(edits.map((e) => [e.range.start.line, e.newText]), [[2, 'add'], [4, 'add']]);
        assert.ok(out.bad_rename.error, 'a keyword is refused as a new name');

        assert.equal(out.signature.signatures[0].label, 'bump(#0, #1)');
        assert.equal(out.signature.activeParameter, 1);

        assert.equal(out.completion.stu, 14, 'keywords');
        assert.equal(out.completion.bump, 3, 'routines');
        assert.equal(out.completion.limit, 21, 'constants');
        assert.equal(out.completion.count, 6, 'variables');
        assert.equal(out.completion.forlink, 15, 'snippets');

        assert.deepEqual(out.symbols.map((s) => [s.name, s.kind]),
            [['limit', 14], ['count', 13], ['bump', 12], ['10', 20]]);
        // Semantic tokens: the constant, the routine and the watched variable, each use.
        assert.equal(out.semantic.data.length % 5, 0);
        assert.ok(out.semantic.data.length >= 5 * 8);
        assert.deepEqual(out.workspace.map((s) => s.name), ['helper']);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
