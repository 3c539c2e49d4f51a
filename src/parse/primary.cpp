// Primaries: each leaves one word on the run-time stack (Ypush two, Ypop none).
#include <cstring>
#include <string>

#include "gen/emit.h"
#include "gen/layout.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

// ypush: "Ypush" "(" boolexpr [ "," boolexpr ] ")" -- leaves two words
void ypush() {
    const char *usage = "Usage is Ypush(boolexpr[,boolexpr]) in function";
    scan();
    if (!token_is("(")) return diagnose(usage);
    scan();
    boolexpr();
    if (token_is(")")) {
        g_xor_ax_ax();
        g_push_ax();
        scan();
    } else if (accept(",")) {
        boolexpr();
        if (!token_is(")")) return diagnose(usage);
        scan();
    } else {
        diagnose(usage);
    }
}

// ypop: "Ypop" "(" ")" -- leaves no word: its consumer takes the one already there
void ypop() {
    const char *usage = "Usage is Ypop() in function";
    scan();
    if (!token_is("(")) return diagnose(usage);
    scan();
    if (!token_is(")")) return diagnose(usage);
    scan();
}

// variable: reference [ "++" ] [ "--" ] -- the value before the steps
void variable(symbol_record *record, bool address) {
    if (address) {
        named_reference(record);
        return;
    }
    // Without selectors the address stays in bx: the push that named_reference would leave
    // for them is one that the pop of bx cancels.
    name_address(record);
    if (selector_follows()) {
        g_push_bx();
        selectors();
        g_pop_bx();
    }
    g_push_BX();
    if (accept("++")) {
        g_mov_ax_BX();
        g_inc_ax();
        g_mov_BX_ax();
        // The watcher may change bx, which a following "--" still needs.
        bool keep = record && record->should_routine && token_is("--");
        if (keep) g_push_bx();
        watcher_call(record);
        if (keep) g_pop_bx();
    }
    if (accept("--")) {
        g_mov_ax_BX();
        g_dec_ax();
        g_mov_BX_ax();
        watcher_call(record);
    }
}

namespace {

// The "." digits of a number literal, from its digits on: an 8.8 low byte, in steps of 1/256.
// Apart, since few literals have one, so that the others need not make room for its string.
[[gnu::noinline]] void fraction() {
    std::string digits = token;
    while (digits.size() < 4) digits += '0';
    int low = static_cast<int>(digits_bounded(digits.c_str(), 255 * 39) / 39);
    scan();
    g_pop_ax();
    g_mov_ah_al();
    g_mov_al(low);
    g_push_ax();
}

} // namespace

// number-literal: digits [ "." digits ]
void number_literal() {
    g_mov_ax(token_digits_value());
    g_push_ax();
    scan();
    if (!token_is(".")) return;
    scan();
    fraction();
}

namespace {

// Copies a string token's text, with its terminator, into the data area.
void store_text() {
    std::size_t n = std::strlen(token + 1);
    uint8_t *p = stalloc(static_cast<long>(n + 1));
    std::memcpy(p, token + 1, n + 1);
}

} // namespace

// string-literal: string-token { string-token } -- adjacent literals form one string
void string_literal() {
    uint8_t *first = data_cursor;
    store_text();
    g_mov_ax(caddr(first));
    g_push_ax();
    scan();
    while (token_is_string()) {
        stretract();
        store_text();
        scan();
    }
}

namespace {

// The routine literal that an assignment's value starts with, and the assigned variable.
std::size_t assigned_routine_offset = std::string::npos;
std::string assigned_routine_name;

// Ends a routine that began at start, moves it into the data area and pushes its offset.
void close_routine(uint8_t *start, std::size_t source_offset) {
    g_ret();
    uint8_t *routine = close_lambda(start);
    routine_closed(routine, source_offset,
                   source_offset == assigned_routine_offset
                       ? std::string_view(assigned_routine_name)
                       : std::string_view());
    g_mov_ax(caddr(routine));
    g_push_ax();
}

} // namespace

// routine: "{" statement-list "}"
// Without the "}" the routine is still closed, so that the expression keeps its word.
void routine() {
    std::size_t at = token_offset();
    scan();
    uint8_t *start = open_lambda();
    g_nop();
    statement_list();
    require("}");
    close_routine(start, at);
}

// inline: "INLINE" [ "{" ] { byte } "}"
void inline_code() {
    std::size_t at = token_offset();
    scan();
    accept("{");
    uint8_t *start = open_lambda();
    g_nop();
    while (!token_is("}")) {
        if (token[0] == 0) {
            diagnose("INLINE code not closed by }");
            break;
        }
        emit_raw(static_cast<uint8_t>(token_digits_value()));
        scan();
    }
    accept("}");
    close_routine(start, at);
}

void assigned_routine(std::size_t source_offset, std::string_view name) {
    assigned_routine_offset = source_offset;
    assigned_routine_name = name;
}

// The offset is of the last compilation's source: a routine at the same offset of the next
// one must not take that name.
void primary_reset() {
    assigned_routine_offset = std::string::npos;
    assigned_routine_name.clear();
}

// parenthesis: "(" boolexpr ")"
void parenthesis() {
    scan();
    boolexpr();
    require(")");
}

// allocation: "*" boolexpr -- the old free-memory pointer; the pointer moves up by the size
void allocation() {
    scan();
    boolexpr();
    g_mov_bx(FREE_POINTER);
    g_mov_ax_BX();
    g_pop_dx();
    g_push_ax();
    g_add_ax_dx();
    g_mov_BX_ax();
}

// primitive: call | builtin | ypush | ypop | [ "^" ] ( argument | variable ) | number
//          | string | routine | inline | parenthesis | allocation
void primitive() {
    nesting_guard guard;
    if (guard.too_deep) return;
    if (token_is("call")) return call();
    // The built-in keywords and "Ypush"/"Ypop" are disjoint, so one builtin_function() call here
    // keeps the order of the tests; only a keyword can name a built-in function.
    if (token_keyword() != kw_none && builtin_function()) return;
    if (token_is("Ypush")) return ypush();
    if (token_is("Ypop")) return ypop();
    bool address = false;
    if (accept("^")) {
        address = true;
    }
    if (token_is("#")) return argument();
    if (symbol_record *record = sym_find_token()) return variable(record, address);
    if (address) diagnose("Identifier should follow ^");
    if (token_is_number()) return number_literal();
    if (token_is_string()) return string_literal();
    if (token_is("{")) return routine();
    if (token_is("INLINE")) return inline_code();
    if (token_is("(")) return parenthesis();
    if (token_is("*")) return allocation();
    // A zero stands in for the missing operand, so that its consumer pops a word that is there.
    diagnose("Unrecognized primitive");
    g_mov_ax(0);
    g_push_ax();
}
