// File, device and console I/O statements. A file is known by its DOS handle, kept in an
// ordinary variable; a file name is the offset of a zero-terminated string. Console text
// goes through the BIOS teletype in the colour held in pencolor.
#include <cstring>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "gen/layout.h"
#include "parse/parse.h"
#include "scan/scanner.h"

namespace {

// The handle variable's address is on the stack; leaves the handle in bx.
void load_handle() {
    g_pop_bx();
    g_push_BX();
    g_pop_bx();
}

// After a DOS read (ax = bytes read): a read of nothing sets eofflag.
void end_of_file_test() {
    g_mov_bx(caddr(eofflag));
    g_mov_cx(1);
    g_or_ax_ax();
    jump_hole read_something = jump_forward(g_jnz);
    g_mov_BX_cx();
    land(read_something);
}

// bl = the text colour, bh = page 0
void teletype_colour() {
    g_mov_bx_I(caddr(pencolor));
    g_xor_bh_bh();
}

// "(" reference ")" "=" expression -- leaves the variable's address and the value stacked
bool handle_and_value() {
    if (!accept("(")) return false;
    reference(0);
    if (!accept(")") || !accept("=")) return false;
    boolexpr();
    return true;
}

// create, open, data: the file name is on the stack above the handle variable's address.
// ax as DOS leaves it (handle or error code) goes into the variable.
void store_handle() {
    g_pop_bx();
    g_mov_BX_ax();
}

void clear_eofflag() {
    g_mov_bx(caddr(eofflag));
    g_xor_ax_ax();
    g_mov_BX_ax();
}

// The front part of close, eof and flush of a file, up to the operation. A zero condition
// skips the operation and drops the handle variable's address, which the operation would
// otherwise pop. False after a syntax error; otherwise `skip` is the jump to land once the
// operation is emitted.
bool conditional_front(jump_hole &skip) {
    if (!handle_and_value()) return false;
    g_pop_ax();
    g_or_ax_ax();
    jump_hole nonzero = jump_forward(g_jnz);
    g_pop_bx();
    skip = jump_forward();
    land(nonzero);
    return true;
}

// The rest of "in file" and "in chunk", from the token after the keyword; false at a
// syntax error.
bool in_file(bool chunk) {
    scan();
    if (!accept("(")) return false;
    reference(0);
    if (chunk) {
        if (accept(",")) {
            boolexpr();
        } else {
            g_mov_ax(0x40);
            g_push_ax();
        }
    }
    if (!accept(")")) return false;
    symbol_record *target = reference(0);
    g_pop_dx();
    if (chunk) g_pop_cx();
    load_handle();
    g_mov_ah(0x3F);
    if (!chunk) g_mov_cx(1);
    g_int(0x21);
    end_of_file_test();
    watcher_call(target);
    return true;
}

} // namespace

// out: "out" ( "tty" expression | "file" "(" reference ")" expression | "dac" ... )
bool stmt_out() {
    scan();
    if (accept("tty")) {
        boolexpr();
        teletype_colour();
        g_pop_ax();
        g_mov_ah(0x0E);
        g_int(0x10);
        return true;
    }
    if (accept("file")) {
        if (accept("(")) {
            reference(0);
            if (accept(")")) {
                boolexpr();
                // DOS writes from memory: the value goes to sbuffer, whose first byte is written.
                g_mov_bx(caddr(sbuffer));
                g_pop_ax();
                g_mov_BX_ax();
                g_mov_dx_bx();
                load_handle();
                g_mov_ah(0x40);
                g_mov_cx(1);
                g_int(0x21);
                return true;
            }
        }
    } else if (token_is("dac")) {
        stmt_out_dac();
        return true;
    }
    error("You made a mistake when you said 'out'");
    return false;
}

// in: "in" ( "tty" reference | "file" "(" reference ")" reference
//          | "chunk" "(" reference [ "," expression ] ")" reference | "dac" ... )
void stmt_in() {
    scan();
    if (accept("tty")) {
        symbol_record *target = reference(0);
        g_pop_bx();
        g_xor_ah_ah();
        g_int(0x16);
        g_mov_BX_al();
        watcher_call(target);
        return;
    }
    if (token_is("dac")) {
        stmt_in_dac();
        return;
    }
    bool chunk = token_is("chunk");
    if ((chunk || token_is("file")) && in_file(chunk)) return;
    error("Bad syntax for in");
}

// create: "create" "(" reference ")" "=" expression
void stmt_create() {
    scan();
    if (!handle_and_value()) {
        error("Incorrect create() syntax");
        return;
    }
    g_pop_dx();
    g_xor_cx_cx();
    g_mov_ah(0x3C);
    g_int(0x21);
    store_handle();
}

