// Variable references: the code leaves the address of the selected place on the stack.
#include <cstring>

#include "emit/emit.h"
#include "expr/expr.h"
#include "scanner/scanner.h"
#include "symbols/symbols.h"

// reference: name { selector }
// A name is created only where the caller allows it; the end of input is never a name.
symbol_record *name(int create) {
    if (token[0] == 0 || (!sym_exists(token) && !create)) {
        diagnose("Expected identifier");
        return nullptr;
    }
    int constant = 0, value = 0;
    symbol_record *record = nullptr;
    int cell = caddr(sym_addr(token, constant, value, record));
    scan();
    g_mov_bx(cell);
    g_push_bx();
    dereference();
    return record;
}

// member: number | constant-name
int member() {
    if (token[0] >= '0' && token[0] <= '9') {
        int v = digits_value(token);
        scan();
        return v;
    }
    if (!sym_exists(token)) {
        diagnose("Unrecognized member");
        return 0;
    }
    int constant = 0, value = 0;
    sym_addr(token, constant, value, whatever);
    scan();
    if (constant) return value;
    diagnose("Unrecognized member");
    return 0;
}

// selector: "." member | "[" addexpr "]" | "^"
void dereference() {
    for (;;) {
        if (token_is(".")) {
            scan();
            int offset = member();
            g_pop_bx();
            g_add_bx(offset);
            g_push_bx();
        } else if (token_is("[")) {
            scan();
            addexpr();
            // Without the "]" the index is still added, so that the reference stays one word.
            if (token_is("]"))
                scan();
            else
                diagnose("Missing ]");
            g_pop_ax();
            g_pop_bx();
            g_add_bx_ax();
            g_push_bx();
        } else if (token_is("^")) {
            scan();
            g_pop_bx();
            g_mov_ax_BX();
            g_push_ax();
        } else {
            return;
        }
    }
}
