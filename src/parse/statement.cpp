// The statement dispatch, line labels, assignments and declarations, user stacks.
#include <array>
#include <cstring>
#include <string>

#include "gen/areas.h"
#include "gen/emit.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

// Drops the word on top of the run-time stack.
void drop() { g_pop_ax(); }

} // namespace

// assignment-statement: ( "*" reference | reference [ "TYPE" "=" reference ] )
//     ( "*" number | selectors ) [ "STRONG" "=" reference ] [ "BYTE" ]
//     ( "=" | "+=" | "-=" ) boolexpr
// Only what was pushed is popped: a target or source that was not found pushed nothing.
void assignment_statement() {
    symbol_record *target;
    bool created = token_is("*");
    if (created) {
        scan();
        target = reference(1);
    } else {
        target = reference(0);
        if (accept("TYPE")) {
            if (accept("=")) {
                symbol_record *source = reference(0);
                if (source) drop();
                if (target && source) target->type_tag = source->value;
                if (target) drop();
                return;
            }
        }
    }
    if (accept("*")) {
        if (!token_is_number()) {
            diagnose("Need literal integer for array dimension");
        } else {
            // Any dimension beyond the data area fails alike, without asking for its bytes.
            long size = digits_bounded(token, static_cast<long>(AREA_SIZE) + 3);
            if (size < 2)
                diagnose("Array dimension must be at least 2");
            else if (uint8_t *rest = stalloc(size - 2); target && rest == target->cell + 2)
                target->size = static_cast<int>(size); // the array's bytes follow its cell
            scan();
        }
    } else if (target && selector_follows()) {
        selectors();
    }
    if (accept("STRONG")) {
        if (accept("=")) {
            symbol_record *source = reference(0);
            if (target && source && target->type_tag == source->type_tag) {
                g_pop_bx();
                g_push_BX();
                g_pop_ax();
                g_pop_bx();
                g_mov_BX_ax();
                return;
            }
            if (target && source) diagnose("Type mismatch");
            if (source) drop();
            if (target) drop();
            return;
        }
    }
    bool byte = token_is("BYTE");
    if (byte) scan();
    struct store {
        const char *op;
        int (*word)();
        int (*byte)();
    };
    static const store stores[] = {{"=", g_mov_BX_ax, g_mov_BX_al},
                                   {"+=", g_add_BX_ax, g_add_BX_al},
                                   {"-=", g_sub_BX_ax, g_sub_BX_al}};
    const store *how = nullptr;
    for (const store &entry : stores)
        if (token_is(entry.op)) how = &entry;
    if (!how) {
        diagnose("What kind of assignment is this supposed to be?");
        if (target) drop();
    } else {
        scan();
        if (target && token_is("{")) assigned_routine(token_offset(), target->lexeme());
        boolexpr();
        g_pop_ax();
        if (target) {
            g_pop_bx();
            (byte ? how->byte : how->word)();
        }
    }
    watcher_call(target);
}

namespace {

// Reads "=" number for the CONST name held in `name`.
void define_constant(const std::string &name) {
    scan();
    int value = token_digits_value();
    scan();
    // A name that is already defined keeps what it is.
    if (!name.empty() && !sym_find(name)) sym_define(name, stalloc(2), 1, value);
}

} // namespace

// const: "CONST" name "=" number { "," name [ "=" number ] }
void stmt_const() {
    scan();
    std::string name = token;
    scan();
    if (!token_is("=")) return diagnose("Malformed CONST");
    define_constant(name);
    while (token_is(",")) {
        scan();
        name = token;
        scan();
        if (token_is("=")) define_constant(name);
    }
}

// forget: "FORGET" reference
void stmt_forget() {
    scan();
    symbol_record *record = reference(0);
    if (!record) return;
    sym_forget(record);
    drop();
}

// push: "PUSH" reference "=" boolexpr -- the stack's first word is the offset of the free slot
void stmt_push() {
    scan();
    if (!reference(0)) return;
    if (!token_is("=")) return drop();
    scan();
    boolexpr();
    g_pop_ax();
    g_pop_bx();
    g_mov_cx_BX();
    g_push_bx();
    g_add_bx_cx();
    g_mov_BX_ax();
    g_pop_bx();
    g_inc_cx();
    g_inc_cx();
    g_mov_BX_cx();
}

