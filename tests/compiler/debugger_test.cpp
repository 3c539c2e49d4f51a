// The debugger, the traces and the source lines of machine stops, through real runs of
// velmor-run on compiled programs with their maps: commands come from --debug-commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using support::quoted;
using support::shell;
using support::TempDir;

const char kLoop[] = R"(*n = 0;
*total = 0;
while n < 5 {
  n += 1;
  total += n
};
print stu total, EoL
FIN
)";

const char kRoutines[] = R"(*fact = 0;
fact = { if #0 < 2 then yield 1 else yield #0 * call fact(#0 - 1) };
*square = { yield #0 * #0 };
*r = call fact(3);
*q = call square(4);
print stu r, " ", stu q, EoL
FIN
)";

// y = x / y divides y by x: by zero here.
const char kDivide[] = R"(*x = 0;
*y = 10;
y = x / y;
FIN
)";

// status is what shell returned for the command, out the text it captured from standard output,
// and err the contents of the file that standard error was sent to. Keeping the two streams apart
// lets a test check the program's output without the machine's messages and traces.
struct ToolRun {
    int status;
    std::string out, err;
};

// Compiles the source into a scratch directory with its map (p.vlm, p.com, p.map) and runs
// velmor-run there with the options; the debugger's commands, if any, in a file. Permissive:
// a few programs declare arrays with no value ("*a * 8"), which is reported but allocates them.
ToolRun run_tool(const std::string &source, const std::string &options,
                 const std::string &commands = "", const TempDir *keep = nullptr) {
    // Constructed on each call but used only when the caller passes no directory. A test that must
    // put files in place before the run, or read one afterwards, passes its own through keep,
    // since scratch ends with this function.
    TempDir scratch;
    const TempDir &dir = keep ? *keep : scratch;
    Compilation c = compile_source(source, {.permissive = true});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // ToolRun can't do. The run goes on after a failed compile, so the diagnostics printed here
    // are the ones to read first.
    EXPECT_TRUE(c.ok) << c.diagnostics;
    dir.write("p.vlm", source);
    dir.write("p.com", std::string(c.image.begin(), c.image.end()));
    dir.write("p.map", map_text(c, source, "p.vlm"));
    // Written even when commands is empty or no debugger is asked for. One test uses that to place
    // a malformed map under this name.
    dir.write("commands", commands);
    // After the cd, the relative names in the options (p.map, commands, t.txt) and the err file
    // belong to the run's directory. The options go in unquoted, so the shell splits them and
    // honours quotes inside them: --trace-limit ' 5' arrives as one argument with its leading
    // space. Standard input is /dev/null, so a run can't wait on the terminal.
    std::string cmd = "cd " + quoted(dir.path.string()) + " && " + VELMOR_RUN_BIN + " " + options +
                      " p.com 2>err </dev/null";
    ToolRun r;
    r.status = shell(cmd, &r.out);
    r.err = dir.read("err");
    return r;
}

// The options given replace the default and aren't added to it: a caller with options of its own
// must name --map p.map again, and one that passes "" runs without a map.
ToolRun debug(const std::string &source, const std::string &commands,
              const std::string &options = "--map p.map") {
    return run_tool(source, options + " --debug-commands commands", commands);
}

