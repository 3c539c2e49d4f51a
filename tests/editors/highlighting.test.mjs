// The editor grammars against the compiler's reading of the language: every example is
// tokenized with the TextMate grammar (as VS Code does, through vscode-textmate and the
// Oniguruma regular expressions), and a table of known tokens must get its scope there and
// its highlight group in Vim.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const grammarPath = path.join(root, 'editors/vscode/syntaxes/velmor.tmLanguage.json');
const vimDir = path.join(root, 'editors/vim');

async function loadGrammar() {
    const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
    await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
    const registry = new textmate.Registry({
        onigLib: Promise.resolve({
            createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
            createOnigString: (text) => new oniguruma.OnigString(text),
        }),
        loadGrammar: async (scope) =>
            scope === 'source.velmor'
                ? textmate.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath)
                : null,
    });
    return registry.loadGrammar('source.velmor');
}

// Every token of a text: its line (from 1), column (from 1), text and innermost scope.
function tokenize(grammar, text) {
    const tokens = [];
    let state = textmate.INITIAL;
    text.split('\n').forEach((line, index) => {
        const result = grammar.tokenizeLine(line, state);
        for (const t of result.tokens) {
            tokens.push({
                line: index + 1,
                column: t.startIndex + 1,
                text: line.slice(t.startIndex, t.endIndex),
                scope: t.scopes[t.scopes.length - 1],
            });
        }
        state = result.ruleStack;
    });
    return { tokens, state };
}

// A source, a token in it (its first occurrence, or the one after `after`), and how each
// editor must show it. A Vim group of '' means no highlighting.
const cases = [
    { source: 'NB a comment; print "x"\nFIN\n', token: 'NB', scope: 'comment.line.nb.velmor', vim: 'velmorComment' },
    { source: 'NB a comment; print "x"\nFIN\n', token: 'print', scope: 'comment.line.nb.velmor', vim: 'velmorComment' },
    { source: '*NBA = 1 ; NBA = 2\nFIN\n', token: 'NBA', scope: 'variable.other.velmor', vim: '' },
    { source: '*x = 1 NB set x\nFIN\n', token: 'set', scope: 'comment.line.nb.velmor', vim: 'velmorComment' },
    { source: 'print "NB is no comment here", EoL\nFIN\n', token: 'is', scope: 'string.quoted.double.velmor', vim: 'velmorString' },
    { source: 'print "NB is no comment here", EoL\nFIN\n', token: 'print', scope: 'keyword.other.statement.velmor', vim: 'velmorStatement' },
    { source: 'print "NB is no comment here", EoL\nFIN\n', token: 'EoL', scope: 'constant.language.eol.velmor', vim: 'velmorConstant' },
    { source: 'print "two\nlines", EoL\nFIN\n', token: 'lines', scope: 'string.quoted.double.velmor', vim: 'velmorString' },
    { source: '*Print = 1 ; *printer = 2\nFIN\n', token: 'Print', scope: 'variable.other.velmor', vim: '' },
    { source: '*Print = 1 ; *printer = 2\nFIN\n', token: 'printer', scope: 'variable.other.velmor', vim: '' },
    { source: '*b = { cut } ; don\'t b\nFIN\n', token: 'don\'t', scope: 'keyword.control.velmor', vim: 'velmorControl' },
    { source: '*b = { cut } ; don\'t b\nFIN\n', token: 'cut', scope: 'keyword.control.velmor', vim: 'velmorControl' },
    { source: '*h = 1.5 *. 2\nFIN\n', token: '1.5', scope: 'constant.numeric.velmor', vim: 'velmorNumber' },
    { source: '*h = 1.5 *. 2\nFIN\n', token: '*.', scope: 'keyword.operator.velmor', vim: 'velmorOperator' },
    { source: 'CONST six = 6\nFIN\n', token: 'CONST', scope: 'storage.type.velmor', vim: 'velmorDeclaration' },
    { source: 'CONST six = 6\nFIN\n', token: 'FIN', scope: 'keyword.other.structure.velmor', vim: 'velmorStructure' },
    { source: '*s = stu sin 3\nFIN\n', token: 'sin', scope: 'support.function.builtin.velmor', vim: 'velmorBuiltin' },
    { source: 'QWL {\n  CLRSCR GO 0 3 PRINT "hi" NB done\n} ; *GO = 1\nFIN\n', token: 'QWL', scope: 'keyword.other.qwl.velmor', vim: 'velmorQwlKeyword' },
    { source: 'QWL {\n  CLRSCR GO 0 3 PRINT "hi" NB done\n} ; *GO = 1\nFIN\n', token: 'CLRSCR', scope: 'support.function.qwl.velmor', vim: 'velmorQwlCommand' },
    { source: 'QWL {\n  CLRSCR GO 0 3 PRINT "hi" NB done\n} ; *GO = 1\nFIN\n', token: 'hi', scope: 'string.quoted.double.velmor', vim: 'velmorString' },
    { source: 'QWL {\n  CLRSCR GO 0 3 PRINT "hi" NB done\n} ; *GO = 1\nFIN\n', token: 'done', scope: 'comment.line.nb.velmor', vim: 'velmorComment' },
    // Outside a QWL block its command words are ordinary names.
    { source: 'QWL {\n  CLRSCR GO 0 3 PRINT "hi" NB done\n} ; *GO = 1\nFIN\n', token: 'GO', after: '*', scope: 'variable.other.velmor', vim: '' },
];

