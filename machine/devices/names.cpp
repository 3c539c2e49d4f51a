// DOS file names as the sandbox accepts them: a bare 8.3 name, optionally after "C:", which is
// the run directory. Anything that could name another place, or a device, is refused before
// the host is asked.
#include "machine/devices/files.h"

#include <cctype>
#include <cstring>

namespace vm {

namespace {

bool valid_char(uint8_t ch) {
    if (ch >= 0x80) return true;
    if (std::isalnum(ch)) return true;
    return std::strchr("!#$%&'()-@^_`{}~", ch) != nullptr && ch != 0;
}

const char *const kDevices[] = {"CON",  "NUL",  "PRN",  "AUX",  "COM1", "COM2",
                                "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

} // namespace

uint16_t canonical_dos_name(const std::string &raw, std::string *name) {
    std::string s = raw;
    if (s.size() >= 2 && s[1] == ':') {
        if (std::toupper(uint8_t(s[0])) != 'C') return kPathNotFound;
        s = s.substr(2);
    }
    if (s.empty()) return kFileNotFound;
    if (s.find_first_of("\\/:") != std::string::npos || s == "." || s == "..") return kPathNotFound;
    for (auto &ch : s) ch = char(std::toupper(uint8_t(ch)));
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return kPathNotFound;
    for (char ch : base + ext)
        if (!valid_char(uint8_t(ch))) return kPathNotFound;
    // Devices answer to their name with any extension.
    for (const char *dev : kDevices)
        if (base == dev) return kAccessDenied;
    *name = ext.empty() ? base : base + "." + ext;
    return 0;
}

} // namespace vm