// The texts stand in the output in this order.
void expect_in_order(const std::string &text, const std::vector<std::string> &parts) {
    // The search resumes after the end of the last match, so a text listed twice must occur twice,
    // while other output may stand between two parts. The assertion ends this helper alone; the
    // calling test carries on with its later checks.
    size_t at = 0;
    for (const std::string &p : parts) {
        size_t found = text.find(p, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << p << "\nin:\n" << text;
        at = found + p.size();
    }
}

// What the debugger said in answer to the command, up to the next prompt.
std::string answer(const std::string &out, const std::string &command) {
    // The echoed prompt and command must match exactly, and the first match wins. A test that
    // needs the answers to a repeated command therefore spells it differently each time, such as
    // print #0 and p #0. With no match the result is empty, which fails against an expected text.
    size_t at = out.find("(velmor) " + command + "\n");
    if (at == std::string::npos) return "";
    // 10 is the nine characters of the prompt, with its space, and the newline after the command.
    at += command.size() + 10;
    // When no prompt follows, find gives npos; npos - at is still a huge count, and substr cuts it
    // at the end of the output.
    return out.substr(at, out.find("(velmor) ", at) - at);
}

// The stop comes before the statement runs, so n is still 0 at the first one and 1 at the second.
// The breakpoint stays in place, and its count reaches 2.
TEST(Debugger, BreakpointOnALineStopsThereEachTime) {
    ToolRun r = debug(kLoop, "break 4\ncontinue\nprint n\ncontinue\nprint n\ninfo breakpoints\n");
    expect_in_order(r.out,
                    {"breakpoint 1 at 1000:", "line 4:3: n += 1", "breakpoint 1, line 4",
                     "line 4:3: n += 1", "n = 0", "breakpoint 1, line 4", "n = 1", "(hit 2)"});
}

// Unlike a breakpoint, a watch stops once the store is done. The second stop is the change from 1
// to 3, made when n is 2, and the line reported is that of the storing statement, not of the one
// to come.
TEST(Debugger, WatchStopsAfterTheStoreThatChangedIt) {
    ToolRun r = debug(kLoop, "watch total\ncontinue\ncontinue\nprint n\n");
    expect_in_order(r.out, {"watch 1: total at ", "watch 1: total changed from 0 to 1",
                            ", line 5:3: total += n", "watch 1: total changed from 1 to 3",
                            ", line 5:3: total += n", "n = 2"});
}

TEST(Debugger, StepMovesOneStatement) {
    ToolRun r = debug(kLoop, "break 1\ncontinue\nstep\nstep\nstep\nstep\nstep 2\n");
    EXPECT_NE(answer(r.out, "step").find("line 2:1: *total = 0;"), std::string::npos) << r.out;
    expect_in_order(r.out, {"breakpoint 1, line 1", "(velmor) step\n1000:", "line 2:1",
                            "(velmor) step\n1000:", "line 3:1: while", "(velmor) step\n1000:",
                            "line 4:3: n += 1", "(velmor) step\n1000:", "line 5:3: total += n",
                            "(velmor) step 2\n1000:", "line 4:3: n += 1"});
}

TEST(Debugger, NextStepsOverACallAndStepEntersIt) {
    ToolRun over = debug(kRoutines, "break 4\ncontinue\nnext\n");
    EXPECT_NE(answer(over.out, "next").find("line 5:1: *q = call square(4);"), std::string::npos)
        << over.out;
    ToolRun into = debug(kRoutines, "break 5\ncontinue\nstep\nbacktrace\n");
    EXPECT_NE(answer(into.out, "step").find("line 3:13: *square = { yield #0 * #0 };"),
              std::string::npos)
        << into.out;
    expect_in_order(answer(into.out, "backtrace"), {"#0  square (#0=4) at ", "#1  main program",
                                                    "line 5:1: *q = call square(4);"});
}

TEST(Debugger, FinishReturnsFromTheRoutineWithWhatItYielded) {
    ToolRun r = debug(kRoutines, "break square\ncontinue\nfinish\nnext\nprint q\n");
    expect_in_order(r.out, {"breakpoint 1, routine square", "(velmor) finish\nreturned to 1000:",
                            ", yielding 16", "line 5:1", "q = 16"});
}

// And up, down and frame select the call whose arguments #K names.
TEST(Debugger, TheCallStackShowsEveryRecursiveCallWithItsArgument) {
    // Three continues reach the innermost call, with #0 = 3, then 2, then 1. The selected frame
    // then moves from 0 to 1 (up), to 3 (the main program) and to 2 (down). The four prints of #0
    // are spelled differently so that answer can tell them apart.
    ToolRun r = debug(kRoutines, "break fact\ncontinue\ncontinue\ncontinue\nbacktrace\nprint #0\n"
                                 "up\np #0\nframe 3\nprint/d #0\ndown\nprint/u #0\n");
    expect_in_order(answer(r.out, "backtrace"),
                    {"#0  fact (#0=1) at ", "#1  fact (#0=2) at ", "line 2:", "#2  fact (#0=3) at ",
                     "#3  main program at ", "line 4:1: *r = call fact(3);"});
    EXPECT_EQ(answer(r.out, "print #0"), "#0 = 1\n");
    // rfind with position 0 can match only at the start, which makes it a prefix test; the address
    // that follows isn't compared.
    EXPECT_EQ(answer(r.out, "up").rfind("#1  fact (#0=2) at ", 0), 0u) << r.out;
    EXPECT_EQ(answer(r.out, "p #0"), "#0 = 2\n");
    // Frame 3 is the main program, which has no arguments, so #0 is an error there.
    EXPECT_EQ(answer(r.out, "print/d #0").rfind("error: the program is in no VELMOR routine", 0),
              0u);
    // One down from frame 3 is frame 2, the outermost call, fact(3).
    EXPECT_EQ(answer(r.out, "print/u #0"), "#0 = 3\n");
}

TEST(Debugger, ARunTimeErrorIsReportedWithItsSourceLine) {
    // The machine has stopped with an error by the time print and backtrace are given: variables
    // and frames can still be read then.
    ToolRun r = debug(kDivide, "continue\nprint x\nbacktrace\n");
    EXPECT_EQ(r.status, 127);
    expect_in_order(r.out, {"program stopped: divide error at 1000:", ", line 3:1: y = x / y;",
                            "x = 0", "#0  main program at 1000:", "line 3:1"});
    // And without the debugger: the machine's own message names the statement.
    ToolRun plain = run_tool(kDivide, "--map p.map");
    EXPECT_EQ(plain.status, 127);
    expect_in_order(plain.err, {"velmor-run: divide error at 1000:", ", line 3:1: y = x / y;"});
    // With no map there is nothing to turn the address into a line, so the word must not appear in
    // the message.
    ToolRun bare = run_tool(kDivide, "");
    EXPECT_EQ(bare.err.find("line"), std::string::npos) << bare.err;
}

TEST(Debugger, VariablesInEveryViewAndStores) {
    // The program runs to its end before the variables are looked at. Words hold 16 bits, so k =
    // -2 is 65536 - 2 = 65534, or 0xFFFE; f is an 8.8 fraction, a whole number of 1/256 parts, so
    // -0.25 is stored as -64, shown unsigned as 65472.
    const char source[] = "*a *8;\n*s = \"hi\";\n*f = 1.5;\n*k = 0 - 2;\nFIN\n";
    // The rows run in order on one memory, so later ones see earlier stores. 513 is 0x0201: stored
    // at a[2] with the low byte first, it leaves 2 in a[3]. A text can be replaced only by one no
    // longer than it, so "ho" is taken and "hello" refused, and the last row finds "ho" intact.
    struct Case {
        const char *command, *answer;
    } cases[] = {
        {"print/s s", "s = \"hi\"\n"},
        {"print/f f", "f = 1.5\n"},
        {"print k", "k = 65534 (-2)\n"},
        {"print/d k", "k = -2\n"},
        {"print/x k", "k = 0xFFFE\n"},
        {"set a[2] = 513", "a[2] = 513\n"},
        {"print/b a[3]", "a[3] = 2\n"},
        {"set/b a[4] = 'A'", "a[4] = 65\n"},
        {"print/c a[4]", "a[4] = 'A'\n"},
        {"set f = -0.25", "f = 65472 (-64)\n"},
        {"print /f f", "f = -0.25\n"}, // the format may stand apart, as gdb allows
        {"set/b a[7] = 3", "a[7] = 3\n"},
        {"set/s s = \"ho\"", "s = \"ho\"\n"},
        {"set/s s = \"hello\"", "error: the text s holds has 2 characters: the new one may "
                                "have no more\n"},
        {"print /s s", "s = \"ho\"\n"},
    };
    std::string commands = "continue\n";
    for (const Case &c : cases) commands += std::string(c.command) + "\n";
    ToolRun r = debug(source, commands);
    // Each command in the table must be spelled once only, because answer finds the first. The
    // second looks at f and s write print /f and print /s with a space, which gives them an echo
    // of their own.
    for (const Case &c : cases) EXPECT_EQ(answer(r.out, c.command), c.answer) << c.command;
}

// Expressions mean what they mean in the program, evaluated on its memory.
const char kValues[] = R"(CONST limit = 5;
*n = 7;
*m = 0 - 3;
*a *8;
a[0] = 10; a[2] = 20; a[4] = 30;
*p = ^a;
*f = 1.5;
n += 1; n -= 1;
FIN
)";

