// The outer shape of a program, the cells every program owns, and the whole compilation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern uint8_t *sbuffer;  // 16-byte scratch buffer of the generated program (0x106)
extern uint8_t *eofflag;  // set by generated input code at end of file (0x116)
extern uint8_t *pencolor; // text colour of generated output code (0x118)
extern int module;        // the program is a module: it ends with ret and needs no FIN

// program: statement-list "FIN" (no FIN after a module). Nonzero when compiled.
int velmor();
// statement-list: "MODULE" ["="] block ["END" ["MODULE"]] | statement { ";" statement }
void assignments();
// block: "{" statement-list "}" | statement
void block();

struct Compilation {
    bool ok = false;            // an image was produced
    std::vector<uint8_t> image; // header, data area, code area
    std::string diagnostics;    // every line the compilation reported
};

// Compiles one source text with fresh compiler state.
Compilation compile_source(std::string_view source);
