// The window front end: under Xvfb, what the window shows is the --png picture scaled by a
// whole factor; in-process on SDL's dummy display, the window's keys reach the program.
#include "harness.h"

#include "../png_read.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VELMOR_TEST_WINDOW
#include "machine/frontends/window.h"

#include <SDL.h>
#endif

using namespace vmtest;

#ifndef VELMOR_TEST_WINDOW
TEST(Window, IsBuilt) {
    FAIL() << "velmor-run was built without SDL2 (libsdl2-dev; scripts/setup.sh installs it)";
}
#else

namespace {

// An X server of the test's own, ended with the test. Its display number is drawn from a wide
// range rather than being the first free one: a server of another run ending on a low number
// removes the socket of a new server that took the number over, and the connection fails.
struct Xvfb {
    Xvfb() {
        for (int attempt = 0; attempt < 20 && display.empty(); attempt++) {
            int number = 1000 + static_cast<int>((getpid() * 31 + attempt * 7919) % 30000);
            start(number);
        }
    }
    void start(int number) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string name = ":" + std::to_string(number);
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 3);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "1600x1000x24",
                   "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number once it is ready, and exits if the number is taken.
        pollfd p{fds[0], POLLIN, 0};
        char buf[16] = {};
        if (poll(&p, 1, 10000) > 0 && read(fds[0], buf, sizeof buf - 1) > 0)
            display = ":" + std::string(buf, strcspn(buf, "\n"));
        close(fds[0]);
        if (display.empty() && pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    std::string display;
};

} // namespace

TEST(Window, ShowsThePictureScaledByAWholeFactor) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb is needed for the window tests (scripts/setup.sh)";
    struct Case {
        const char *what, *source;
        int scale, factor; // the window's scale, and its pixels per pixel of the picture
    } cases[] = {
        {"text", R"(
            mov ax, 0x1001
            mov bh, 4
            int 0x10
            mov ah, 9
            mov dx, text
            int 0x21
            mov ax, 0xB800
            mov es, ax
            mov word [es:160], 0x1EDB
            mov word [es:162], 0x4F41
            int 0x20
        text: db 0xC9, 0xCD, 0xBB, ' caf', 0x82, ' ', 1, 13, 10, '$'
        )",
         1, 1},
        {"text", "mov ax, 0x0E41\nint 0x10\nint 0x20", 2, 2},
        {"mode 0x13", R"(
            mov ax, 0x13
            int 0x10
            mov ax, 0x1001
            mov bh, 9
            int 0x10
            mov ax, 0xA000
            mov es, ax
            xor di, di
            mov cx, 64000
        fill:
            mov ax, di
            stosb
            loop fill
            int 0x20
        )",
         1, 2},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string prog = program_file(dir, c.source);
        std::string shot = (dir.path / "window.png").string(), png = (dir.path / "f.png").string();
        std::string out;
        // The X libraries that SDL loads leave allocations behind at exit that the leak
        // checker of a sanitizer build cannot even name; the in-process test below keeps it.
        ASSERT_EQ(shell("DISPLAY=" + x.display + " LSAN_OPTIONS=detect_leaks=0 " + VELMOR_RUN_BIN +
                            " --window --scale " + std::to_string(c.scale) + " --window-shot " +
                            support::quoted(shot) + " --png " + support::quoted(png) + " " +
                            support::quoted(prog) + " 2>" +
                            support::quoted((dir.path / "errors").string()),
                        &out),
                  0)
            << dir.read("errors");
        if (std::string(c.what) == "text" && c.scale == 1) {
            EXPECT_EQ(out, "╔═╗ café ☺\n"); // standard output is a pipe: the lines go on
        }
        testpng::Image window, picture;
        ASSERT_TRUE(testpng::read(shot, window)) << c.what;
        ASSERT_TRUE(testpng::read(png, picture)) << c.what;
        ASSERT_EQ(window.width, picture.width * c.factor) << c.what;
        ASSERT_EQ(window.height, picture.height * c.factor) << c.what;
        int wrong = 0;
        for (int y = 0; y < window.height; y++)
            for (int x0 = 0; x0 < window.width; x0++)
                wrong += window.at(x0, y) != picture.at(x0 / c.factor, y / c.factor);
        EXPECT_EQ(wrong, 0) << c.what << " at scale " << c.scale;
    }
}

namespace {

// The codes six reads of int 0x16 function `function` get from the window's keys; none where
// the program did not end.
std::vector<uint16_t> six_keys(vm::WindowFrontend &window, int function) {
    vm::Machine m;
    if (!m.load_com(assemble("mov di, keys\nmov cx, 6\nnext: mov ah, " + std::to_string(function) +
                             "\nint 0x16\nstosw\nloop next\nint 0x20\nkeys: times 6 dw 0")))
        return {};
    m.set_frontend(&window);
    vm::Limits limits;
    limits.max_seconds = 5;
    if (m.run(limits).stop != vm::Stop::Exited) return {};
    std::vector<uint16_t> codes;
    for (int i = 0; i < 6; i++) codes.push_back(m.word(uint16_t(0x10F + 2 * i)));
    return codes;
}

} // namespace

// Keys typed into the window, as SDL hands them over: named keys, text beyond ASCII by its
// code page 437 code, and Ctrl with a letter.
TEST(Window, KeysReachTheProgram) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    auto window = vm::WindowFrontend::open("keys", 1, &error);
    ASSERT_TRUE(window) << error;
    auto key = [](SDL_Keycode sym, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    };
    auto text = [](const char *utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    };
    key(SDLK_UP);
    text("a");
    text("é");
    key(SDLK_b, KMOD_LCTRL);
    key(SDLK_F10);
    key(SDLK_RETURN);
    EXPECT_EQ(six_keys(*window, 0),
              (std::vector<uint16_t>{0x4800, 0x1E61, 0x0082, 0x3002, 0x4400, 0x1C0D}));
}