TEST(Debugger, ExpressionsHaveTheLanguagesMeaning) {
    struct Case {
        const char *expression, *value;
    } cases[] = {
        {"n + 1", "8"},
        {"1 + 2 * 3", "7"},
        {"8 - 3 - 2", "3"},
        {"12 / 3", "0"}, // the right operand divided by the left
        {"3 / 12", "4"},
        {"n / 21", "3"},
        {"m", "65533 (-3)"},
        {"m < 1", "1"}, // signed
        {"m > 1", "0"},
        {"-2 < 1", "1"},
        {"f *. 2.0", "768"},
        {"1.0 /. 3.0", "768"},
        {"2.5", "640"},
        {"1.9999", "511"},
        {"a", "{10, 20, 30, 0}"},
        {"a[2]", "20"},
        {"a[n - 3]", "30"},
        {"p^", "10"},
        {"p^.2", "20"},
        {"^a = p", "1"},
        {"a.limit - 1", "29"}, // byte 5 and 6: 0 and 0 ... see below
        {"limit * 2", "10"},
        {"! n", "0"},
        {"? n", "1"},
        {"!0", "1"},
        {"! n = 7", "0"},
        {"5 & 3", "1"},
        {"5 | 3", "7"},
        {"5 ~ 3", "6"},
        {"1 << 4", "16"},
        {"256 >> 4", "16"},
        {"n < 8 = 1", "1"},
        {"0x1F + 'A'", "96"},
        {"(n + 1) * 2", "16"},
    };
    std::string commands = "break 8\ncontinue\n";
    for (const Case &c : cases) commands += std::string("print ") + c.expression + "\n";
    ToolRun r = debug(kValues, commands);
    for (const Case &c : cases) {
        std::string command = std::string("print ") + c.expression;
        std::string want = std::string(c.expression) + " = " + c.value + "\n";
        // limit is 5, so the word read starts at byte 5 of a: the high byte of a[4] = 30, which is
        // 0, and the low byte of a[6], also 0. Then 0 - 1 wraps to 65535, shown as -1 when signed.
        if (std::string(c.expression) == "a.limit - 1") want = "a.limit - 1 = 65535 (-1)\n";
        EXPECT_EQ(answer(r.out, command), want) << command;
    }
}

TEST(Debugger, ExpressionErrorsNameWhatIsWrong) {
    // Messages are compared whole, wording and newline included, so a reworded error must be
    // changed here too. Two rows deal with division: a left operand of 0, and 40000 by 1, whose
    // quotient is too large for a signed word. Both are reported by the debugger and the session
    // goes on.
    struct Case {
        const char *command, *answer;
    } cases[] = {
        {"print 0 / 5", "error: division by zero: the divisor is the left operand, 0 (the "
                        "program would stop with a divide error)\n"},
        {"print 1 / 40000", "error: the quotient of 40000 by 1 does not fit a word (the program "
                            "would stop with a divide error)\n"},
        {"print n +", "error: an operand is missing at the end\n"},
        {"print (n", "error: missing )\n"},
        {"print a[2", "error: missing ]\n"},
        {"print n n", "error: unexpected 'n'\n"},
        {"print n @ 2", "error: unexpected character '@'\n"},
        {"print 70000", "error: the number 70000 does not fit a word\n"},
        {"print a.n", "error: a member is a number or a constant's name, not 'n'\n"},
        {"print ^3", "error: a name should follow ^\n"},
        {"print (n + 1)[2]", "error: unexpected '['\n"},
        {"print #0[2]", "error: unexpected '['\n"},
        {"print $zz", "error: no register $zz (the registers are $ax to $flags, $al to $dh)\n"},
        {"print #1 + n", "error: the program is in no VELMOR routine whose frame can be "
                         "recognised: #1 is an argument of one\n"},
        {"set n + 1 = 3", "error: cannot store to n + 1: it is a value, not a place (a "
                          "variable, an element, an argument or what a pointer points at)\n"},
        {"set limit = 3", "error: limit is a constant\n"},
        {"break 8 if n +", "error: in the condition n +: an operand is missing at the end\n"},
        {"dis", "error: ambiguous command 'dis': display, disassemble\n"},
        {"condition 9 n", "error: no breakpoint or watch 9\n"},
        {"ignore 1", "error: ignore N COUNT, COUNT a whole number from 0\n"},
        {"undisplay 4", "error: no display 4\n"},
        {"advance", "error: advance needs a location\n"},
    };
    // The program is stopped in its main part first. The variables then have their values, and #1
    // is refused because no routine is running, not because the program hasn't started.
    std::string commands = "break 8\ncontinue\n";
    for (const Case &c : cases) commands += std::string(c.command) + "\n";
    ToolRun r = debug(kValues, commands);
    for (const Case &c : cases) EXPECT_EQ(answer(r.out, c.command), c.answer) << c.command;
}