namespace {

// open and data: "(" reference ")" "=" expression, opened with DOS function 0x3D in the
// access mode held in the low byte of `function`.
void open_file(int function, const char *malformed) {
    scan();
    if (!handle_and_value()) {
        error(malformed);
        return;
    }
    g_pop_dx();
    g_mov_ax(function);
    g_int(0x21);
    store_handle();
    clear_eofflag();
}

} // namespace

// open: "open" "(" reference ")" "=" expression -- for reading
void stmt_open() { open_file(0x3D00, "Incomplete open()"); }

// data: "data" "(" reference ")" "=" expression -- a file the program reads and updates,
// so it is opened for reading and writing
void stmt_data() { open_file(0x3D02, "Incorrect data base specifier"); }

// close: "close" "(" reference ")" "=" expression -- closes when the value is nonzero
void stmt_close() {
    scan();
    jump_hole skip;
    if (!conditional_front(skip)) {
        error("Syntax error");
        return;
    }
    load_handle();
    g_mov_ah(0x3E);
    g_int(0x21);
    land(skip);
}

// eof: "eof" "(" reference ")" "=" expression -- moves to the end when the value is nonzero
void stmt_eof() {
    scan();
    jump_hole skip;
    if (!conditional_front(skip)) {
        error("Syntax error in eof() assignment");
        return;
    }
    g_xor_cx_cx();
    g_xor_dx_dx();
    load_handle();
    g_mov_ax(0x4202);
    g_int(0x21);
    land(skip);
}

// flush: "flush" "tty" | "flush" "(" reference ")" "=" expression
void stmt_flush() {
    scan();
    if (accept("tty")) {
        g_mov_ax(0x0C00);
        g_int(0x21);
        return;
    }
    jump_hole skip;
    if (!conditional_front(skip)) {
        error("Bad syntax: use flush(x) = expression or flush tty instead");
        return;
    }
    // Closing a duplicate of the handle commits the file without closing it.
    load_handle();
    g_mov_ah(0x45);
    g_int(0x21);
    g_mov_bx_ax();
    g_mov_ah(0x3E);
    g_int(0x21);
    land(skip);
}

// seek: "seek" "(" reference [ "by" expression ] ")" "=" expression
// The position becomes value * multiplier (signed, 32 bits) from the start of the file.
void stmt_seek() {
    scan();
    bool ok = accept("(");
    if (ok) {
        reference(0);
        if (accept("by")) {
            boolexpr();
        } else {
            g_mov_ax(1);
            g_push_ax();
        }
        ok = accept(")") && accept("=");
    }
    if (!ok) {
        error("Unlawful syntax for seek");
        return;
    }
    boolexpr();
    g_pop_ax();
    g_pop_dx();
    g_imul_dx();
    g_mov_cx_dx();
    g_mov_dx_ax();
    load_handle();
    g_mov_ax(0x4200);
    g_int(0x21);
}

namespace {

// "EoL"
void print_line_end() {
    teletype_colour();
    g_mov_ah(0x0E);
    g_mov_al(0x0D);
    g_int(0x10);
    g_mov_al(0x0A);
    g_int(0x10);
}

// "@" "(" row [ "," column ] ")" -- both counted from 1
void print_position() {
    if (!accept("(")) {
        error("This might be supported some day, but not right now");
        return;
    }
    boolexpr();
    if (accept(",")) {
        boolexpr();
        g_pop_dx();
        g_dec_dx();
        g_pop_ax();
        g_dec_ax();
        g_mov_dh_al();
        g_mov_ah(2);
        g_xor_bx_bx();
        g_int(0x10);
    } else {
        g_pop_ax(); // a row alone moves nothing; its value must not stay on the stack
    }
    if (!accept(")")) error("You forgot the )");
}

// expression -- the zero-terminated string at that offset
void print_string() {
    boolexpr();
    g_pop_si();
    g_mov_ah(0x0E);
    teletype_loop();
}

} // namespace

void teletype_loop() {
    code_mark next = mark();
    g_mov_al_SI();
    g_or_al_al();
    jump_hole end = jump_forward(g_jz);
    teletype_colour();
    g_int(0x10);
    g_inc_si();
    jump_back(next);
    land(end);
}

// print: "print" item { "," item }
// item: "EoL" | "@" "(" expression [ "," expression ] ")" | expression
void stmt_print() {
    do {
        scan();
        if (accept("EoL"))
            print_line_end();
        else if (accept("@"))
            print_position();
        else
            print_string();
    } while (token_is(","));
}
