#include "dialect/dialect.h"
#include "driver/driver.h"
#include "emit/emit.h"
#include "expr/expr.h"
#include "runtime/runtime.h"
#include "scanner/scanner.h"
#include "stmt/stmt.h"
#include "symbols/symbols.h"

uint8_t *sbuffer;
uint8_t *eofflag;
uint8_t *pencolor;

namespace {

void put_word(std::vector<uint8_t> &out, int value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void reset_compiler(std::string_view source) {
    emit_reset();
    scanner_open(source);
    lino = 0;
    diagnostics.clear();
    compile_failed = false;
    module = 0;
    symbols_reset();
    expr_reset();
    stmt_reset();
    control_reset();
    routines_reset();
    selfmod_reset();
    io_reset();
    screen_reset();
    runtime_reset();
    dialect_reset();
}

} // namespace

Compilation compile_source(std::string_view source) {
    reset_compiler(source);
    sbuffer = stalloc(16);
    eofflag = stalloc(2);
    pencolor = stalloc(2);
    scan();
    int compiled = velmor();
    if (compiled && !compile_failed) stmt_finish();
    Compilation result;
    result.ok = compiled && !compile_failed;
    if (result.ok) {
        int data_length = static_cast<int>(dp - d);
        int code_length = static_cast<int>(m - s);
        int displacement = data_length + 3;
        result.image.push_back(0xE9);
        put_word(result.image, displacement);
        result.image.push_back(0x90);
        put_word(result.image, displacement + code_length + 0x103);
        result.image.insert(result.image.end(), d, dp);
        result.image.insert(result.image.end(), s, m);
    }
    result.diagnostics = std::move(diagnostics);
    diagnostics.clear();
    return result;
}
