// The whole compilation, in memory: one source text in, one program image out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/diagnostic.h"

// A run of image bytes with one origin.
struct ImagePart {
    int address; // run-time offset of its first byte
    int size;
    // A statement's number (counted from 1 in source order), 0 for the program's own code,
    // a negative number -n for run-time part n (Compilation::runtime_names[n - 1]), or one of:
    static constexpr int header = -1000001, data = -1000000;
    int owner;
};

// A name of the program and where it lives.
struct PlacedName {
    enum Kind { variable, constant, label, routine, runtime } kind;
    std::string name;
    int address;
    int size;                  // bytes (a constant's cell is 2 bytes)
    int value = 0;             // a constant's value
    std::size_t source_offset; // a routine's "{" or "should"; else not used
};

struct Compilation {
    // An image was produced: the program compiled without an error, or, when permissive, at
    // least got to its end.
    bool ok = false;
    std::vector<uint8_t> image; // header, data area, code area
    std::string diagnostics;    // every line the compilation reported
    // Per report in diagnostics: the source offset of the token it names (see token_offset()).
    std::vector<std::size_t> diagnostic_offsets;
    // Per report in diagnostics: where its token is, and the number of the statement it is about
    // (0 when it is about none), so that the mistakes one statement makes can be told apart;
    // where the report starts in diagnostics (a token that holds a line end makes it longer
    // than a line).
    struct Place {
        std::size_t offset, length;
        int statement;
        std::size_t report;
    };
    std::vector<Place> diagnostic_places;
    // Per report in diagnostics, in order: the report as tools read it, with its hints
    // (driver/diagnostic.h). Empty when nothing was reported.
    std::vector<Diagnostic> records;
    // Where the image came from (filled when ok and described): its bytes in order, by origin;
    // where each statement starts in the source (statement n at statement_starts[n - 1]); the
    // names.
    std::vector<ImagePart> parts;
    std::vector<std::size_t> statement_starts;
    std::vector<std::string> runtime_names;
    std::vector<PlacedName> names;
};

// What a compilation fills in beyond the image and the diagnostics.
struct CompileOptions {
    // Where the image came from (parts, statement_starts, runtime_names, names), which only
    // the listing and the map need; describing takes a third of a described compilation's time.
    bool describe = true;
    // Errors do not stop the image: a program that reaches its end is written whatever was
    // reported on the way, as the compiler's first versions did. Failures that leave no
    // program (no "FIN", a full area) still produce none.
    bool permissive = false;
    // The source's name in the diagnostic records.
    const char *file_name = "";
};

// Compiles one source text with fresh compiler state.
Compilation compile_source(std::string_view source, CompileOptions options = {});

// The diagnostics, each followed by FILE:LINE:COLUMN:, the source line and a caret under its
// token, then its hints; of the reports one statement makes, only the first (the rest follow
// from it). The controls a terminal would act on are shown as \xHH.
std::string diagnostics_with_context(const Compilation &compiled, std::string_view source,
                                     const std::string &file_name);
// The same reports for an editor's error parser, one line each, each hint on a line of its own:
// FILE:LINE:COLUMN: error: MESSAGE, then FILE:LINE:COLUMN: help: ... (or note:).
std::string diagnostics_short(const Compilation &compiled, const std::string &file_name);
// The same reports as JSON, one object a line: file, line, column, end_column, offset, length,
// severity, message, token, label_line, and hints (each with kind, message and its own place).
// In the library velmor_json_diagnostics.
std::string diagnostics_json(const Compilation &compiled, const std::string &file_name);

// The listing: every part of the image with its address, bytes and instructions, under the
// source line of the statement it belongs to.
std::string listing_text(const Compilation &compiled, std::string_view source);
// The map: every statement, variable, constant, line label and routine with its address and
// size, one per line (docs/listing.md describes the format).
std::string map_text(const Compilation &compiled, std::string_view source,
                     const std::string &source_name);
