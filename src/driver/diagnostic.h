// One diagnostic as tools read it: where it is in the source, what it says, and the hints that
// say what to change. Compilation::records holds one per report in Compilation::diagnostics, in
// the same order; they are made only when the compilation reported something.
//
// Places: `line` and `column` count from 1, the column in bytes from the start of the line
// (a tab is one byte); `end_column` is the column just after the place, on the same line (a
// token that runs across a line end is cut at its line's end), so that end_column - column is
// at least 1. `offset` and `length` are the same place in bytes of the whole source. A report
// at the end of a source that ends with a line end stands at the end of its last line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SourcePlace {
    int line = 0, column = 0, end_column = 0;
    std::size_t offset = 0, length = 0;
};

struct DiagnosticHint {
    // help: what to change; note: a fact that explains the report.
    enum class Kind { help, note };
    Kind kind;
    std::string message; // one sentence, no final full stop; names are quoted with `...`
    SourcePlace place;   // where the hint points: the report's own token, or another place
};

struct Diagnostic {
    enum class Severity { error };
    Severity severity = Severity::error; // every report of the compiler is an error
    std::string file;                    // CompileOptions::file_name
    SourcePlace place;                   // the token the report names
    std::string message;                 // as the report has it, without its final full stop
    std::string token;  // the token's text as the report has it (a string keeps its opening ")
    int label_line = 0; // the report's "line": the last numeric line label, not a source line
    int statement = 0;  // the statement it is about (counted from 1), 0 for none
    // It follows from an earlier report (the same token, or a later report of the same
    // statement): one mistake, reported again. The forms that point leave such reports out.
    bool follows = false;
    std::vector<DiagnosticHint> hints; // only the sure ones; often none
    std::string report;                // the line as the compiler prints it, with its line end
};

const char *hint_kind_name(DiagnosticHint::Kind kind);    // "help", "note"
const char *severity_name(Diagnostic::Severity severity); // "error"
