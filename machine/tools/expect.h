// What a run of a program must show, as a file of facts (NAME.expect beside NAME.vlm), and the
// differences between it and a run. One fact a line:
//
//   # a comment                 ignored, like empty lines
//   x = 5                       the word in variable x after the run (-1 stands for 65535)
//   prints "25 6\n"             everything the program writes to the console, as a C string
//                               with \n, \t, \r, \", \\ and \xNN; without the line it prints
//                               nothing
//   keys "ab\r"                 keys typed before the run, in the machine's escape syntax
//   arguments "IN.TXT OUT.TXT"  the command tail, as typed after the program's name
//   given NOTES.TXT "abc\n"     a file in the program's directory before the run
//   file SHOUT.TXT "ABC\n"      a file the program leaves there, with all its bytes
#pragma once

#include "common/program_map.h"
#include "machine/core/machine.h"

#include <string>
#include <utility>
#include <vector>

namespace vm {

struct Expectation {
    std::vector<std::pair<std::string, int>> vars;
    std::string prints;
    std::string keys;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> given, files; // name and bytes
};

// Reads the text of an expectation file. Every line it cannot read adds "line N: what is
// wrong" to errors; the facts of the other lines are kept.
Expectation parse_expectation(const std::string &text, std::vector<std::string> &errors);

// The bytes as a C string of the file's syntax, without its quotes.
std::string c_escaped(const std::string &bytes);

// The lines of `expected` and `actual` (split at line ends, each written as c_escaped) as a
// unified diff without line numbers: " " for a line in both, "-" for one only expected, "+"
// for one only there. Empty when the two are equal.
std::string line_diff(const std::string &expected, const std::string &actual);

// What of `e` a finished run did not show: a machine stop other than the program's exit, the
// console output (as a line_diff), each variable (read through the map) and each file left in
// `dir`. Empty when the run is as expected. A variable needs a map that names it.
std::string differences(const Expectation &e, const Machine &machine, const RunResult &result,
                        const std::string &dir, const ProgramMap *map);

} // namespace vm
