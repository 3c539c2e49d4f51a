// The translator of cached code into the host's machine code.
#include "machine/cpu/translator.h"

namespace vm::cpu {

Cpu::~Cpu() = default;

bool Cpu::can_translate() { return false; }

void Cpu::set_translating(bool on) { translating_ = on && can_translate(); }

} // namespace vm::cpu
