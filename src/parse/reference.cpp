// Variable references: the code leaves the address of the selected place on the stack.
#include <cstring>
#include <string>

#include "gen/emit.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

int serial; // number of the next hidden name

} // namespace

void reference_reset() { serial = 0; }

symbol_record *variable_record(std::string_view name) {
    if (symbol_record *r = sym_find(name)) return r;
    return sym_define(name, stalloc(2));
}

// "sym_%d": hidden names can never be written in a source (no underscore in words).
symbol_record *unnamed() {
    symbol_record *r = variable_record("sym_" + std::to_string(serial++));
    r->hidden = true;
    return r;
}

symbol_record *line_number(int number) {
    symbol_record *r = variable_record("lino_" + std::to_string(number));
    r->hidden = true;
    return r;
}

// reference: name { selector }
// A name is created only where the caller allows it; the end of input is never a name.
symbol_record *reference(int create) {
    symbol_record *record = token[0] ? sym_find_token() : nullptr;
    if (!record && (token[0] == 0 || !create)) {
        diagnose("Expected identifier");
        return nullptr;
    }
    if (!record) record = sym_define_token(stalloc(2));
    return named_reference(record);
}

void name_address(const symbol_record *record) {
    int cell = caddr(record->cell);
    scan();
    g_mov_bx(cell);
}

symbol_record *named_reference(symbol_record *record) {
    name_address(record);
    g_push_bx();
    selectors();
    return record;
}

// member: number | constant-name
int member() {
    if (token_is_number()) {
        int v = token_digits_value();
        scan();
        return v;
    }
    symbol_record *record = sym_find_token();
    if (!record) {
        diagnose("Unrecognized member");
        return 0;
    }
    scan();
    if (record->constant) return record->value;
    diagnose("Unrecognized member");
    return 0;
}

// selector: "." member | "[" addexpr "]" | "^"
void selectors() {
    for (;;) {
        if (accept(".")) {
            int offset = member();
            g_pop_bx();
            g_add_bx(offset);
            g_push_bx();
        } else if (accept("[")) {
            addexpr();
            // Without the "]" the index is still added, so that the reference stays one word.
            require("]");
            g_pop_ax();
            g_pop_bx();
            g_add_bx_ax();
            g_push_bx();
        } else if (accept("^")) {
            g_pop_bx();
            g_mov_ax_BX();
            g_push_ax();
        } else {
            return;
        }
    }
}
