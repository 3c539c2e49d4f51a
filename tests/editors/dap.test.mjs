// velmor-run --dap driven by @vscode/debugadapter-testsupport's DebugClient, the harness VS
// Code's own debug adapters are tested with, through a session: a breakpoint hit at a line,
// the stack and the variables there, evaluate, a step, a conditional breakpoint, a routine's
// breakpoint with its arguments, and on to the exit with its code. VELMOR and VELMOR_RUN name
// the tools.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const compiler = process.env.VELMOR;
const runner = process.env.VELMOR_RUN;

const source = [
    '*total = 0;',                     // 1
    '*i = 0;',                         // 2
    '*add = { total += #0 };',         // 3
    'for i = 1 to 5 {',                // 4
    '    do add(i);',                  // 5
    '    print stu i, EoL',            // 6
    '};',                              // 7
    'print "total ", stu total, EoL',  // 8
    'FIN',
    '',
].join('\n');

test('a debugging session through velmor-run --dap', { skip: !(compiler && runner) && 'VELMOR or VELMOR_RUN not set', timeout: 60000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-dap-'));
    const client = new DebugClient(runner, '--dap', 'velmor');
    client.defaultTimeout = 10000;
    const output = [];
    client.on('output', (e) => output.push(e.body));
    try {
        const file = path.join(dir, 'sum.vlm');
        fs.writeFileSync(file, source);
        execFileSync(compiler, ['-q', '-m', 'sum.map', 'sum.vlm', 'sum.com'], { cwd: dir });
        await client.start();
        const launch = { program: path.join(dir, 'sum.com'), map: path.join(dir, 'sum.map'), dir };

        // A breakpoint at a line, hit; where it stopped, and what is there.
        await client.hitBreakpoint(launch, { path: file, line: 6 });
        let stack = (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        assert.equal(stack[0].name, 'main program');
        assert.equal(stack[0].line, 6);
        assert.equal(stack[0].source.path, file);
        const scopes = (await client.scopesRequest({ frameId: stack[0].id })).body.scopes;
        assert.deepEqual(scopes.map((s) => s.name), ['Globals', 'Registers']);
        const globals = (await client.variablesRequest({ variablesReference: scopes[0].variablesReference })).body.variables;
        assert.deepEqual(globals.filter((v) => v.name !== 'add').map((v) => [v.name, v.value]), [['total', '1'], ['i', '1']]);
        // Each variable in the debugger's formats.
        const formats = (await client.variablesRequest({ variablesReference: globals[0].variablesReference })).body.variables;
        assert.deepEqual(formats.slice(0, 3).map((v) => [v.name, v.value]), [['signed', '1'], ['unsigned', '1'], ['hexadecimal', '0x0001']]);
        const registers = (await client.variablesRequest({ variablesReference: scopes[1].variablesReference })).body.variables;
        assert.ok(registers.some((r) => r.name === 'SP'));
        assert.equal((await client.evaluateRequest({ expression: 'total', context: 'hover' })).body.result, '1');
        assert.equal((await client.evaluateRequest({ expression: 'total + i * 10', context: 'watch' })).body.result, '11');

        // A step over the print: the next statement, and its output came as an event.
        await Promise.all([client.nextRequest({ threadId: 1 }), client.waitForEvent('stopped')]);
        stack = (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        assert.equal(stack[0].line, 4);
        assert.ok(output.some((o) => o.category === 'stdout' && o.output.includes('1')));

        // A conditional breakpoint replaces the plain one: the third pass.
        await client.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 6, condition: 'i = 3' }] });
        await Promise.all([client.continueRequest({ threadId: 1 }), client.assertStoppedLocation('breakpoint', { line: 6 })]);
        assert.equal((await client.evaluateRequest({ expression: 'i' })).body.result, '3');
        assert.equal((await client.evaluateRequest({ expression: 'total' })).body.result, '6');
        assert.equal((await client.evaluateRequest({ expression: 'i = 3' })).body.result, '1');
        await assert.rejects(client.evaluateRequest({ expression: 'nothing' }), /no variable nothing/);

        // A routine's breakpoint: the stack has the routine over the main program, with its
        // argument.
        await client.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
        await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'add' }] });
        await Promise.all([client.continueRequest({ threadId: 1 }), client.waitForEvent('stopped')]);
        stack = (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        assert.deepEqual(stack.map((f) => f.name), ['add', 'main program']);
        const argumentsScope = (await client.scopesRequest({ frameId: stack[0].id })).body.scopes[0];
        assert.equal(argumentsScope.name, 'Arguments');
        const args = (await client.variablesRequest({ variablesReference: argumentsScope.variablesReference })).body.variables;
        assert.deepEqual(args.map((v) => [v.name, v.value]), [['#0', '4']]);
        assert.equal((await client.evaluateRequest({ expression: '#0' })).body.result, '4');

        // Out of the routine, then on to the end: the exit code, and all that was printed.
        await Promise.all([client.stepOutRequest({ threadId: 1 }), client.waitForEvent('stopped')]);
        await client.setFunctionBreakpointsRequest({ breakpoints: [] });
        const exited = client.waitForEvent('exited'), terminated = client.waitForEvent('terminated');
        await client.continueRequest({ threadId: 1 });
        assert.equal((await exited).body.exitCode, 0);
        await terminated;
        const printed = output.filter((o) => o.category === 'stdout').map((o) => o.output).join('');
        assert.equal(printed, '1\n2\n3\n4\n5\ntotal 15\n');
    } finally {
        await client.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('stop on entry, log messages, hit counts, a watch and a pause', { skip: !(compiler && runner) && 'VELMOR or VELMOR_RUN not set', timeout: 60000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-dap-'));
    const client = new DebugClient(runner, '--dap', 'velmor');
    client.defaultTimeout = 10000;
    const output = [];
    client.on('output', (e) => output.push(e.body));
    try {
        const file = path.join(dir, 'sum.vlm');
        fs.writeFileSync(file, source);
        execFileSync(compiler, ['-q', '-m', 'sum.map', 'sum.vlm', 'sum.com'], { cwd: dir });
        fs.writeFileSync(path.join(dir, 'spin.vlm'), '*n = 0;\nwhile 1 { n += 1 }\nFIN\n');
        execFileSync(compiler, ['-q', '-m', 'spin.map', 'spin.vlm', 'spin.com'], { cwd: dir });
        await client.start();
        await Promise.all([
            client.configurationSequence(),
            client.launch({ program: path.join(dir, 'sum.com'), map: path.join(dir, 'sum.map'), stopOnEntry: true }),
            client.waitForEvent('stopped').then((e) => assert.equal(e.body.reason, 'entry')),
        ]);
        // A log message at every pass, a stop at the fourth hit only, and a watch on total.
        const set = await client.setBreakpointsRequest({ source: { path: file }, breakpoints: [
            { line: 5, logMessage: 'adding {i} to {total}' }, { line: 6, hitCondition: '4' }] });
        assert.deepEqual(set.body.breakpoints.map((b) => [b.verified, b.line]), [[true, 5], [true, 6]]);
        await Promise.all([client.continueRequest({ threadId: 1 }), client.assertStoppedLocation('breakpoint', { line: 6 })]);
        assert.equal((await client.evaluateRequest({ expression: 'i' })).body.result, '4');
        const logged = output.filter((o) => o.category === 'console').map((o) => o.output);
        assert.deepEqual(logged, ['adding 1 to 0\n', 'adding 2 to 1\n', 'adding 3 to 3\n', 'adding 4 to 6\n']);
        await client.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
        const info = await client.dataBreakpointInfoRequest({ name: 'total' });
        assert.equal(info.body.dataId, 'total');
        await client.setDataBreakpointsRequest({ breakpoints: [{ dataId: 'total' }] });
        const stopped = client.waitForEvent('stopped');
        await client.continueRequest({ threadId: 1 });
        assert.equal((await stopped).body.reason, 'data breakpoint');
        assert.equal((await client.evaluateRequest({ expression: 'total' })).body.result, '15');
        const unknown = await client.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 99 }] });
        assert.equal(unknown.body.breakpoints[0].verified, false);
        await client.stop(); // it disconnects

        // A program that never ends, paused while it runs.
        const spin = new DebugClient(runner, '--dap', 'velmor');
        spin.defaultTimeout = 10000;
        await spin.start();
        await Promise.all([spin.configurationSequence(), spin.launch({ program: path.join(dir, 'spin.com'), map: path.join(dir, 'spin.map') })]);
        const paused = spin.waitForEvent('stopped');
        await spin.pauseRequest({ threadId: 1 });
        assert.equal((await paused).body.reason, 'pause');
        const stack = (await spin.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        // In the loop, or before the first statement when the pause came before the run began.
        assert.equal(stack[0].name, 'main program');
        assert.ok(stack[0].line <= 2);
        await spin.stop();
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('step back and reverse continue, on the debugger\'s history', { skip: !(compiler && runner) && 'VELMOR or VELMOR_RUN not set', timeout: 60000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-dap-'));
    const client = new DebugClient(runner, '--dap', 'velmor');
    client.defaultTimeout = 10000;
    try {
        const file = path.join(dir, 'sum.vlm');
        fs.writeFileSync(file, source);
        execFileSync(compiler, ['-q', '-m', 'sum.map', 'sum.vlm', 'sum.com'], { cwd: dir });
        await client.start();
        await client.hitBreakpoint({ program: path.join(dir, 'sum.com'), map: path.join(dir, 'sum.map') }, { path: file, line: 6 });
        const line = async () => (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames[0].line;
        const value = async (e) => (await client.evaluateRequest({ expression: e })).body.result;
        await Promise.all([client.nextRequest({ threadId: 1 }), client.waitForEvent('stopped')]);
        assert.equal(await line(), 4);
        await Promise.all([client.stepBackRequest({ threadId: 1 }), client.waitForEvent('stopped')]);
        assert.equal(await line(), 6);
        // On to the second pass, and back to the first: the breakpoint hit before.
        await Promise.all([client.continueRequest({ threadId: 1 }), client.assertStoppedLocation('breakpoint', { line: 6 })]);
        assert.equal(await value('i * 10 + total'), '23', 'the debugger\'s own expressions');
        await Promise.all([client.reverseContinueRequest({ threadId: 1 }), client.assertStoppedLocation('breakpoint', { line: 6 })]);
        assert.deepEqual([await value('i'), await value('total')], ['1', '1']);
    } finally {
        await client.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('a launch without a usable program is refused with the reason', { skip: !runner && 'VELMOR_RUN not set' }, async () => {
    const client = new DebugClient(runner, '--dap', 'velmor');
    try {
        await client.start();
        await client.initializeRequest();
        await assert.rejects(client.launch({ program: '/nonexistent/x.com' }), /x\.com/);
    } finally {
        await client.stop();
    }
});
