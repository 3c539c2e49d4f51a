#include "driver/driver.h"

#include "gen/areas.h"
#include "gen/layout.h"
#include "gen/runtime.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

void reset_compiler(std::string_view source) {
    areas_reset();
    scanner_open(source);
    lino = 0;
    diagnostics.clear();
    diagnostic_offsets.clear();
    compile_failed = false;
    symbols_reset();
    runtime_reset();
    parser_reset();
}

} // namespace

Compilation compile_source(std::string_view source) {
    reset_compiler(source);
    allocate_program_cells();
    scan();
    int compiled = program();
    if (compiled && !compile_failed) stmt_finish();
    Compilation result;
    result.ok = compiled && !compile_failed;
    if (result.ok) result.image = program_image();
    result.diagnostics = std::move(diagnostics);
    result.diagnostic_offsets = std::move(diagnostic_offsets);
    diagnostics.clear();
    diagnostic_offsets.clear();
    return result;
}