TEST(Debugger, StoresTakeExpressions) {
    // n = 7 * 3 = 21. As p points at a, p^.2 is a[2] and becomes 30 + 1 = 31. a[6] takes the
    // address of a, so the expected list breaks off before its last element. The byte store at
    // a[1] sets the high byte of the word a[0]: 10 + 256 = 266.
    ToolRun r = debug(kValues, "break 8\ncontinue\nset var n = n * 3\nset p^.2 = a[4] + 1\n"
                               "set a[6] = ^a\nprint a\nset/b a[1] = 1\nprint a[0]\n");
    // One breakpoint for the line, with each statement that starts there.
    expect_in_order(r.out,
                    {"breakpoint 1 at 1000:", "line 8:1: n += 1; n -= 1;\n    and 1000:",
                     "line 8:9: n += 1; n -= 1;\n", "(velmor) set var n = n * 3\nn = 21\n",
                     "(velmor) set p^.2 = a[4] + 1\np^.2 = 31\n",
                     "(velmor) print a\na = {10, 31, 30, ", "(velmor) print a[0]\na[0] = 266\n"});
}

// A watch on an array stops at a store into any of its elements and names it.
TEST(Debugger, AWatchedArrayNamesTheElementThatChanged) {
    // The two stops forwards are the stores of 10 and 20. Going back undoes the latest one first,
    // so the change from 0 to 20 is reported again with the same old and new values.
    ToolRun r = debug(kValues, "watch a\ncontinue\ncontinue\nreverse-continue\n");
    expect_in_order(r.out, {"watch 1: a at ", "watch 1: a[0] changed from 0 to 10",
                            "watch 1: a[2] changed from 0 to 20",
                            "(velmor) reverse-continue\n"
                            "watch 1: a[2] changed from 0 to 20\n    by 1000:"});
}

TEST(Debugger, ConditionsIgnoreCountsAndTemporaryBreakpoints) {
    struct Case {
        const char *commands;
        // Fragments for expect_in_order: addresses are left open at "1000:" where the case doesn't
        // depend on them.
        std::vector<std::string> said;
    } cases[] = {
        {"break 4 if n = 3\ncontinue\nprint n\n",
         {"breakpoint 1 at 1000:", "    if n = 3", "breakpoint 1, line 4", "n = 3"}},
        {"break 4\ncondition 1 total > 5\ncontinue\nprint total\ncondition 1\ncontinue\nprint n\n",
         {"breakpoint 1 stops only if total > 5", "total = 6", "breakpoint 1 stops unconditionally",
          "n = 4"}},
        {"break 4\nignore 1 2\ncontinue\nprint n\ninfo breakpoints\n",
         {"will ignore the next 2 crossings of breakpoint 1", "breakpoint 1, line 4", "n = 2",
          "(hit 3)"}},
        {"tbreak 4\ncontinue\ninfo breakpoints\ncontinue\n",
         {"temporary breakpoint 1 at 1000:", "temporary breakpoint 1, line 4",
          "no breakpoints or watches", "program exited with code 0"}},
        {"watch total if total > 5\ncontinue\n",
         {"watch 1: total at ", " if total > 5", "watch 1: total changed from 3 to 6"}},
        {"watch n * 2 + total\ncontinue\ncontinue\n",
         {"watch 1: n * 2 + total, its value 0", "watch 1: n * 2 + total changed from 0 to 2",
          "changed from 2 to 3"}},
        {"break 4\ncont\ndisp n\ndisplay/x total\ncontinue\ninfo display\nundisplay\ncontinue\n",
         {"1: n = 0", "2: /x total = 0x0000", "breakpoint 1, line 4", "1: n = 1",
          "2: /x total = 0x0001", "(velmor) info display\n1: n\n2: /x total\n",
          "all displays deleted", "breakpoint 1, line 4\n1000:"}},
        {"break 4\ncontinue\ndelete 1\nlist\n",
         {"breakpoint 1 deleted", "=>    4    n += 1;", "      5    total += n"}},
        // The loop's test is at the end of its code: until runs on from there to the exit.
        {"break 5\ncontinue\ndelete\nuntil\nuntil\nprint n\n",
         {"line 5:3: total += n", "(velmor) until\n1000:", "line 3:1: while n < 5 {",
          "(velmor) until\n1000:", "line 7:1: print stu total", "n = 5"}},
        {"advance 5\nprint n\nadvance 7\nprint total\n",
         {"line 5:3: total += n", "n = 1", "line 7:1: print", "total = 15"}},
    };
    for (const Case &c : cases) {
        // A fresh run for each case, so breakpoint, watch and display numbers start again at 1.
        ToolRun r = debug(kLoop, c.commands);
        expect_in_order(r.out, c.said);
    }
}

