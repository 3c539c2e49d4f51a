#!/usr/bin/env python3
"""Makes the calls that a function returns the result of into WebAssembly tail calls.

usage: tail_calls.py IN.wat OUT.wat    (Binaryen's text, as wasm-dis writes it)

The cached engine's handlers pass control to the next instruction's handler by a call in tail
position, which natively is a jump; in WebAssembly each would stay a frame. Clang emits tail
calls for wasm (-mtail-call), but Asyncify, which the page needs, refuses any module that holds
one, so they are made here, after Asyncify: `(return (call ...))` and
`(return (call_indirect ...))`, and a call that is a function's last expression, become
`return_call` and `return_call_indirect`. That changes nothing but the frames: the caller
returns at once what the callee returns. A function that Asyncify instruments saves its state
after each call that may suspend, so such a call is never in that form, and only calls that
cannot suspend lose their caller's frame. Calls into imports (JavaScript) are left as they are.
"""
import re
import sys

RETURNED_CALL = re.compile(r'\(return\s+\((call_indirect|call)(?=[\s)])')
IMPORTED_FUNCTION = re.compile(r'^ \(import "[^"]*" "[^"]*" \(func (\$\S+)', re.M)


def closing(text, start):
    """The index of the parenthesis that closes the one at start."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == '(':
            depth += 1
        elif text[i] == ')':
            depth -= 1
            if depth == 0:
                return i
    raise ValueError('unbalanced parentheses')


def convert(function, imports):
    """The function's text with its returned calls made tail calls, and how many."""
    out, at, count = [], 0, 0
    while m := RETURNED_CALL.search(function, at):
        call = function.index('(', m.start() + 1)
        call_end = closing(function, call)
        return_end = closing(function, m.start())
        target = function[m.end():call_end].split(None, 1)[0] if m.group(1) == 'call' else None
        # Only the call inside the return: (return (call ...)), nothing after it.
        if function[call_end + 1:return_end].strip() or target in imports:
            out.append(function[at:m.end()])
            at = m.end()
            continue
        out.append(function[at:m.start()])
        out.append('(return_' + function[call + 1:call_end + 1])
        at = return_end + 1
        count += 1
    out.append(function[at:])
    function = ''.join(out)
    # The function's last expression, whose value (or end) it returns.
    last, at = None, function.index('(', function.index('(func') + 1)
    end = closing(function, function.index('(func'))
    while at < end:
        last = at
        at = function.find('(', closing(function, at) + 1, end)
        if at < 0:
            break
    m = RETURNED_CALL.match('(return ' + function[last:]) if last is not None else None
    if m and (m.group(1) == 'call_indirect' or
              function[last + len('(call'):].split(None, 1)[0] not in imports):
        function = function[:last] + '(return_' + function[last + 1:]
        count += 1
    return function, count


def main():
    source, target = sys.argv[1:3]
    with open(source, encoding='utf-8') as f:
        text = f.read()
    imports = set(IMPORTED_FUNCTION.findall(text))
    # The module's fields one a line at its top level; only functions hold calls (and no
    # strings, which the data segments do).
    fields = re.split(r'(?=\n \()', text)
    total = 0
    for i, field in enumerate(fields):
        if field.startswith('\n (func '):
            fields[i], count = convert(field, imports)
            total += count
    if total == 0:
        sys.exit(f'{source}: no call in tail position found')
    with open(target, 'w', encoding='utf-8') as f:
        f.write(''.join(fields))
    print(f'tail calls: {total}')


if __name__ == '__main__':
    main()
