#include "gen/areas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gen/layout.h"
#include "scan/scanner.h"

uint8_t code_area[AREA_SIZE];
uint8_t *code_cursor = code_area;
uint8_t data_area[AREA_SIZE];
uint8_t *data_cursor = data_area;
uint8_t at_label_point;
uint8_t code_unit_ends[AREA_SIZE];
int code_owners[AREA_SIZE];
int code_owner;
bool owners_kept = true;
std::vector<runtime_part> runtime_parts;

namespace {

int data_owners[AREA_SIZE];

// Handed out by stalloc once the data area is full; the compilation has failed by then.
std::vector<uint8_t> overflow_scratch;
bool code_full_reported;

struct Anchor {
    bool in_data;       // moved into the data area by a lambda
    std::size_t offset; // from the start of its area
};
std::vector<Anchor> anchors;
bool data_full_reported;

} // namespace

void areas_reset() {
    code_cursor = code_area;
    data_cursor = data_area;
    at_label_point = 0;
    // The areas keep the last compilation's bytes: nothing reads beyond a cursor, and every
    // byte is written as a cursor passes it (stalloc zeroes what it hands out, an
    // instruction stores all its bytes and the record at its end).
    owners_kept = true;
    overflow_scratch.clear();
    anchors.clear();
    code_owner = 0;
    runtime_parts.clear();
    code_full_reported = false;
    data_full_reported = false;
}

uint8_t *stalloc(long n) {
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) <=
        AREA_SIZE - static_cast<std::size_t>(data_cursor - data_area)) {
        uint8_t *p = data_cursor;
        // Most requests are a variable's cell, two bytes: cleared without a call to memset.
        if (n == 2)
            p[0] = p[1] = 0;
        else
            std::memset(p, 0, static_cast<std::size_t>(n));
        if (owners_kept) std::fill_n(data_owners + (p - data_area), n, DATA_OWNER);
        data_cursor += n;
        return p;
    }
    if (!data_full_reported) fail("Data area full (the program needs more than 16384 bytes)");
    data_full_reported = true;
    overflow_scratch.assign(static_cast<std::size_t>(n) + 1, 0);
    return overflow_scratch.data();
}

void stretract() {
    if (data_cursor > data_area) data_cursor--;
}

uint8_t *open_lambda() {
    place_label_point();
    return code_cursor;
}

uint8_t *close_lambda(uint8_t *start) {
    long n = code_cursor - start;
    uint8_t *p = stalloc(n);
    std::memmove(p, start, static_cast<std::size_t>(n));
    std::size_t from = static_cast<std::size_t>(start - code_area),
                to = from + static_cast<std::size_t>(n);
    std::size_t moved_to = static_cast<std::size_t>(caddr(p) - DATA_ORIGIN);
    if (caddr(p) != 0 && owners_kept)
        std::copy(code_owners + from, code_owners + to, data_owners + moved_to);
    // An anchor at the routine's first byte marks the code that follows the routine once it
    // has moved (a line label before a statement that starts with a routine literal); every
    // routine begins with code of its own, so no anchor inside it stands there.
    for (Anchor &a : anchors) {
        if (caddr(p) != 0 && !a.in_data && a.offset > from && a.offset < to) {
            a.in_data = true;
            a.offset = moved_to + (a.offset - from);
        }
    }
    code_cursor = start;
    return p;
}

int code_byte_owner(std::size_t offset) { return offset < AREA_SIZE ? code_owners[offset] : 0; }
int data_byte_owner(std::size_t offset) {
    return offset < AREA_SIZE ? data_owners[offset] : DATA_OWNER;
}

uint8_t *runtime_lambda(const char *name, void (*body)()) {
    int owner = code_owner;
    code_owner = -static_cast<int>(runtime_parts.size() + 1);
    uint8_t *start = open_lambda();
    body();
    uint8_t *routine = close_lambda(start);
    runtime_parts.push_back({routine, static_cast<std::size_t>(data_cursor - routine), name});
    code_owner = owner;
    return routine;
}

int anchor_new(const uint8_t *code_position) {
    anchors.push_back({false, 0});
    anchor_set(static_cast<int>(anchors.size() - 1), code_position);
    return static_cast<int>(anchors.size() - 1);
}

void anchor_set(int anchor, const uint8_t *code_position) {
    anchors[static_cast<std::size_t>(anchor)] = {
        false, static_cast<std::size_t>(code_position - code_area)};
}

uint8_t *anchor_pointer(int anchor) {
    const Anchor &a = anchors[static_cast<std::size_t>(anchor)];
    return (a.in_data ? data_area : code_area) + a.offset;
}

int anchor_offset(int anchor) {
    const Anchor &a = anchors[static_cast<std::size_t>(anchor)];
    std::size_t base = a.in_data ? 0 : static_cast<std::size_t>(data_cursor - data_area);
    return DATA_ORIGIN + static_cast<int>(base + a.offset);
}

void code_full() {
    if (!code_full_reported) fail("Code area full (the program needs more than 16384 bytes)");
    code_full_reported = true;
}

void emit_raw(uint8_t byte) {
    at_label_point = 0;
    if (!code_fits(1)) return;
    code_unit_ends[code_cursor - code_area] = raw_byte;
    if (owners_kept) code_owners[code_cursor - code_area] = code_owner;
    *code_cursor++ = byte;
}