// Where a case's token starts: line and column, from 1.
function position(c) {
    const start = c.after ? c.source.indexOf(c.after) : 0;
    const offset = c.source.indexOf(c.token, start);
    assert.ok(offset >= 0, `${c.token} in ${c.source}`);
    const before = c.source.slice(0, offset).split('\n');
    return { line: before.length, column: before[before.length - 1].length + 1 };
}

const grammar = await loadGrammar();

test('the TextMate grammar gives the known tokens their scopes', () => {
    for (const c of cases) {
        const { line, column } = position(c);
        const { tokens } = tokenize(grammar, c.source);
        const token = tokens.find((t) => t.line === line && t.column <= column && column < t.column + t.text.length);
        assert.ok(token, `no token at ${c.token} in ${JSON.stringify(c.source)}`);
        assert.equal(token.scope, c.scope, `${c.token} in ${JSON.stringify(c.source)}`);
    }
});

test('every example tokenizes to its end with no string or block left open', () => {
    const examples = fs.readdirSync(path.join(root, 'examples')).filter((f) => f.endsWith('.vlm'));
    assert.ok(examples.length >= 10, 'the examples are there');
    for (const name of examples) {
        const text = fs.readFileSync(path.join(root, 'examples', name), 'utf8');
        const { tokens, state } = tokenize(grammar, text);
        assert.equal(state.depth, 1, `${name} ends inside ${JSON.stringify(tokens.at(-1))}`);
        const first = tokens[0];
        assert.equal(first.scope, 'comment.line.nb.velmor', `${name} starts with a comment`);
        const fin = tokens.filter((t) => t.text === 'FIN' || t.text === 'MODULE');
        assert.ok(fin.length > 0 && fin.every((t) => t.scope === 'keyword.other.structure.velmor'), name);
    }
    // A known line of the QWL example.
    const qwl = tokenize(grammar, fs.readFileSync(path.join(root, 'examples/qwl.vlm'), 'utf8')).tokens;
    assert.equal(qwl.find((t) => t.text === 'CENTRE').scope, 'support.function.qwl.velmor');
    assert.equal(qwl.find((t) => t.text === 'VELMOR SCREEN SCRIPT').scope, 'string.quoted.double.velmor');
});

test('Vim highlights the known tokens with the same meaning', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-vim-'));
    try {
        const queries = [];
        cases.forEach((c, i) => {
            const file = path.join(dir, `case${i}.vlm`);
            fs.writeFileSync(file, c.source);
            const { line, column } = position(c);
            queries.push(`edit ${file}`, `call add(g:out, &filetype . ' ' . synIDattr(synID(${line}, ${column}, 1), 'name'))`);
        });
        const script = path.join(dir, 'query.vim');
        const output = path.join(dir, 'out.txt');
        fs.writeFileSync(script, ['let g:out = []', ...queries, `call writefile(g:out, '${output}')`, 'qall!'].join('\n') + '\n');
        execFileSync('vim', ['-N', '-u', 'NONE', '-i', 'NONE', '-es',
            '--cmd', `set runtimepath^=${vimDir}`, '-c', 'filetype on', '-c', 'syntax on', '-S', script],
            { stdio: ['ignore', 'ignore', 'inherit'], timeout: 30000 });
        const groups = fs.readFileSync(output, 'utf8').split('\n');
        cases.forEach((c, i) => {
            assert.equal(groups[i], `velmor ${c.vim}`, `${c.token} in ${JSON.stringify(c.source)}`);
        });
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
