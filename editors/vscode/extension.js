// The VELMOR extension: starts velmor-lsp for VELMOR documents, and runs velmor-run --dap for
// the velmor debug type, compiling the source with a map first.
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');
const { execFile } = require('child_process');
const path = require('path');

let client;

function setting(name) {
    return vscode.workspace.getConfiguration('velmor').get(name);
}

// Compiles a source into NAME.com and NAME.map beside it; resolves with the two paths, rejects
// with the compiler's diagnostics.
function compileWithMap(source) {
    const base = source.replace(/\.vlm$/i, '');
    const program = `${base}.com`, map = `${base}.map`;
    return new Promise((resolve, reject) => {
        execFile(setting('compiler.path'), ['-q', '--diagnostics=short', '-m', map, source, program],
            { cwd: path.dirname(source) }, (error, stdout, stderr) => {
                if (error) reject(new Error(stderr.trim() || error.message));
                else resolve({ program, map });
            });
    });
}

class VelmorConfigurations {
    async resolveDebugConfiguration(folder, config) {
        // F5 without a launch.json: debug the VELMOR file in the editor.
        if (!config.type && !config.request && !config.name) {
            const editor = vscode.window.activeTextEditor;
            if (editor && editor.document.languageId === 'velmor') {
                config = { type: 'velmor', request: 'launch', name: 'Debug', source: editor.document.fileName };
            }
        }
        if (config.source && !config.program) {
            try {
                const built = await compileWithMap(config.source);
                config.program = built.program;
                config.map = config.map || built.map;
            } catch (e) {
                vscode.window.showErrorMessage(`velmor: ${e.message}`);
                return undefined;
            }
        }
        if (!config.program) {
            vscode.window.showErrorMessage('velmor: the launch configuration names no source or program');
            return undefined;
        }
        return config;
    }
}

function activate(context) {
    client = new LanguageClient('velmor', 'VELMOR',
        { command: setting('server.path'), args: [] },
        { documentSelector: [{ language: 'velmor' }] });
    client.start();
    context.subscriptions.push(
        vscode.debug.registerDebugConfigurationProvider('velmor', new VelmorConfigurations()),
        vscode.debug.registerDebugAdapterDescriptorFactory('velmor', {
            createDebugAdapterDescriptor: () => new vscode.DebugAdapterExecutable(setting('run.path'), ['--dap']),
        }));
}

function deactivate() {
    return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