TEST(Debugger, RunningBackwards) {
    struct Case {
        // Options are added after --map p.map in the loop below; an empty text leaves the default
        // history.
        const char *source, *commands, *options;
        // A watch met going back stops before the store, so the variable shows its old value:
        // after the change from 3 to 6 is undone, total is 3. The first case also fixes addresses
        // such as 1000:0166 and the points 55 and 87, which count instructions, so a change in the
        // code generated for kLoop needs new numbers here. In the case with keys, a and b are 97
        // and 98, and the replay from point 0 must give the same sum, 195.
        std::vector<std::string> said;
    } cases[] = {
        // A watch run backwards stops at the store that last changed it, as forwards.
        {kLoop,
         "watch total\ncontinue\ncontinue\ncontinue\nreverse-continue\nprint total\n"
         "reverse-continue\nprint total\nprint n\nreverse-stepi\nreverse-step\nprint n\n"
         "when\n",
         "",
         {"watch 1: total changed from 3 to 6",
          "(velmor) reverse-continue\n"
          "watch 1: total changed from 3 to 6\n    by 1000:0166, line 5:3: total += n\n"
          "    going back, stopped before it\n1000:0166  line 5:3: total += n\n",
          "(velmor) print total\ntotal = 3\n",
          "(velmor) reverse-continue\n"
          "watch 1: total changed from 1 to 3\n",
          "(velmor) print total\ntotal = 1\n", "(velmor) print n\nn = 2\n",
          "(velmor) reverse-step\n1000:015B  line 5:3: total += n", "(velmor) print n\nn = 2\n",
          "(velmor) when\npoint 55 (instructions run)\n"
          "history from point 0 to 87; "}},
        // From the end of the run: the last store of the wrong value, then the one before.
        {kLoop,
         "continue\nwatch total\nreverse-continue\nprint n\nreverse-continue\n"
         "print n\n",
         "",
         {"15\nprogram exited with code 0", "watch 1: total changed from 10 to 15",
          "(velmor) print n\nn = 5\n", "watch 1: total changed from 6 to 10",
          "(velmor) print n\nn = 4\n"}},
        {kLoop,
         "break 4\ncontinue\ncontinue\ncontinue\nreverse-continue\nprint n\n"
         "reverse-continue\nreverse-continue\n",
         "",
         {"(velmor) reverse-continue\nbreakpoint 1, line 4", "(velmor) print n\nn = 1\n",
          "breakpoint 1, line 4",
          "(velmor) reverse-continue\nno more history: it starts at "
          "point 0\n1000:0100"}},
        // Over calls, and back out of them to the call.
        {kRoutines,
         "break 5\ncontinue\nreverse-next\nreverse-step\nreverse-finish\n",
         "",
         {"(velmor) reverse-next\n1000:", "line 4:1: *r = call fact(3);",
          "(velmor) reverse-step\n1000:", "line 3:1: *square = { yield #0 * #0 };",
          "(velmor) reverse-finish\nerror: reverse-finish: the program is in no VELMOR routine"}},
        {kRoutines,
         "break 5\ncontinue\nreverse-step\nbacktrace\nreverse-finish\nprint #0\n"
         "reverse-finish\nprint #0\nbacktrace\n",
         "",
         {"(velmor) reverse-step\n1000:", "line 2:25:", "#0  fact (#0=1)", "#2  fact (#0=3)",
          "#3  main program", "(velmor) reverse-finish\nrun back to the call of fact\n",
          "(velmor) print #0\n#0 = 2\n", "(velmor) print #0\n#0 = 3\n",
          "(velmor) backtrace\n#0  fact (#0=3)", "#1  main program"}},
        // The keys come again as they came.
        {"*key = 0;\n*sum = 0;\nin tty key;\nsum += key;\nin tty key;\nsum += key;\n"
         "print stu sum, EoL\nFIN\n",
         "break 7\ncontinue\nwatch sum\ngoto-point 0\ncontinue\nprint key\ncontinue\n"
         "print key\ndelete\ncontinue\n",
         "--keys ab",
         {"(velmor) goto-point 0\n1000:0100", "watch 2: sum changed from 0 to 97", "key = 97",
          "watch 2: sum changed from 97 to 195", "key = 98", "195\n"}},
        // Output already shown is not shown again; what the program prints new is.
        {kLoop,
         "break 7\ncontinue\nnext\nreverse-stepi 30\ncontinue\n",
         "",
         {"(velmor) next\n15\n", "(velmor) continue\nprogram exited"}},
        // A store from the prompt in the past: the program goes on from the changed state.
        {kLoop,
         "continue\ngoto-point 40\nset n = 4\ncontinue\n",
         "",
         {"15\nprogram exited", "(velmor) set n = 4\nn = 4\n", "(velmor) continue\n"}},
        // A file written on the host is not unwritten: history starts after the write.
        {"*f = 0;\n*n = 5;\ncreate(f) = \"OUT.TXT\";\nn += 1;\nn += 1;\nFIN\n",
         "break 5\ncontinue\nwatch n\nreverse-continue\nreverse-continue\ngoto-point 3\n",
         "",
         {"watch 2: n changed from 5 to 6",
          "(velmor) reverse-continue\nno more history: it starts at point ",
          ": the program created OUT.TXT at 1000:",
          ", which going back would not undo on the "
          "host\n1000:",
          "(velmor) goto-point 3\nerror: point 3 is before the history, which "
          "starts at "}},
        {kLoop,
         "next\nreverse-step\nwhen\n",
         "--history-memory 0",
         {"error: no history: the debugger keeps none (--history-memory 0)"}},
    };
    for (const Case &c : cases) {
        ToolRun r = debug(c.source, c.commands, std::string("--map p.map ") + c.options);
        expect_in_order(r.out, c.said);
        // These runs must fit in their history with no snapshot dropped, or the cases that go back
        // as far as point 0 would stop short of it.
        EXPECT_EQ(r.out.find("history: the oldest"), std::string::npos) << r.out;
    }
}

