// What the debugger's two files share: its stepping (debugger.cpp) and its commands
// (debugger_commands.cpp). Internal to them.
#pragma once

#include <string>

namespace vm {

// A VELMOR call passes at most this many arguments that the debugger looks for.
inline constexpr int kMostArguments = 32;

// A command line without the blanks around it.
inline std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

} // namespace vm