// The function and cursor keys with their modifiers reach the program with the codes of the
// enhanced keyboard BIOS (int 0x16 AH=0x10), from the same table as --keys and the terminal.
TEST(Window, ModifiedKeysGiveTheEnhancedCodes) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    auto window = vm::WindowFrontend::open("keys", 1, &error);
    ASSERT_TRUE(window) << error;
    struct Case {
        SDL_Keycode sym;
        uint16_t mod, code;
    } cases[] = {
        {SDLK_F11, 0, 0x8500},          {SDLK_F12, KMOD_LSHIFT, 0x8800},
        {SDLK_F1, KMOD_LSHIFT, 0x5400}, {SDLK_LEFT, KMOD_LCTRL, 0x73E0},
        {SDLK_HOME, KMOD_LALT, 0x9700}, {SDLK_TAB, KMOD_LSHIFT, 0x0F00},
    };
    for (const Case &c : cases) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = c.sym;
        e.key.keysym.mod = c.mod;
        SDL_PushEvent(&e);
    }
    std::vector<uint16_t> expected;
    for (const Case &c : cases) expected.push_back(c.code);
    EXPECT_EQ(six_keys(*window, 0x10), expected);
}

// Without SDL2 the window says what to install; velmor-run fails to start as on a bad option.
TEST(Window, MissingSdlIsNamed) {
    std::string error;
    EXPECT_FALSE(vm::load_sdl("libvelmor-no-such-sdl.so.0", &error));
    EXPECT_EQ(error, "--window needs SDL2 (libsdl2-2.0-0)");
}

// Under the debugger, Ctrl-C in the window stops a program that waits for a key at the int
// that waits (the debugger sees the flag before that instruction runs again); going on, the
// int waits again and takes the next key.
TEST(Window, CtrlCStopsAKeyWaitAtItsInt) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    auto window = vm::WindowFrontend::open("interrupt", 1, &error);
    ASSERT_TRUE(window) << error;
    volatile std::sig_atomic_t interrupted = 0;
    window->interrupt_waits_on(&interrupted);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_c;
    e.key.keysym.mod = KMOD_LCTRL;
    SDL_PushEvent(&e);
    struct Debugger : vm::Observer {
        volatile std::sig_atomic_t *flag;
        std::vector<uint16_t> stops;
        void before_instruction(vm::Machine &m) override {
            if (!*flag) return;
            *flag = 0;
            stops.push_back(m.regs().ip); // while running: the registers now
            SDL_Event x{};
            x.type = SDL_TEXTINPUT;
            x.text.text[0] = 'x';
            SDL_PushEvent(&x);
        }
    } debugger;
    debugger.flag = &interrupted;
    vm::Machine m;
    ASSERT_TRUE(m.load_com(assemble(R"(
            mov ah, 0
            int 0x16
            mov [key], ax
            int 0x20
        key: dw 0
    )")));
    m.set_frontend(window.get());
    m.set_observer(&debugger);
    vm::Limits limits;
    limits.max_seconds = 5;
    ASSERT_EQ(m.run(limits).stop, vm::Stop::Exited);
    EXPECT_EQ(debugger.stops, std::vector<uint16_t>{0x102});
    EXPECT_EQ(m.word(0x109), 0x2D78);
}

// In a pipeline, what the program prints goes out as the run goes on, not all at its end:
// under the debugger, in its place among the debugger's lines.
TEST(Window, WhatTheProgramPrintsKeepsItsPlaceInAPipeline) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
            mov ah, 9
            mov dx, text
            int 0x21
            int 0x20
        text: db 'printed', 13, 10, '$'
    )");
    dir.write("commands", "continue\n");
    std::string out;
    ASSERT_EQ(shell("SDL_VIDEODRIVER=dummy LSAN_OPTIONS=detect_leaks=0 " +
                        std::string(VELMOR_RUN_BIN) + " --window --debug-commands " +
                        support::quoted((dir.path / "commands").string()) + " " +
                        support::quoted(prog) + " 2>/dev/null",
                    &out),
              0);
    EXPECT_NE(out.find("(velmor) continue\nprinted\nprogram exited with code 0\n"),
              std::string::npos)
        << out;
}

// With no display SDL would fall back to one that shows nothing, and the run would wait
// unseen for keys no one can type: --window is refused instead.
TEST(Window, WithNoDisplayIsRefused) {
    TempDir dir;
    std::string prog = program_file(dir, "int 0x20");
    std::string err;
    EXPECT_EQ(shell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR=" +
                        support::quoted(dir.path.string()) + " LSAN_OPTIONS=detect_leaks=0 " +
                        std::string(VELMOR_RUN_BIN) + " --window " + support::quoted(prog) +
                        " 2>&1 </dev/null",
                    &err),
              121);
    EXPECT_NE(err.find("velmor-run: cannot open a window: no display to show it on"),
              std::string::npos)
        << err;
}

#endif

// SDL2 and the libraries it needs load only with a window: an empty run starts in a few
// milliseconds. The loader lists what it would load and stops (as ldd has it do).
TEST(Window, RunsWithoutOneLoadNoSdl) {
    std::string out;
    ASSERT_EQ(shell("LD_TRACE_LOADED_OBJECTS=1 " + std::string(VELMOR_RUN_BIN), &out), 0);
    EXPECT_NE(out.find("libc.so"), std::string::npos) << out;
    EXPECT_EQ(out.find("SDL"), std::string::npos) << out;
}
