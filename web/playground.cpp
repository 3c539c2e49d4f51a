// The page's entry points: plain C functions over the compiler and the machine, called from
// JavaScript with pointers into the module's memory. One compilation is kept at a time; the
// page copies out what it needs before the next.
#include "driver/diagnostic.h"
#include "driver/driver.h"
#include "machine/devices/files.h"
#include "web/session.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

Compilation last;
std::string last_source; // what `last` was compiled from, for its listing

// The program's directory; the page lists it and fills it from uploads.
const char kDirectory[] = "/dos";
// The source and map the debugger reads, outside it.
const char kSourceName[] = "program.vlm";
const char kSourcePath[] = "/program.vlm";
const char kMapPath[] = "/program.map";
std::unique_ptr<web::Session> session;
std::string handed_out; // the last string given to the page

// The record and hints of diagnostic i of the last compilation, null beyond them.
const Diagnostic *record(size_t i) { return i < last.records.size() ? &last.records[i] : nullptr; }
const DiagnosticHint *hint(size_t i, size_t k) {
    const Diagnostic *d = record(i);
    return d && k < d->hints.size() ? &d->hints[k] : nullptr;
}

} // namespace

extern "C" {

// Compiles `length` bytes of source; nonzero when an image was produced. A program with errors
// has none unless `permissive` (velmor --permissive), which writes one if the program got to its
// end.
EMSCRIPTEN_KEEPALIVE int velmor_compile(const char *source, size_t length, int permissive) {
    last_source.assign(source, length);
    CompileOptions options;
    options.permissive = permissive != 0;
    last = compile_source(last_source, options);
    return last.ok ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const uint8_t *velmor_image() { return last.image.data(); }
EMSCRIPTEN_KEEPALIVE size_t velmor_image_size() { return last.image.size(); }
EMSCRIPTEN_KEEPALIVE const char *velmor_diagnostics() { return last.diagnostics.c_str(); }
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_count() { return last.diagnostic_places.size(); }
// Where the token that diagnostic `i` names is in the source: its offset and length in bytes.
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_offset(size_t i) {
    return i < last.diagnostic_places.size() ? last.diagnostic_places[i].offset : 0;
}
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_length(size_t i) {
    return i < last.diagnostic_places.size() ? last.diagnostic_places[i].length : 0;
}
// The statement diagnostic `i` is about (0 for none): the later reports of one statement
// follow from its first.
EMSCRIPTEN_KEEPALIVE int velmor_diagnostic_statement(size_t i) {
    return i < last.diagnostic_places.size() ? last.diagnostic_places[i].statement : 0;
}
// Whether diagnostic `i` follows from an earlier one (the same mistake reported again), and its
// hints: their number, and hint `k` as "help: TEXT" or "note: TEXT" with the place it points
// at (an offset and a length in bytes).
EMSCRIPTEN_KEEPALIVE int velmor_diagnostic_follows(size_t i) {
    return record(i) && record(i)->follows ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_hint_count(size_t i) {
    return record(i) ? record(i)->hints.size() : 0;
}
EMSCRIPTEN_KEEPALIVE const char *velmor_diagnostic_hint(size_t i, size_t k) {
    const DiagnosticHint *h = hint(i, k);
    handed_out = h ? std::string(hint_kind_name(h->kind)) + ": " + h->message : "";
    return handed_out.c_str();
}
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_hint_offset(size_t i, size_t k) {
    return hint(i, k) ? hint(i, k)->place.offset : 0;
}
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_hint_length(size_t i, size_t k) {
    return hint(i, k) ? hint(i, k)->place.length : 0;
}

// velmor -l's listing of the last image; empty when there is none.
EMSCRIPTEN_KEEPALIVE const char *velmor_listing() {
    handed_out = last.ok ? listing_text(last, last_source) : "";
    return handed_out.c_str();
}

// The name a program opens a file by, upper case, as DOS holds it; empty for a name DOS cannot
// hold (more than 8.3, characters DOS forbids, a device).
EMSCRIPTEN_KEEPALIVE const char *velmor_dos_name(const char *name) {
    handed_out.clear();
    if (vm::canonical_dos_name(name, &handed_out) != 0) handed_out.clear();
    return handed_out.c_str();
}

// The map of the last image (velmor -m), written with its source where the debugger finds
// them; nonzero when written.
EMSCRIPTEN_KEEPALIVE int velmor_write_map() {
    if (!last.ok) return 0;
    std::FILE *source = std::fopen(kSourcePath, "wb");
    std::FILE *map = std::fopen(kMapPath, "wb");
    std::string text = map_text(last, last_source, kSourceName);
    bool ok = source && map &&
              std::fwrite(last_source.data(), 1, last_source.size(), source) == last_source.size();
    ok = ok && std::fwrite(text.data(), 1, text.size(), map) == text.size();
    if (source) ok = std::fclose(source) == 0 && ok;
    if (map) ok = std::fclose(map) == 0 && ok;
    return ok ? 1 : 0;
}

// A fresh machine with the image loaded, its command tail and standard input, under the
// debugger when `debug` (the map velmor_write_map wrote); nonzero when it is ready to run, else
// velmor_message() says why. The page stops and awaits a running slice before it starts
// another program; until then this refuses.
EMSCRIPTEN_KEEPALIVE int velmor_start(const uint8_t *image, size_t length, const char *tail,
                                      const char *input, size_t input_length, int debug) {
    // A suspended slice still has the machine on its stack: it must end first.
    if (session && session->in_slice()) return 0;
    session = std::make_unique<web::Session>(kDirectory);
    std::string error;
    bool ready = session->load(std::vector<uint8_t>(image, image + length), error) &&
                 session->set_command_tail(tail, error) &&
                 (!debug || session->debug(kMapPath, error));
    if (!ready) {
        session->fail(error);
        return 0;
    }
    session->set_input(std::string(input, input_length));
    return 1;
}

// The debugger, while the run has one: a command line for it, a pause of the program (it
// stops where it is, "interrupted"), whether it waits at its prompt
// with all sent done, how often it came to wait, and what it said per command (separated by
// the record separator, 0x1E), taken.
EMSCRIPTEN_KEEPALIVE void velmor_debug_send(const char *line) {
    if (session && session->commands()) session->commands()->send(line);
}
EMSCRIPTEN_KEEPALIVE void velmor_debug_interrupt() {
    if (session && session->commands()) session->interrupt();
}
EMSCRIPTEN_KEEPALIVE int velmor_debug_idle() {
    return session && session->commands() && session->commands()->idle() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double velmor_debug_stops() {
    return session && session->commands() ? session->commands()->stops() : 0;
}
EMSCRIPTEN_KEEPALIVE const char *velmor_debug_replies() {
    handed_out.clear();
    if (session && session->commands())
        for (const std::string &reply : session->commands()->take_replies())
            handed_out += reply + '\x1e';
    return handed_out.c_str();
}
// The source line of the statement the debugger waits in (0 for none), and its column.
EMSCRIPTEN_KEEPALIVE int velmor_debug_line() { return session ? session->stopped_at().first : 0; }
EMSCRIPTEN_KEEPALIVE int velmor_debug_column() {
    return session ? session->stopped_at().second : 0;
}

// Runs a slice of at most `instructions` (a double: JavaScript numbers hold 2^53 exactly).
// Called with ccall's async option: it may suspend while the program waits.
EMSCRIPTEN_KEEPALIVE int velmor_run(double instructions) {
    if (!session) return int(web::SliceEnd::Stopped);
    return int(session->run(uint64_t(instructions)));
}

EMSCRIPTEN_KEEPALIVE void velmor_stop() {
    if (session) session->stop();
}
EMSCRIPTEN_KEEPALIVE void velmor_feed_keys(const char *keys) {
    if (session) session->feed_keys(keys);
}
EMSCRIPTEN_KEEPALIVE int velmor_waiting_for_key() {
    return session && session->waiting_for_key() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int velmor_finished() { return !session || session->finished() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE double velmor_instructions() {
    return session ? double(session->instructions()) : 0;
}
// How the run ended: the machine's stop (vm::Stop), -1 when the page stopped it.
EMSCRIPTEN_KEEPALIVE int velmor_stop_kind() {
    if (!session) return -1;
    return session->stopped_by_page() ? -1 : int(session->result().stop);
}
EMSCRIPTEN_KEEPALIVE int velmor_exit_code() { return session ? session->result().exit_code : 0; }
EMSCRIPTEN_KEEPALIVE const char *velmor_message() {
    handed_out = session ? session->result().message : "";
    return handed_out.c_str();
}
// The console transcript in place, for the page to read the end of it without a copy.
EMSCRIPTEN_KEEPALIVE const char *velmor_console() {
    return session ? session->machine().console_output().data() : "";
}
EMSCRIPTEN_KEEPALIVE size_t velmor_console_size() {
    return session ? session->machine().console_output().size() : 0;
}
EMSCRIPTEN_KEEPALIVE const char *velmor_screen_text() {
    handed_out = session ? session->machine().screen_text() : "";
    return handed_out.c_str();
}

// Nonzero when the screen differs from the last picture: a CPU-bound program is not redrawn.
EMSCRIPTEN_KEEPALIVE int velmor_screen_changed() {
    return session && session->screen_changed() ? 1 : 0;
}
// The screen in RGBA, width() x height(), valid until the next call.
EMSCRIPTEN_KEEPALIVE const uint8_t *velmor_picture() {
    return session ? session->picture().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int velmor_picture_width() { return session ? session->width() : 0; }
EMSCRIPTEN_KEEPALIVE int velmor_picture_height() { return session ? session->height() : 0; }
EMSCRIPTEN_KEEPALIVE int velmor_picture_border() { return session ? session->border() : 0; }
// The text cursor: row * 256 + column, or -1 in graphics mode and while the program hides it.
EMSCRIPTEN_KEEPALIVE int velmor_cursor() {
    if (!session || session->machine().video_mode() == 0x13 || !session->machine().cursor_shown())
        return -1;
    auto [row, column] = session->machine().cursor();
    return row * 256 + column;
}

} // extern "C"
