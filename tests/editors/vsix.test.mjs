// The VS Code extension as the build packs it (VSIX names the .vsix): unpacked, its manifest
// must contribute the language, grammar, snippets, debug type and problem matcher, every file
// the manifest names must be in the package, and the language client must come with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vsix = process.env.VSIX;
const version = process.env.VELMOR_VERSION;

test('the .vsix holds a manifest VS Code can install', { skip: !vsix && 'VSIX not set' }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-vsix-'));
    try {
        execFileSync('unzip', ['-q', vsix, '-d', dir]);
        const ext = path.join(dir, 'extension');
        const manifest = JSON.parse(fs.readFileSync(path.join(ext, 'package.json'), 'utf8'));
        assert.equal(manifest.name, 'velmor');
        assert.equal(manifest.publisher, 'velmor');
        assert.equal(manifest.version, version, 'the extension has the tools\' version');
        assert.match(manifest.engines.vscode, /^\^1\.\d+\.\d+$/);
        const xml = fs.readFileSync(path.join(dir, 'extension.vsixmanifest'), 'utf8');
        assert.match(xml, new RegExp(`<Identity [^>]*Id="velmor"[^>]*Version="${version}"`));

        const c = manifest.contributes;
        assert.deepEqual(c.languages.map((l) => [l.id, l.extensions]), [['velmor', ['.vlm']]]);
        assert.equal(c.grammars[0].scopeName, 'source.velmor');
        assert.equal(c.snippets[0].language, 'velmor');
        assert.equal(c.debuggers[0].type, 'velmor');
        assert.deepEqual(Object.keys(c.debuggers[0].configurationAttributes.launch.properties).sort(),
            ['args', 'dir', 'keys', 'map', 'program', 'source', 'stopOnEntry']);
        assert.deepEqual(c.breakpoints, [{ language: 'velmor' }]);
        assert.ok(manifest.activationEvents.includes('onLanguage:velmor'));

        // Every file the manifest names is packed, and parses where it is JSON.
        const named = [manifest.main, ...c.languages.map((l) => l.configuration),
            ...c.grammars.map((g) => g.path), ...c.snippets.map((s) => s.path)];
        for (const file of named) {
            const text = fs.readFileSync(path.join(ext, file), 'utf8');
            if (file.endsWith('.json')) JSON.parse(text);
        }
        // The language client, which the extension requires, is packed; vsce, which packs, not.
        assert.ok(fs.existsSync(path.join(ext, 'node_modules/vscode-languageclient/node.js')));
        assert.ok(!fs.existsSync(path.join(ext, 'node_modules/@vscode/vsce')));
        const snippets = JSON.parse(fs.readFileSync(path.join(ext, c.snippets[0].path), 'utf8'));
        assert.ok(Object.values(snippets).some((s) => s.prefix === 'while'));

        // The problem matcher reads the compiler's short form.
        const matcher = c.problemMatchers.find((m) => m.name === 'velmor');
        const line = 'prj/game.vlm:12:7: error: Unrecognized primitive.';
        const m = new RegExp(matcher.pattern.regexp).exec(line);
        assert.deepEqual([m[matcher.pattern.file], m[matcher.pattern.line], m[matcher.pattern.column],
            m[matcher.pattern.severity], m[matcher.pattern.message]],
            ['prj/game.vlm', '12', '7', 'error', 'Unrecognized primitive.']);
        // And the other the pointing form of --context, over two lines.
        const pointing = c.problemMatchers.find((p) => p.name === 'velmor-context').pattern;
        const first = new RegExp(pointing[0].regexp).exec("Error (token 'b', line 0): Unrecognized primitive.");
        const second = new RegExp(pointing[1].regexp).exec('prj/game.vlm:12:7:');
        assert.deepEqual([first[pointing[0].message], second[pointing[1].file], second[pointing[1].line]],
            ['Unrecognized primitive.', 'prj/game.vlm', '12']);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('the extension\'s grammar is the one the highlighting test checks', () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(root, 'editors/vscode/package.json'), 'utf8'));
    assert.equal(manifest.contributes.grammars[0].path, './syntaxes/velmor.tmLanguage.json');
});
