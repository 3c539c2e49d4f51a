/*
 * Compiles a whole source between a fixed prologue and an ending, and keeps the records that go
 * with one compilation. Control recurses from the statement list through statements and blocks,
 * sharing the scanner's current token. parser_reset() clears state that would otherwise carry
 * over.
 */
#include <cstring>

#include "gen/areas.h"
#include "gen/emit.h"
#include "gen/layout.h"
#include "parse/parse.h"
#include "scan/scanner.h"

int is_module;
int statements_seen;
std::vector<std::size_t> statement_starts;
std::vector<routine_seen> routines_seen;

void parser_reset() {
    is_module = 0;
    statements_seen = 0;
    statement_starts.clear();
    routines_seen.clear();
    nesting_reset();
    reference_reset();
    control_reset();
    primary_reset();
}

void routine_closed(const uint8_t *start, std::size_t source_offset, std::string_view name) {
    if (!owners_kept) return;
    if (caddr(start) == 0) return; // the data area is full; the compilation has failed
    // The length runs to data_cursor, so call this before anything else is allocated behind the
    // routine.
    routines_seen.push_back(
        {start, static_cast<std::size_t>(data_cursor - start), source_offset, std::string(name)});
}

// program: statement-list "FIN"
int program() {
    g_mov_ax(14);
    g_mov_I_ax(caddr(pencolor));
    statement_list();
    // Tested only after parsing, because statement_list() sets it on meeting MODULE, even inside a
    // nested block.
    if (is_module) {
        g_ret();
        return 1;
    }
    if (token_is("FIN")) {
        // DOS function 4Ch ends the process with exit code 0.
        g_mov_al(0);
        g_mov_ah(0x4C);
        g_int(0x21);
        return 1;
    }
    error("Could not find FIN");
    return 0;
}

// statement-list: "MODULE" ["="] block ["END" ["MODULE"]] | statement { ";" statement }
void statement_list() {
    if (token_is("MODULE")) {
        // "MODULE {" nests through block() without a statement in between.
        nesting_guard guard;
        if (guard.too_deep) return;
        is_module = 1;
        scan();
        accept("=");
        block();
        if (accept("END")) accept("MODULE");
        return;
    }
    statement();
    while (token_is(";")) {
        scan();
        // Lets a list end in ";": at the end of input, statement() would report a missing
        // identifier.
        if (token_is("FIN") || token[0] == 0 || token_is("}")) return;
        statement();
    }
}

// block: "{" statement-list "}" | statement
void block() {
    if (accept("{")) {
        statement_list();
        require("}");
        return;
    }
    statement();
}
