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
        const line = 'prj/game.vlm:12:7: error: Unrecognized primitive';
        const m = new RegExp(matcher.pattern.regexp).exec(line);
        assert.deepEqual([m[matcher.pattern.file], m[matcher.pattern.line], m[matcher.pattern.column],
            m[matcher.pattern.severity], m[matcher.pattern.message]],
            ['prj/game.vlm', '12', '7', 'error', 'Unrecognized primitive']);
        assert.equal(new RegExp(matcher.pattern.regexp).exec('a.vlm:1:2: help: add `;`'), null);
        // The hints, a matcher of their own, of the severity info.
        const hints = c.problemMatchers.find((p) => p.name === 'velmor-hints');
        const hint = new RegExp(hints.pattern.regexp).exec('prj/game.vlm:11:9: help: add `;` at the end of line 11');
        assert.deepEqual([hints.severity, hint[hints.pattern.line], hint[hints.pattern.message]],
            ['info', '11', 'help: add `;` at the end of line 11']);
        // And the pointing form of --context, over two lines.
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

// The packed extension's code with stand-ins for VS Code's API and the language client: it
// starts velmor-lsp, runs velmor-run --dap for the velmor type, and a launch configuration
// with a source compiles it with a map first.
test('the extension compiles with a map before it debugs', { skip: !(vsix && process.env.VELMOR) && 'VSIX or VELMOR not set' }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-vsix-'));
    const Module = (await import('node:module')).default;
    const load = Module._load;
    const seen = { errors: [], providers: {}, factories: {}, clients: [] };
    const settings = { 'compiler.path': process.env.VELMOR, 'server.path': 'velmor-lsp', 'run.path': 'velmor-run' };
    const vscode = {
        workspace: { getConfiguration: () => ({ get: (name) => settings[name] }) },
        window: { activeTextEditor: undefined, showErrorMessage: (m) => seen.errors.push(m) },
        debug: {
            registerDebugConfigurationProvider: (type, p) => { seen.providers[type] = p; return {}; },
            registerDebugAdapterDescriptorFactory: (type, f) => { seen.factories[type] = f; return {}; },
        },
        DebugAdapterExecutable: class { constructor(command, args) { Object.assign(this, { command, args }); } },
    };
    class LanguageClient {
        constructor(id, name, server, client) { seen.clients.push({ id, server, client }); }
        start() { this.started = true; }
        stop() {}
    }
    Module._load = function (request, ...rest) {
        if (request === 'vscode') return vscode;
        if (request === 'vscode-languageclient/node') return { LanguageClient };
        return load.call(this, request, ...rest);
    };
    try {
        execFileSync('unzip', ['-q', vsix, '-d', dir]);
        const extension = Module.createRequire(path.join(dir, 'extension/'))('./extension.js');
        extension.activate({ subscriptions: [] });
        assert.deepEqual(seen.clients.map((c) => [c.id, c.server.command, c.client.documentSelector[0].language]),
            [['velmor', 'velmor-lsp', 'velmor']]);
        const adapter = seen.factories.velmor.createDebugAdapterDescriptor();
        assert.deepEqual([adapter.command, adapter.args], ['velmor-run', ['--dap']]);

        const source = path.join(dir, 'hello.vlm');
        fs.writeFileSync(source, 'print "hi", EoL\nFIN\n');
        const config = await seen.providers.velmor.resolveDebugConfiguration(undefined,
            { type: 'velmor', request: 'launch', name: 'Debug', source });
        assert.equal(config.program, path.join(dir, 'hello.com'));
        assert.equal(config.map, path.join(dir, 'hello.map'));
        assert.ok(fs.existsSync(config.program) && fs.existsSync(config.map));

        fs.writeFileSync(source, 'print stu nothing\nFIN\n');
        const refused = await seen.providers.velmor.resolveDebugConfiguration(undefined,
            { type: 'velmor', request: 'launch', name: 'Debug', source });
        assert.equal(refused, undefined);
        assert.match(seen.errors[0], /Unrecognized primitive/);
        assert.match(seen.errors[0], /`nothing` is not declared/, 'with its hints');
    } finally {
        Module._load = load;
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
