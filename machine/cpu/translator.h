// The translator of cached code into the host's machine code. Internal to the CPU.
#pragma once

#include "machine/cpu/cpu.h"

namespace vm::cpu {

struct Translations {};

} // namespace vm::cpu