// A bounded history drops its oldest snapshots and says so.
TEST(Debugger, TheHistoryStaysWithinItsMemory) {
    // The loop makes 4000 word stores, n going up by 2 to 8000: enough instructions to outgrow the
    // 1 MiB set below.
    const char source[] = "*n = 0;\n*a *8000;\nwhile n < 8000 { a[n] = n; n += 2 };\nFIN\n";
    ToolRun r =
        debug(source, "continue\nwhen\nreverse-continue\n", "--map p.map --history-memory 1");
    expect_in_order(r.out, {"history: the oldest ",
                            " snapshots were dropped to keep it within 1 "
                            "MiB; it now starts at point ",
                            "(velmor) when\npoint ", " of 1 MiB",
                            "(velmor) reverse-continue\nno more history: it starts "
                            "at point "});
    // Dropping the oldest snapshots moves the start of history forward, so point 0 can't be
    // reached any more.
    EXPECT_EQ(r.out.find("starts at point 0"), std::string::npos) << r.out;
}

TEST(Debugger, BadCommandsGetAMessageAndTheSessionGoesOn) {
    // These commands are given before the program has run at all. a has 8 bytes, numbered 0 to 7,
    // so index 8 is outside, while a[7] exists but leaves one byte where print wants a word of
    // two; the message points to print/b.
    struct Case {
        const char *command, *answer;
    } cases[] = {
        {"frobnicate", "error: unknown command 'frobnicate' (see help)\n"},
        {"print nope", "error: no variable nope in the map\n"},
        {"print a[8]", "error: index 8 is beyond a, which has 8 bytes\n"},
        {"print a[7]", "error: a[7] has one byte left: use print/b\n"},
        {"print a[x]", "error: no variable x in the map\n"},
        {"print/q n", "error: print's formats are /d /u /x /f /c /s /b, not /q\n"},
        {"set n = 70000", "error: not a word value: 70000 (a number, 0x1F, 'c' or an 8.8 "
                          "fraction such as 1.5)\n"},
        {"set n", "error: set needs NAME = VALUE\n"},
        {"break 99", "error: no statement starts on line 99\n"},
        {"break label 7", "error: no label 7 in the map\n"},
        {"break nothing", "error: no routine nothing in the map\n"},
        {"break *12345", "error: an address is *OFFSET in hexadecimal in the program's segment, "
                         "e.g. *0123\n"},
        {"x 1000:", "error: no variable 1000: in the map\n"},
        {"delete 42", "error: no breakpoint or watch 42\n"},
        {"finish", "error: finish: the program is in no VELMOR routine whose frame can be "
                   "recognised\n"},
        {"step 0", "error: a count is a whole number from 1\n"},
        {"set/s n = x", "error: set/s needs NAME = \"TEXT\"\n"},
        {"screen", "the text screen is blank\n"},
        {"up", "error: no frame 1: the frames are #0 to #0\n"},
        {"print #0", "error: the program is in no VELMOR routine whose frame can be recognised: "
                     "#0 is an argument of one\n"},
    };
    std::string commands;
    for (const Case &c : cases) commands += std::string(c.command) + "\n";
    // Added after the table so that the program ends normally: step and backtrace must then say
    // that it has ended, each in its own words.
    commands += "continue\nstep\nbacktrace\n";
    ToolRun r = debug("*n = 1;\n*a *8;\nFIN\n", commands);
    for (const Case &c : cases) EXPECT_EQ(answer(r.out, c.command), c.answer) << c.command;
    expect_in_order(r.out, {"program exited with code 0",
                            "error: the program is not running: it has ended",
                            "no stack: the program has ended"});
    // Mistyped commands don't change the exit status; it is the program's own code, 0.
    EXPECT_EQ(r.status, 0);
}

TEST(Debugger, LabelsWatchersMemoryAndInstructions) {
    struct Case {
        const char *source, *commands;
        std::vector<std::string> said;
    } cases[] = {
        {"*n = 0;\n10 n += 1;\nif n < 3 then go to 10;\nFIN\n",
         "break label 10\ncontinue\ncontinue\nprint n\n",
         {"breakpoint 1 at 1000:", "line 2:1: 10 n += 1;", "breakpoint 1, label 10",
          "breakpoint 1, label 10", "n = 1"}},
        {"*level = 0;\nshould level > 1 then { level = 0 };\nlevel = 5;\nFIN\n",
         "break should level\ncontinue\nbacktrace\n",
         {"breakpoint 1, routine should level", "#0  should level at 1000:",
          "a watcher, called after a store: its caller is not on record"}},
        {kLoop,
         "break 5\ncontinue\nx n 4\ndisassemble\n",
         {"breakpoint 1, line 5", "(velmor) x n 4\n1000:0", "  01 00 00 00", "....",
          "(velmor) disassemble\n; line 5:3: total += n\n=> 1000:"}},
        {"hgr;\nFIN\n",
         "continue\nscreen\n",
         {"(velmor) screen\nthe screen is in mode 13h, 320 x 200 graphics: it has no text"}},
        // Deep in a long statement, the instructions shown are those around CS:IP.
        {kLoop,
         "break 7\ncontinue\nstepi 20\ndisassemble\nlist 9\n",
         {"(velmor) disassemble\n; line 7:1: print stu total, EoL\n   1000:", "\n=> 1000:",
          "(velmor) list 9\nerror: the source has 8 lines"}},
    };
    for (const Case &c : cases) {
        ToolRun r = debug(c.source, c.commands);
        expect_in_order(r.out, c.said);
    }
}

