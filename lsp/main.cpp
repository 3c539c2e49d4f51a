// velmor-lsp: the VELMOR language server, which speaks the Language Server Protocol on its
// standard input and output. Each change of a document compiles it whole, in process.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "lsp/server.h"

namespace {

const char usage[] = R"(usage: velmor-lsp [--stdio] [--help] [--version]

The VELMOR language server: an editor starts it and talks to it on the standard input and
output, in the Language Server Protocol (JSON-RPC with Content-Length headers). Every change
of a document compiles it with the compiler's own library: diagnostics, hover, definition,
references, highlights, rename, symbols, completion, signature help and semantic tokens.

  --stdio     accepted and ignored: standard input and output are the only channel
  --help      print this help and exit
  --version   print the version and exit
)";

// One message's body, after its headers; false at the end of the input.
bool read_message(std::string &body) {
    // A return of false ends the loop in main, whether the input ran out, the length was unusable
    // or the body was cut short. Header lines other than the length are skipped, and blank lines
    // before a length are ignored.
    std::size_t length = 0;
    bool have_length = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            if (!have_length) continue;
            body.assign(length, '\0');
            return static_cast<bool>(std::cin.read(body.data(), static_cast<long>(length)));
        }
        constexpr std::string_view header = "Content-Length:";
        if (line.size() > header.size() &&
            strncasecmp(line.c_str(), header.data(), header.size()) == 0) {
            // A length beyond any source the compiler takes is no message of an editor's.
            char *end = nullptr;
            // strtoul skips the space after the colon. If end has not moved, there were no digits.
            // The limit, 64 << 20, is 67,108,864 bytes and is checked before the body is
            // allocated.
            unsigned long n = std::strtoul(line.c_str() + header.size(), &end, 10);
            if (end == line.c_str() + header.size() || n > (64ul << 20)) return false;
            length = n;
            have_length = true;
        }
    }
    return false;
}

void write_message(const lsp::json &message) {
    // The replace handler swaps invalid UTF-8 for the replacement character, where the default
    // would throw. The length sent is that of the dumped text in bytes, so it has to be taken
    // after dump.
    std::string body = message.dump(-1, ' ', false, lsp::json::error_handler_t::replace);
    std::cout << "Content-Length: " << body.size() << "\r\n\r\n" << body;
    std::cout.flush();
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmor-lsp %s\n", VELMOR_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--stdio") == 0) continue; // what some clients pass
        std::fprintf(stderr,
                     "velmor-lsp: unknown option '%s' (velmor-lsp --help lists the options)\n",
                     argv[i]);
        return 2;
    }
    // This has to come before the first use of cin or cout. The options above print through stdio
    // and return, so the two kinds of output do not mix.
    std::ios::sync_with_stdio(false);
    lsp::Server server;
    std::string body;
    // exited is tested first, so that after an exit notification the loop does not block waiting
    // for another message.
    while (!server.exited() && read_message(body)) {
        // With exceptions turned off, bad JSON comes back as a discarded value. The framing is
        // still intact then, so the loop answers with a null id and goes on to the next message.
        lsp::json message = lsp::json::parse(body, nullptr, false);
        if (message.is_discarded()) {
            write_message({{"jsonrpc", "2.0"},
                           {"id", nullptr},
                           {"error", {{"code", -32700}, {"message", "the message is not JSON"}}}});
            continue;
        }
        for (const lsp::json &out : server.handle(message)) write_message(out);
    }
    // Input that ends without an exit notification counts as a failure, even after a shutdown
    // request.
    return server.exited() ? server.exit_status() : 1;
}
