// Control flow: "go", the two "for" loops, "while", "if" and "hedge", and the jumps to
// line labels, which are resolved when the whole program is known.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

// A "go to" a line number: the anchor of its jmp placeholder and the label's record. A
// code position has no run-time offset until the data area is complete, and the label may
// still be ahead or be moved into the data area with a routine, so the displacement is
// written at the end.
struct Goto {
    int jump;
    symbol_record *label;
    int number;
};
std::vector<Goto> gotos;

// Whether the 3 bytes of a jmp at p lie in code that is still there.
bool jump_intact(const uint8_t *p) {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    auto within = [at](const uint8_t *base, const uint8_t *end) {
        auto b = reinterpret_cast<std::uintptr_t>(base), e = reinterpret_cast<std::uintptr_t>(end);
        return at >= b && at + 3 <= e;
    };
    return within(code_area, code_cursor) || within(data_area, data_cursor);
}

} // namespace

void control_reset() { gotos.clear(); }

std::vector<int> line_labels_at(const uint8_t *position) {
    std::vector<int> found;
    for (symbol_record *r = symbol_list; r; r = r->next)
        if (r->label >= 0 && anchor_pointer(r->label) == position) found.push_back(r->label);
    return found;
}

// Writes the displacement of every "go to" a line number. A label that was never defined
// fails the compilation: the jump would land anywhere.
void stmt_finish() {
    std::set<int> reported;
    for (const Goto &g : gotos) {
        if (g.label->label < 0) {
            if (reported.insert(g.number).second)
                fail("Undefined line label " + std::to_string(g.number));
            continue;
        }
        uint8_t *p = anchor_pointer(g.jump);
        if (!jump_intact(p)) {
            fail("Internal error: lost the jump to line label " + std::to_string(g.number));
            continue;
        }
        set_jump_displacement(p, anchor_offset(g.label->label) - (anchor_offset(g.jump) + 3));
    }
}

// go: "go" ( "to" ( number | name ) | "back" | "check" name )
// Returns false when the "go" is dropped and the current token starts the statement.
bool stmt_go() {
    scan();
    if (accept("to")) {
        if (token_is_number()) {
            int number = token_digits_value(); // as a line label reads it
            lino = number;
            symbol_record *label = line_number(number);
            int jump = anchor_new(code_cursor);
            jump_forward(); // its displacement is written at the end, by stmt_finish
            gotos.push_back({jump, label, number});
            scan();
            return true;
        }
        if (sym_find_token()) {
            reference(0);
            g_pop_bx();
            g_push_BX();
            g_pop_bx();
            g_jmp_bx();
            return true;
        }
        error("Need to go to number or name");
        return false;
    }
    if (accept("back")) {
        // A jump to a label right here must find the ret, not a call turned into a jump.
        if (!line_labels_at(code_cursor).empty()) place_label_point();
        g_ret();
        return true;
    }
    if (accept("check")) {
        // Without a record nothing was pushed, so there is no address to drop.
        if (symbol_record *target = reference(0)) {
            g_pop_ax();
            watcher_call(target);
        }
        return true;
    }
    return false;
}

// for: "for" name "=" expr ( "to" expr | "link" member ) block
void stmt_for() {
    place_label_point();
    scan();
    symbol_record *var = reference(0);
    // An unknown name pushed no address; whatever token it left, the loop has no variable.
    if (!var) {
        error("Screwed-up 'for' syntax");
        return;
    }
    g_pop_bx();
    if (!expect("=", "Screwed-up 'for' syntax")) return;
    boolexpr();
    int cell = caddr(var->cell);
    g_pop_ax();
    g_mov_bx(cell);
    g_mov_BX_ax();
    watcher_call(var);

    if (accept("to")) {
        boolexpr(); // the limit stays pushed while the loop runs
        code_mark top = mark();
        block();
        g_pop_ax();
        g_push_ax();
        g_mov_bx_I(cell);
        g_inc_bx();
        g_mov_I_bx(cell);
        if (var->should_routine) {
            g_push_ax();
            g_push_bx();
            watcher_call(var);
            g_pop_bx();
            g_pop_ax();
        }
        g_cmp_bx_ax();
        jump_back_unless(g_jg, top);
        g_pop_ax();
        return;
    }
    if (accept("link")) {
        int offset = member();
        code_mark top = mark();
        block();
        g_mov_bx_I(cell);
        g_add_bx(offset);
        g_mov_ax_BX();
        g_mov_I_ax(cell);
        if (var->should_routine) {
            g_push_ax();
            watcher_call(var);
            g_pop_ax();
        }
        g_or_ax_ax();
        jump_back_unless(g_jz, top); // the next link is not null
        return;
    }
    error("Expected 'to' or 'link'");
    error("Screwed-up 'for' syntax");
}

// while: "while" expr block
void stmt_while() {
    code_mark top = mark();
    scan();
    boolexpr();
    g_pop_ax();
    jump_hole exit = jump_if_false();
    block();
    jump_back(top);
    land(exit);
}

// if: "if" expr [ "then" ] block [ "else" block ]
void stmt_if() {
    scan();
    boolexpr();
    accept("then");
    g_pop_ax();
    jump_hole skip = jump_if_false();
    block();
    if (token_is("else")) {
        jump_hole over = jump_forward();
        land(skip);
        scan();
        block();
        land(over);
        return;
    }
    land(skip);
}

// hedge: "hedge" name block
void stmt_hedge() {
    scan();
    // Without a variable there is nothing to save or restore: the body runs as it stands.
    if (token_is("(")) {
        error("This isn't supported yet");
        while (token[0] && !token_is(")")) scan();
        accept(")");
        block();
        return;
    }
    symbol_record *var = reference(0);
    if (!var) {
        block();
        return;
    }
    g_pop_bx();
    g_push_BX(); // the saved value stays pushed while the body runs
    block();
    g_mov_bx(caddr(var->cell));
    g_pop_ax();
    g_mov_BX_ax();
    watcher_call(var);
}