TEST(Debugger, WithoutAMapEverythingIsInAddresses) {
    // The empty options leave out --map. Steps and breakpoints by address still work: the first
    // instruction at 0100 jumps to 011E, where stepi stops, and step falls back to single
    // instructions.
    ToolRun r = debug(kLoop, "stepi\nstep\nprint n\nbreak *0100\nregisters\nquit\n", "");
    // The instruction stepped to is shown once, as its place.
    expect_in_order(r.out, {"no map: addresses only",
                            "(velmor) stepi\n1000:011E  B8 0E 00            mov ax, Eh\n(velmor) "
                            "step\n",
                            "no map: stepping by instruction",
                            "error: no map: variables are known by name only with --map",
                            "breakpoint 1 at 1000:0100", "AX=", "CS=1000"});
    EXPECT_EQ(r.status, 130); // quit before the program ended
}

// A source line is shown with its control characters written \xNN, in the debugger's lines and
// in the trace, so that a source cannot send the terminal escape sequences.
TEST(Debugger, SourceLinesAreShownWithoutControlCharacters) {
    // The text holds ESC, BEL, the control character 9B both as a lone byte and as its UTF-8 pair
    // C2 9B, then a printable accented letter (C3 A9) and a tab.
    const std::string source = "print \"\x1b]0;x\x07\x9b\xc2\x9b\xc3\xa9\t\", EoL\nFIN\n";
    // The letter and the tab come through unchanged, while both forms of 9B are written out.
    // Escaping by byte value alone would spoil the letter; decoding UTF-8 alone would miss the
    // lone byte.
    const std::string shown = "print \"\\x1B]0;x\\x07\\x9B\\xC2\\x9B\xc3\xa9\t\", EoL";
    ToolRun debugged = debug(source, "list 1\nstep\n");
    expect_in_order(debugged.out, {"(velmor) list 1\n", shown, "(velmor) step\n", shown});
    ToolRun traced = run_tool(source, "--map p.map --trace video");
    // The same form is used for the character in the trace: AX = 0E1B is the teletype service 0E
    // with ESC, 1B, in its low half.
    expect_in_order(traced.err, {"teletype \"\\x1B\" -> AX=0E1B CF=0  ; line 1:1: " + shown});
    // Both streams of both runs are searched for the raw bytes, the program's own printed text
    // included.
    for (const std::string &text : {debugged.out, debugged.err, traced.out, traced.err})
        EXPECT_EQ(text.find_first_of("\x1b\x07\x9b"), std::string::npos) << text;
}

TEST(Trace, ServicesNameTheirStatement) {
    // The trace goes to standard error, so standard output must still be exactly what the program
    // prints. The character "1" is 31 in hexadecimal, hence AL=31 and AX=0E31.
    ToolRun r = run_tool(kLoop, "--map p.map --trace video,dos");
    EXPECT_EQ(r.out, "15\n");
    expect_in_order(r.err, {"int 10 AH=0E AL=31 teletype \"1\" -> AX=0E31 CF=0  ; line 7:1: print",
                            "int 21 AH=4C AL=00 exit code 0 -> run ended"});
}

