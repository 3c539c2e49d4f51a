// The listing and the map of a compiled program, from the origins the compilation recorded.
#include <cstdio>
#include <string>
#include <vector>

#include "common/disassemble.h"
#include "common/hex.h"
#include "common/program_map.h"
#include "common/source_places.h"
#include "driver/driver.h"

namespace {

using vm::hex4;

// Gives n bytes as hex pairs with single spaces between them, 3n - 1 characters in all: three
// bytes 0A FF 00 take 8.
std::string bytes_column(const uint8_t *bytes, std::size_t n) {
    std::string text;
    // Room for a space, two digits and the terminating NUL.
    char buf[4];
    for (std::size_t i = 0; i < n; i++) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        text += buf;
    }
    // Padding keeps the text column aligned. Six bytes take 17 characters and get three spaces;
    // seven fill the 20 exactly, and a longer run is left whole and pushes its text to the right.
    if (text.size() < 20) text.resize(20, ' ');
    return text;
}

void row(std::string &out, int address, const uint8_t *bytes, std::size_t n,
         const std::string &text) {
    out += hex4(address) + "  " + bytes_column(bytes, n) + "  " + text + "\n";
}

// The instructions of a part, none reaching past its end.
void instructions(std::string &out, const std::vector<uint8_t> &image, const ImagePart &part) {
    // Addresses count from 0x100, where DOS loads a .COM program, while the image starts at index
    // 0: address 0x0106 is image[6].
    std::size_t at = static_cast<std::size_t>(part.address - 0x100);
    std::size_t end = at + static_cast<std::size_t>(part.size);
    while (at < end) {
        // The decoder is given only the bytes left in the part, and the address of the instruction
        // rather than its index. Its length moves the loop on, so it must not be zero.
        auto insn =
            vm::cpu::disassemble(image.data() + at, end - at, static_cast<uint16_t>(at + 0x100));
        row(out, static_cast<int>(at + 0x100), image.data() + at, insn.length, insn.text);
        at += insn.length;
    }
}

// Dumps a part six bytes to a row, the last row taking what remains: a part of 8 bytes gives rows
// of 6 and 2, and an empty part gives none.
void data_rows(std::string &out, const std::vector<uint8_t> &image, const ImagePart &part) {
    std::size_t at = static_cast<std::size_t>(part.address - 0x100);
    std::size_t end = at + static_cast<std::size_t>(part.size);
    while (at < end) {
        std::size_t n = std::min<std::size_t>(6, end - at);
        std::string text;
        for (std::size_t i = 0; i < n; i++) {
            uint8_t b = image[at + i];
            // Bytes outside printable ASCII become a dot, so a control byte cannot break the row.
            text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
        }
        row(out, static_cast<int>(at + 0x100), image.data() + at, n, "db " + text);
        at += n;
    }
}

// The first name of that kind at the address, or null. The pointer leads into c.names, so it holds
// only while the compilation does.
const PlacedName *name_at(const Compilation &c, PlacedName::Kind kind, int address) {
    for (const PlacedName &n : c.names)
        if (n.kind == kind && n.address == address) return &n;
    return nullptr;
}

} // namespace

// The source must be the text that was compiled, since the recorded offsets are looked up in it.
std::string listing_text(const Compilation &c, std::string_view source) {
    SourcePlaces places(source);
    std::string out = "; address  bytes               instruction\n";
    for (const ImagePart &part : c.parts) {
        if (part.owner == ImagePart::header) {
            out += "; header: jump over the data area; the end of the image\n";
            // Narrowed to the first four bytes, so that the word after them is not decoded as an
            // instruction.
            ImagePart jump{part.address, 4, part.owner};
            instructions(out, c.image, jump);
            // The word is stored low byte first: bytes 34 12 are shown as 1234h.
            row(out, part.address + 4, c.image.data() + 4, 2,
                "dw " + hex4(c.image[4] | c.image[5] << 8) + "h");
            continue;
        }
        if (part.owner == ImagePart::data) {
            const PlacedName *table = name_at(c, PlacedName::runtime, part.address);
            out += table ? "; " + table->name + "\n" : "; data\n";
            data_rows(out, c.image, part);
            continue;
        }
        if (part.owner < 0) {
            // Negative owners count from -1: owner -1 is runtime_names[0], owner -3 is
            // runtime_names[2].
            out += "; run-time routine " +
                   c.runtime_names[static_cast<std::size_t>(-part.owner - 1)] + "\n";
        } else if (part.owner == 0) {
            out += "; the program's start and end\n";
        } else {
            // Positive owners count from 1, so owner 1 is statement_starts[0].
            std::size_t start = c.statement_starts[static_cast<std::size_t>(part.owner - 1)];
            // Columns count from 1, and shown_line is given the distance from the start of the
            // line.
            std::size_t column = static_cast<std::size_t>(places.column(start) - 1);
            out += "; " + places.place(start) + "  " +
                   shown_line(places.text_of_line(places.line(start)), column) + "\n";
        }
        // Comes in addition to the heading above, when a routine begins where this part does.
        if (const PlacedName *r = name_at(c, PlacedName::routine, part.address))
            out += "; routine" + (r->name.empty() ? "" : " " + r->name) + " from " +
                   places.place(r->source_offset) + "\n";
        instructions(out, c.image, part);
    }
    return out;
}

std::string map_text(const Compilation &c, std::string_view source,
                     const std::string &source_name) {
    SourcePlaces places(source);
    vm::MapWriter map(source_name, c.image.size());
    for (const ImagePart &part : c.parts) {
        // Only a positive owner stands for a statement; run-time routines enter the map through
        // the names below.
        if (part.owner <= 0) continue;
        std::size_t start = c.statement_starts[static_cast<std::size_t>(part.owner - 1)];
        map.statement(static_cast<unsigned>(part.address), part.size, places.line(start),
                      places.column(start));
    }
    for (const PlacedName &n : c.names) {
        auto at = static_cast<unsigned>(n.address);
        switch (n.kind) {
        case PlacedName::variable: map.variable(n.name, at, n.size); break;
        case PlacedName::constant: map.constant(n.name, at, n.value); break;
        case PlacedName::label: map.label(n.name, at); break;
        case PlacedName::routine:
            map.routine(at, n.size, places.line(n.source_offset), places.column(n.source_offset),
                        n.name);
            break;
        case PlacedName::runtime: map.runtime(n.name, at, n.size); break;
        }
    }
    return map.text();
}