// pop: "POP" reference "=" reference
void stmt_pop() {
    scan();
    if (!reference(0)) return;
    if (!token_is("=")) return drop();
    scan();
    if (!reference(0)) return drop();
    g_pop_bx();
    g_mov_cx_BX();
    g_dec_cx();
    g_dec_cx();
    g_mov_BX_cx();
    g_add_bx_cx();
    g_mov_ax_BX();
    g_pop_bx();
    g_mov_BX_ax();
}

namespace {

template <void (*compile)()> bool always() {
    compile();
    return true;
}

// The statement keywords in the order they are tested. A statement that returns false
// has left a token for the tests after it ("go" dropped, a mistaken "out").
struct keyword_statement {
    keyword word;
    bool (*compile)();
};
constexpr keyword_statement statements[] = {
    {kw_go, stmt_go},
    {kw_for, always<stmt_for>},
    {kw_while, always<stmt_while>},
    {kw_if, always<stmt_if>},
    {kw_hedge, always<stmt_hedge>},
    {kw_should, always<stmt_should>},
    {kw_out, stmt_out},
    {kw_in, always<stmt_in>},
    {kw_create, always<stmt_create>},
    {kw_open, always<stmt_open>},
    {kw_data, always<stmt_data>},
    {kw_close, always<stmt_close>},
    {kw_eof, always<stmt_eof>},
    {kw_flush, always<stmt_flush>},
    {kw_seek, always<stmt_seek>},
    {kw_print, always<stmt_print>},
    {kw_PUSH, always<stmt_push>},
    {kw_POP, always<stmt_pop>},
    {kw_QWL, always<stmt_qwl>},
    {kw_border, always<stmt_border>},
    {kw_hgr, always<stmt_hgr>},
    {kw_hplot, always<stmt_hplot>},
    {kw_hget, always<stmt_hget>},
    {kw_hput, always<stmt_hput>},
    {kw_text, always<stmt_text>},
    {kw_dont, always<stmt_dont>},
    {kw_reinstate, always<stmt_reinstate>},
    {kw_cut, always<stmt_cut>},
    {kw_paste, always<stmt_paste>},
    {kw_do, always<stmt_do>},
    {kw_yield, always<stmt_yield>},
    {kw_FORGET, always<stmt_forget>},
    {kw_CONST, always<stmt_const>},
};

// Each keyword's place in `statements`, counted from 1; 0 for a word that starts none.
constexpr auto statement_places = [] {
    std::array<uint8_t, keyword_end> places{};
    for (std::size_t i = 0; i < std::size(statements); i++)
        places[statements[i].word] = static_cast<uint8_t>(i + 1);
    return places;
}();

// Where the statement that starts with the current token starts, for listings and maps. Out of
// line, like the label below, so that the statement of neither saves registers for them.
[[gnu::noinline]] void note_statement_start() { statement_starts.push_back(token_offset()); }

// The line label the current token is: its position is an anchor, so that it follows the code
// into a routine's lambda.
[[gnu::noinline]] void define_line_label() {
    lino = token_digits_value();
    symbol_record *label = line_number(lino);
    if (label->label < 0)
        label->label = anchor_new(code_cursor);
    else
        anchor_set(label->label, code_cursor);
    scan();
}

} // namespace

// statement: [ number ] ( keyword-statement | assignment-statement ) -- or nothing before
// ";", "}" and "FIN"
void statement() {
    nesting_guard guard;
    if (guard.too_deep) return;
    if (token_is(";") || token_is("}") || token_is("FIN")) return;
    statements_seen++;
    if (owners_kept) note_statement_start();
    // The statement's code and its diagnostics are its own until it ends.
    struct owner_scope {
        int outer = code_owner;
        ~owner_scope() { code_owner = current_statement = outer; }
    } owner;
    code_owner = current_statement = statements_seen;
    if (token_is_number()) define_line_label();
    // The table's entries in order, as a walk over it would try them: after an entry that
    // declines, only a later one may take the token it left.
    for (std::size_t next = 0;;) {
        std::size_t place = statement_places[token_keyword()];
        if (place <= next) break;
        if (statements[place - 1].compile()) return;
        next = place;
    }
    assignment_statement();
}