TEST(Trace, FilesAndKeysOfTheExamples) {
    struct Case {
        const char *example, *options, *first, *second;
    } cases[] = {
        {"copy", "--trace files",
         "int 21 AH=3D AL=00 open \"WORDS.TXT\" -> AX=0005 CF=0  ; line 8:1:",
         "int 21 AH=3F AL=01 read handle 5, 1 bytes -> AX=0001 CF=0  ; line 11:5: in file(from) "
         "c;"},
        {"keys", "--keys wq --trace keys",
         "int 16 AH=00 AL=00 read key -> AX=1177 CF=0  ; line 12:5:",
         "int 16 AH=00 AL=00 read key -> AX=1071 CF=0"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The file has to be there before the run, under the upper-case name that the program
        // opens, so the directory is made here and handed to run_tool.
        dir.write("WORDS.TXT", read_file(std::string(VELMOR_SOURCE_DIR) + "/examples/words.txt"));
        std::string source =
            read_file(std::string(VELMOR_SOURCE_DIR) + "/examples/" + c.example + ".vlm");
        ToolRun r = run_tool(source, std::string("--map p.map ") + c.options, "", &dir);
        expect_in_order(r.err, {c.first, c.second});
    }
}

TEST(Trace, InstructionsAreBoundedAndGoToTheirFile) {
    TempDir dir;
    // No --map is given: a trace of the processor needs none. The directory is the test's own so
    // that t.txt can be read after run_tool returns.
    ToolRun r = run_tool(kLoop, "--trace cpu --trace-limit 2000 --trace-file t.txt", "", &dir);
    EXPECT_EQ(r.status, 0);
    std::string trace = dir.read("t.txt");
    expect_in_order(trace,
                    {"1000:0100  E9 ", "jmp ", "AX=0000",
                     "velmor-run: trace limit of 2000 bytes reached; the rest is dropped\n"});
    // The notice is written on top of the limit: 2000 bytes and its 67 characters make 2067 at
    // most, which 2100 leaves room for.
    EXPECT_LT(trace.size(), 2100u);
}

TEST(Trace, BadOptionsAndMapsAreRefused) {
    // The number must be plain digits: a sign or a leading space is refused, even where the value
    // would be in range. Two rows pass files that exist but aren't maps: p.vlm, the source, fails
    // on its first line, and commands, written by the loop below, on its third.
    struct Case {
        const char *options, *message;
    } cases[] = {
        {"--trace cpus", "velmor-run: --trace takes a comma list of int, dos, video, keys, files, "
                         "cpu (or all), not 'cpus'\n"},
        {"--trace-file t", "velmor-run: --trace-file and --trace-limit go with --trace\n"},
        {"--trace cpu --trace-limit -1", "velmor-run: --trace-limit needs a whole number of bytes "
                                         "from 0 to 1e12 (0 = none)\n"},
        {"--trace cpu --trace-limit +5", "velmor-run: --trace-limit needs a whole number of bytes "
                                         "from 0 to 1e12 (0 = none)\n"},
        {"--trace cpu --trace-limit ' 5'", "velmor-run: --trace-limit needs a whole number of "
                                           "bytes from 0 to 1e12 (0 = none)\n"},
        {"--map missing.map", "velmor-run: cannot read missing.map: No such file or directory\n"},
        {"--map p.vlm", "velmor-run: p.vlm: line 1: not a velmor map (its first line must be "
                        "\"velmor map 1\")\n"},
        {"--map commands", "velmor-run: commands: line 3: statement needs ADDRESS SIZE LINE "
                           "COLUMN\n"},
    };
    for (const Case &c : cases) {
        // The third argument isn't a list of debugger commands here: run_tool writes it to the
        // file commands, which the last row names as its map.
        ToolRun r = run_tool(kLoop, c.options, "velmor map 1\nimage 0100 10\nstatement 01 1 1 1\n");
        EXPECT_EQ(r.status, 121) << c.options;
        // The whole of standard error is compared, so a refused option must give its one message
        // and nothing more.
        EXPECT_EQ(r.err, c.message) << c.options;
    }
}

TEST(Debugger, TheSessionOfTheDebuggingChapterIsWhatItPrints) {
    std::string doc = read_file(std::string(VELMOR_SOURCE_DIR) + "/docs/debugging.md");
    // The first heading beginning with "## A session" is taken. The one on going backwards begins
    // the same way, so it must stay after this section in the chapter. The session is the first
    // block there whose fence has no language name.
    size_t start = doc.find("```\n", doc.find("## A session"));
    ASSERT_NE(start, std::string::npos);
    start += 4;
    std::string session = doc.substr(start, doc.find("```\n", start) - start);
    std::string commands;
    // The commands are picked out of the printed session itself: the rest of each line after the
    // nine characters of a prompt. The chapter is thus both the input and the expected output, and
    // the two can't drift apart.
    for (size_t at = 0; (at = session.find("(velmor) ", at)) != std::string::npos;) {
        size_t end = session.find('\n', at);
        commands += session.substr(at + 9, end - at - 9) + "\n";
        at = end;
    }
    std::string source = read_file(std::string(VELMOR_SOURCE_DIR) + "/examples/routines.vlm");
    TempDir dir;
    // Compiled without the permissive option, so the example must pass the compiler's ordinary
    // checks.
    Compilation c = compile_source(source);
    ASSERT_TRUE(c.ok);
    dir.write("routines.vlm", source);
    dir.write("routines.com", std::string(c.image.begin(), c.image.end()));
    dir.write("routines.map", map_text(c, source, "routines.vlm"));
    dir.write("session.txt", commands);
    std::string out;
    // run_tool isn't used, as it names its files p.*; here they carry the names routines.*, with
    // the map made for routines.vlm.
    int status = shell("cd " + quoted(dir.path.string()) + " && " + VELMOR_RUN_BIN +
                           " --debug-commands session.txt --map routines.map routines.com",
                       &out);
    EXPECT_EQ(status, 0);
    // The comparison is exact: any change to the debugger's wording, or to the addresses of the
    // example, calls for the chapter to be brought up to date.
    EXPECT_EQ(out, session);
}

// The session that goes backwards: its program and its output stand in the chapter.
TEST(Debugger, TheSessionGoingBackwardsIsWhatItPrints) {
    std::string doc = read_file(std::string(VELMOR_SOURCE_DIR) + "/docs/debugging.md");
    size_t at = doc.find("## A session going backwards");
    ASSERT_NE(at, std::string::npos);
    // 10 is the length of the opening fence with the word velmor and its newline; the program text
    // runs from there to the closing fence.
    size_t source_at = doc.find("```velmor\n", at) + 10;
    std::string source = doc.substr(source_at, doc.find("```\n", source_at) - source_at);
    // The inner find lands on the fence that closes the program. The search goes on 4 characters
    // later, past it, to the next plain fence, which opens the session. A plain block put between
    // the two would be taken for the session.
    size_t start = doc.find("```\n", doc.find("```\n", source_at) + 4) + 4;
    std::string session = doc.substr(start, doc.find("```\n", start) - start);
    std::string commands;
    // As in the test before, the prompts in the printed session supply the commands.
    for (size_t i = 0; (i = session.find("(velmor) ", i)) != std::string::npos;) {
        size_t end = session.find('\n', i);
        commands += session.substr(i + 9, end - i - 9) + "\n";
        i = end;
    }
    TempDir dir;
    Compilation c = compile_source(source);
    ASSERT_TRUE(c.ok);
    dir.write("score.vlm", source);
    dir.write("score.com", std::string(c.image.begin(), c.image.end()));
    dir.write("score.map", map_text(c, source, "score.vlm"));
    dir.write("backwards.txt", commands);
    std::string out;
    int status = shell("cd " + quoted(dir.path.string()) + " && " + VELMOR_RUN_BIN +
                           " --debug-commands backwards.txt --map score.map score.com",
                       &out);
    EXPECT_EQ(status, 0);
    // Addresses and instruction points shown in the session are compared as well, so a change in
    // the code generated for its program shows up here.
    EXPECT_EQ(out, session);
}

} // namespace
