// The guest instructions the translator takes, read from their bytes as the cached engine
// decodes them (see Cpu::decode). Internal to the translator.
#pragma once

#include <cstdint>

#include "machine/cpu/engine.h"

namespace vm::cpu::guest {

using Body = Engine::Body;

// What a guest instruction is, for the code written for it.
enum class Form : uint8_t {
    MovRegImm, // words, as the rest but Body
    MovRegReg,
    MovRegMem,
    MovMemReg,
    MovMemImm,
    Push,
    Pop,
    PushMem,
    Alu, // ADD, OR, AND, SUB, XOR, CMP and TEST (alu 8) in the shapes below
    IncDec,
    Neg,
    Not,
    Mul,    // MUL (alu 4) and IMUL (alu 5) of AX by a word register
    Shift1, // SHL, SHR and SAR by 1 (alu 4, 5, 7)
    Lea,
    Jcc,
    Jmp,
    Call,
    CallReg,
    JmpReg,
    Ret,
    Body, // any other form the engine caches: its body is called
    Nop,
};
enum class Shape : uint8_t { RegReg, RegImm, RegMem, MemReg, MemImm };

struct Insn {
    Form form{};
    bool w = true; // words, or bytes
    Shape shape{};
    uint8_t alu = 0;
    bool dec = false;
    uint8_t reg = 0, rm = 0; // destination and source, as the engine's Op has them
    bool memory = false;
    uint8_t base = 8, index = 8, segment = DS;
    uint16_t disp = 0, imm = 0;
    uint8_t len = 0;
    uint16_t ip = 0;
    uint32_t at = 0;
    uint16_t target = 0; // of jumps and calls
    uint8_t cc = 0;      // of conditional jumps, as in 70..7F
    // The values of the base and index registers where the trace knows them, or -1.
    int32_t base_value = -1, index_value = -1;
    Body body = nullptr;
    // Of jumps and calls: the translation goes on at the target. Of RET: it goes on at
    // expect, when that is where it returns.
    bool follows = false;
    uint16_t expect = 0;
    // The cached engine leaves it to the interpreter, which keeps where it starts as the
    // last instruction that can fault (Cpu::last_cs, last_ip): so does its translation.
    bool interpreted = false;
};

// Reads the instruction at p, linear at (CS:ip), for the forms the translator takes; false
// for any other.
bool read_instruction(const uint8_t *p, uint32_t at, uint16_t ip, Insn &in);
// Whether the condition of jump cc (as in 70..7F) reads the carry.
bool reads_carry(uint8_t cc);

} // namespace vm::cpu::guest
