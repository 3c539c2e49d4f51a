// The Vim files of editors/vim in Vim itself: :make with the compiler file fills the quickfix
// list from the compiler's own diagnostics, the indent file indents by braces, and the
// filetype plugin sets what comments need. VELMOR names the compiler (the build's velmor).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vimDir = path.join(root, 'editors/vim');
const compiler = process.env.VELMOR;

// Runs a Vim script in `dir` with the repository's Vim files, and gives back what it wrote to
// out.json.
function runVim(dir, lines) {
    const script = path.join(dir, 'test.vim');
    fs.writeFileSync(script, [...lines, 'qall!', ''].join('\n'));
    const env = { ...process.env, PATH: `${path.dirname(compiler)}:${process.env.PATH}` };
    execFileSync('vim', ['-N', '-u', 'NONE', '-i', 'NONE', '-es', '--cmd', `set runtimepath^=${vimDir}`,
        '-c', 'filetype plugin indent on', '-S', script],
        { cwd: dir, env, stdio: ['ignore', 'ignore', 'inherit'], timeout: 30000 });
    return JSON.parse(fs.readFileSync(path.join(dir, 'out.json'), 'utf8'));
}

function inScratch(body) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-vim-'));
    try {
        return body(dir);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

test(':make puts each diagnostic at its file, line and column', { skip: !compiler && 'VELMOR not set' }, () => {
    inScratch((dir) => {
        fs.mkdirSync(path.join(dir, 'prj'));
        // Two mistakes in two statements, one after a tab, and the hints of the second; its
        // follow-on report (Could not find FIN at the same token) is left out, as the compiler
        // leaves it out.
        fs.writeFileSync(path.join(dir, 'prj/bad.vlm'),
            '*a = 1;\n\t*g * 1 = 2;\nprint stu b, EoL\nFIN\n');
        const list = runVim(dir, [
            'edit prj/bad.vlm',
            'silent make',
            'call writefile([json_encode(map(getqflist(), {_, e -> {"file": bufname(e.bufnr),'
                + ' "line": e.lnum, "col": e.col, "type": e.type, "text": e.text, "valid": e.valid}}))], "out.json")',
        ]);
        assert.deepEqual(list, [
            { file: 'prj/bad.vlm', line: 2, col: 7, type: 'e', text: 'Array dimension must be at least 2', valid: 1 },
            { file: 'prj/bad.vlm', line: 3, col: 11, type: 'e', text: 'Unrecognized primitive', valid: 1 },
            { file: 'prj/bad.vlm', line: 3, col: 11, type: 'n', text: '`b` is not declared', valid: 1 },
            { file: 'prj/bad.vlm', line: 3, col: 11, type: '', text: 'declare it before its first use, with `*b = ...`', valid: 1 },
        ]);
        assert.ok(!fs.existsSync(path.join(dir, 'prj/bad.com')), 'a failed compilation writes nothing');
    });
});

test(':make of a good program leaves the list empty and writes NAME.com', { skip: !compiler && 'VELMOR not set' }, () => {
    inScratch((dir) => {
        fs.writeFileSync(path.join(dir, 'good.vlm'), 'print "hi", EoL\nFIN\n');
        const list = runVim(dir, ['edit good.vlm', 'silent make', 'call writefile([json_encode(getqflist())], "out.json")']);
        assert.deepEqual(list, []);
        assert.ok(fs.existsSync(path.join(dir, 'good.com')));
    });
});

test('the pointing form of --context is read too', { skip: !compiler && 'VELMOR not set' }, () => {
    inScratch((dir) => {
        fs.writeFileSync(path.join(dir, 'p.vlm'), '*a = 1;\nprint stu b, EoL\nFIN\n');
        const env = { ...process.env, VELMOR: compiler };
        let pointing = '';
        try {
            execFileSync(compiler, ['-q', '--context', 'p.vlm', 'p.com'], { cwd: dir, env, stdio: ['ignore', 'ignore', 'pipe'] });
        } catch (e) {
            pointing = e.stderr.toString();
        }
        fs.writeFileSync(path.join(dir, 'pointing.txt'), pointing);
        const list = runVim(dir, [
            'edit p.vlm',
            'cgetfile pointing.txt',
            'call writefile([json_encode(map(filter(getqflist(), "v:val.valid"), {_, e -> [e.lnum, e.col, e.text]}))], "out.json")',
        ]);
        assert.deepEqual(list[0], [2, 11, 'Unrecognized primitive.']);
    });
});

test('the short diagnostics form is read with its help lines', () => {
    inScratch((dir) => {
        fs.writeFileSync(path.join(dir, 'x.vlm'), '*score = 0\n*lives = 3;\nFIN\n');
        fs.writeFileSync(path.join(dir, 'short.txt'),
            "x.vlm:2:2: error: Unrecognized primitive.\nx.vlm:1:11: help: a ';' is probably missing here\n"
            + "Failure: could not compile 'x.vlm'\n");
        const list = runVim(dir, [
            'edit x.vlm',
            'cgetfile short.txt',
            'call writefile([json_encode(map(getqflist(), {_, e -> [e.lnum, e.col, e.type, e.text]}))], "out.json")',
        ]);
        assert.deepEqual(list, [[2, 2, 'e', 'Unrecognized primitive.'], [1, 11, '', "a ';' is probably missing here"]]);
    });
});

test('indenting follows the braces, not those in strings or comments', () => {
    inScratch((dir) => {
        const source = [
            '*f = {',
            'if #0 > 1 {',
            'print "{", EoL NB {',
            'yield 1',
            '};',
            'yield 0',
            '};',
            'while 0 { print "x" };',
            'FIN',
        ];
        fs.writeFileSync(path.join(dir, 'i.vlm'), source.join('\n') + '\n');
        const lines = runVim(dir, ['edit i.vlm', 'setlocal shiftwidth=4 expandtab', 'normal! gg=G',
            'call writefile([json_encode(getline(1, "$"))], "out.json")']);
        assert.deepEqual(lines, [
            '*f = {',
            '    if #0 > 1 {',
            '        print "{", EoL NB {',
            '        yield 1',
            '    };',
            '    yield 0',
            '};',
            'while 0 { print "x" };',
            'FIN',
        ]);
    });
});

test('the filetype plugin sets comments, words and the compiler', () => {
    inScratch((dir) => {
        fs.writeFileSync(path.join(dir, 'c.vlm'), 'FIN\n');
        const settings = runVim(dir, ['edit c.vlm',
            'call writefile([json_encode([&filetype, &commentstring, &comments, &iskeyword, &makeprg])], "out.json")']);
        assert.deepEqual(settings.slice(0, 4), ['velmor', 'NB %s', ':NB', "a-z,A-Z,48-57,39"]);
        assert.match(settings[4], /^velmor /);
    });
});
