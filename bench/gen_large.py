#!/usr/bin/env python3
"""Generates the compile-speed benchmark program: VELMOR source and an equivalent C program.

The program is a run of numbered groups of ordinary statements (declarations, arithmetic,
conditionals, loops, strings, a routine and its calls). The text depends only on the number of
groups, so a given count always gives the same files.

  gen_large.py GROUPS OUT.vlm OUT.c     writes both programs for that many groups
  gen_large.py --fit VELMOR OUT.vlm OUT.c
                                        writes the largest program that the compiler VELMOR
                                        still compiles: one more group would overflow its code
                                        or data area. Prints the number of groups.
"""
import os
import subprocess
import sys
import tempfile


def group(k):
    """One group as (VELMOR statements, C statements, C declarations)."""
    a, b, c, i = f"a{k}", f"b{k}", f"c{k}", f"i{k}"
    r = f"r{k}"
    velmor = [
        f"*{a} = {k % 1000 + 1}",
        f"*{b} = {a} * 3 + {k % 17}",
        f"*{c} = ({a} + {b}) * 2 - ({b} - {a}) / 4",
        f"if {a} < {b} & {c} > 0 then {c} += 1 else {c} -= 1",
        f"*{i} = 0",
        f"for {i} = 1 to 3 {{ {a} += {i} * 2; {b} -= 1 }}",
        f"while {b} > {a} {{ {b} -= 5 }}",
        f'*{r} = {{ yield #0 + #1 * 2 }}',
        f"{c} = call {r}({a}, {b})",
        f'if {c} = 0 then print "group {k} is zero", EoL',
    ]
    c_code = [
        f"{a} = {k % 1000 + 1};",
        f"{b} = {a} * 3 + {k % 17};",
        f"{c} = ({a} + {b}) * 2 - 4 / ({b} - {a} ? {b} - {a} : 1);",
        f"if ({a} < {b} && {c} > 0) {c} += 1; else {c} -= 1;",
        f"for ({i} = 1; {i} <= 3; {i}++) {{ {a} += {i} * 2; {b} -= 1; }}",
        f"while ({b} > {a}) {{ {b} -= 5; }}",
        f"{c} = {r}({a}, {b});",
        f'if ({c} == 0) printf("group {k} is zero\\n");',
    ]
    c_decl = [
        f"short {a}, {b}, {c}, {i};",
        f"static short {r}(short x, short y) {{ return x + y * 2; }}",
    ]
    return velmor, c_code, c_decl


def programs(groups):
    v_lines = ["NB The compile-speed benchmark: generated, do not edit."]
    c_head = ["/* The compile-speed benchmark: generated, do not edit. */", "#include <stdio.h>"]
    c_body = []
    statements = []
    for k in range(groups):
        velmor, c_code, c_decl = group(k)
        statements += velmor
        c_head += c_decl
        c_body += ["    " + s for s in c_code]
    v_lines.append(";\n".join(statements))
    v_lines.append("FIN")
    c_lines = c_head + ["int main(void) {"] + c_body + ["    return 0;", "}"]
    return "\n".join(v_lines) + "\n", "\n".join(c_lines) + "\n"


def write(groups, vlm, c):
    v_text, c_text = programs(groups)
    with open(vlm, "w") as f:
        f.write(v_text)
    with open(c, "w") as f:
        f.write(c_text)


def compiles(velmor, groups):
    with tempfile.TemporaryDirectory() as tmp:
        vlm, c = os.path.join(tmp, "p.vlm"), os.path.join(tmp, "p.c")
        write(groups, vlm, c)
        done = subprocess.run([velmor, vlm, os.path.join(tmp, "p.com")],
                              capture_output=True, text=True)
        return done.returncode == 0 and "Success" in done.stdout


def fit(velmor):
    low, high = 1, 2
    while compiles(velmor, high):
        low, high = high, high * 2
    while high - low > 1:  # low compiles, high does not
        mid = (low + high) // 2
        if compiles(velmor, mid):
            low = mid
        else:
            high = mid
    return low


def main(argv):
    if len(argv) == 5 and argv[1] == "--fit":
        groups = fit(argv[2])
        write(groups, argv[3], argv[4])
        print(groups)
    elif len(argv) == 4:
        write(int(argv[1]), argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
