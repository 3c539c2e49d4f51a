/*
 * Runs the compiler over one source text and gathers what came of it in a Compilation: the image,
 * the reports, and on request a map of which source part each image byte came from. The scanner,
 * parser and code areas share global state, so compile_source resets it first, and one compilation
 * must end before another begins. The description is read from those globals after the program is
 * finished, and the reports are moved out of them last.
 */
#include "driver/driver.h"
#include "driver/records.h"

#include <algorithm>

#include "gen/areas.h"
#include "gen/layout.h"
#include "gen/runtime.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

// Clears what an earlier compilation left; a stale compile_failed, for one, would refuse the next
// program. The source is only viewed, so its text must outlive the compilation.
void reset_compiler(std::string_view source, const CompileOptions &options) {
    areas_reset();
    owners_kept = options.describe;
    scanner_open(source);
    lino = 0;
    diagnostics.clear();
    diagnostic_places.clear();
    current_statement = 0;
    compile_failed = false;
    symbols_reset();
    runtime_reset();
    parser_reset();
}

// Runs of one owner, over a stretch of an area as it lies in the image.
void add_parts(std::vector<ImagePart> &parts, int address, std::size_t length,
               int (*owner_of)(std::size_t)) {
    // Owners 1, 1, 2 from address 100 give a part of size 2 at 100 and one of size 1 at 102.
    // owner_of takes an index into the area, not an address. Because parts may already hold runs,
    // the first byte can also extend the last run of an earlier call.
    for (std::size_t i = 0; i < length; i++) {
        int owner = owner_of(i);
        if (!parts.empty() && parts.back().owner == owner &&
            parts.back().address + parts.back().size == address + static_cast<int>(i))
            parts.back().size++;
        else
            parts.push_back({address + static_cast<int>(i), 1, owner});
    }
}

// add_parts stores the owner numbers of the areas in ImagePart unchanged, so the two constants
// have to agree.
static_assert(ImagePart::data == DATA_OWNER);

// A routine or table begins a part of its own, even where the bytes before it have the
// same origin (data before a table, the enclosing statement's code before a routine).
void split_at_named_starts(Compilation &result) {
    std::vector<int> starts;
    for (const runtime_part &part : runtime_parts) starts.push_back(caddr(part.start));
    for (const routine_seen &r : routines_seen) starts.push_back(caddr(r.start));
    // Each cut moves the part's address forward, so a lower start met after a higher one would be
    // missed.
    std::sort(starts.begin(), starts.end());
    std::vector<ImagePart> split;
    for (ImagePart part : result.parts) {
        for (int start : starts) {
            // Strict on both sides, so no empty part arises and a repeated start cuts once. A part
            // at 100 of size 10 with starts 104, 104, 107 becomes 100 to 103, 104 to 106 and 107
            // to 109.
            if (start > part.address && start < part.address + part.size) {
                split.push_back({part.address, start - part.address, part.owner});
                part.size -= start - part.address;
                part.address = start;
            }
        }
        split.push_back(part);
    }
    result.parts = std::move(split);
}

// Expects finished areas: the code lies right after the data in the image, so its addresses depend
// on the final data length.
void describe(Compilation &result) {
    auto data_length = static_cast<std::size_t>(data_cursor - data_area);
    auto code_length = static_cast<std::size_t>(code_cursor - code_area);
    result.parts.push_back({LOAD_ORIGIN, HEADER_SIZE, ImagePart::header});
    add_parts(result.parts, DATA_ORIGIN, data_length, data_byte_owner);
    add_parts(result.parts, DATA_ORIGIN + static_cast<int>(data_length), code_length,
              code_byte_owner);
    result.statement_starts = statement_starts;
    split_at_named_starts(result);
    for (const runtime_part &part : runtime_parts) {
        result.runtime_names.push_back(part.name);
        result.names.push_back(
            {PlacedName::runtime, part.name, caddr(part.start), static_cast<int>(part.size), 0, 0});
    }
    for (const routine_seen &r : routines_seen)
        result.names.push_back({PlacedName::routine, r.name, caddr(r.start),
                                static_cast<int>(r.size), 0, r.source_offset});
    // Oldest first, as the source defines them.
    std::vector<const symbol_record *> records;
    for (const symbol_record *r = symbol_list; r; r = r->next) records.push_back(r);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const symbol_record &r = **it;
        std::string_view lexeme = r.lexeme();
        if (lexeme.empty()) continue; // forgotten
        // A numeric label, kept as a symbol: "lino_120" is listed as "120" at its place in the
        // code, not at a cell. This comes before the hidden test, so hidden labels are listed too.
        if (r.label >= 0 && lexeme.starts_with("lino_")) {
            result.names.push_back({PlacedName::label, std::string(lexeme.substr(5)),
                                    anchor_offset(r.label), 0, 0, 0});
            continue;
        }
        if (r.hidden) continue;
        result.names.push_back({r.constant ? PlacedName::constant : PlacedName::variable,
                                std::string(lexeme), caddr(r.cell), r.size, r.value, 0});
    }
}

} // namespace

// The image and its description are filled in only when ok is true; the reports are returned
// either way.
Compilation compile_source(std::string_view source, CompileOptions options) {
    reset_compiler(source, options);
    allocate_program_cells();
    // Reads the first token, as the parser works from a current one.
    scan();
    int compiled = program();
    if (compiled && !compile_failed) stmt_finish();
    Compilation result;
    // permissive lets a program with reports through, but not one with compile_failed set. The
    // flag is tested again here so that a failure during stmt_finish counts as well.
    result.ok = compiled && !compile_failed && (options.permissive || diagnostic_places.empty());
    if (result.ok) {
        result.image = program_image();
        if (options.describe) describe(result);
    }
    // Runs parallel to diagnostic_places: the same index means the same report.
    std::vector<std::size_t> token_sizes;
    for (const diagnostic_place &place : diagnostic_places) {
        result.diagnostic_offsets.push_back(place.offset);
        result.diagnostic_places.push_back(
            {place.offset, place.length, place.statement, place.report});
        token_sizes.push_back(place.token_size);
    }
    if (!diagnostic_places.empty()) {
        result.records = make_records(diagnostics, result.diagnostic_places, source,
                                      options.file_name, token_sizes);
        add_hints(result.records, source);
    }
    // Moved only now, because make_records above still reads the text. The clear calls leave the
    // globals empty whatever the move left behind.
    result.diagnostics = std::move(diagnostics);
    diagnostics.clear();
    diagnostic_places.clear();
    return result;
}
