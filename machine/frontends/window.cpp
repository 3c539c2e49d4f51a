// The window front end: SDL2 draws the picture of the screen that --png writes, scaled by a
// whole factor with nearest pixels, and turns the window's keys into the machine's.
//
// SDL2 is loaded with dlopen when a window opens, not linked: linked, it and the fifty
// libraries it needs would load at every start of velmor-run, tripling an empty run's time.
// Only its header is needed to build; its functions are reached through the table below.
#include "machine/frontends/window.h"
#include "common/cp437.h"
#include "machine/devices/keyboard.h"
#include "machine/devices/stop_request.h"
#include "machine/frontends/frontends.h"
#include "machine/screen/text.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vm {

namespace {

// Every SDL function this file calls, without its SDL_ prefix.
#define VELMOR_SDL_FUNCTIONS(X)                                                                    \
    X(SetHint)                                                                                     \
    X(InitSubSystem)                                                                               \
    X(GetCurrentVideoDriver)                                                                       \
    X(Quit)                                                                                        \
    X(GetError)                                                                                    \
    X(GetDisplayUsableBounds)                                                                      \
    X(CreateWindow)                                                                                \
    X(DestroyWindow)                                                                               \
    X(GetWindowFlags)                                                                              \
    X(SetWindowFullscreen)                                                                         \
    X(CreateRenderer)                                                                              \
    X(DestroyRenderer)                                                                             \
    X(RenderSetLogicalSize)                                                                        \
    X(RenderSetIntegerScale)                                                                       \
    X(GetRendererOutputSize)                                                                       \
    X(SetRenderDrawColor)                                                                          \
    X(RenderClear)                                                                                 \
    X(RenderCopy)                                                                                  \
    X(RenderPresent)                                                                               \
    X(RenderReadPixels)                                                                            \
    X(CreateTexture)                                                                               \
    X(DestroyTexture)                                                                              \
    X(UpdateTexture)                                                                               \
    X(StartTextInput)                                                                              \
    X(PollEvent)                                                                                   \
    X(WaitEventTimeout)

struct Sdl {
#define VELMOR_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
    VELMOR_SDL_FUNCTIONS(VELMOR_SDL_POINTER)
#undef VELMOR_SDL_POINTER
};

// The loaded library's functions, once one window has opened (it stays loaded: SDL is started
// and ended again for the next window, as when it was linked).
const Sdl *sdl = nullptr;

} // namespace

bool load_sdl(const char *library, std::string *error) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = "--window needs SDL2 (libsdl2-2.0-0)";
        return false;
    }
    if (sdl) return true;
    static Sdl table;
#define VELMOR_SDL_RESOLVE(name)                                                                   \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, "SDL_" #name));              \
    if (!table.name) {                                                                             \
        if (error) *error = std::string("--window: ") + library + " has no SDL_" #name;            \
        return false;                                                                              \
    }
    VELMOR_SDL_FUNCTIONS(VELMOR_SDL_RESOLVE)
#undef VELMOR_SDL_RESOLVE
    sdl = &table;
    return true;
}

namespace {

// The size of the text screen's picture; mode 0x13's is half as large and drawn twice as big.
constexpr int kWidth = 656, kHeight = 416;
constexpr auto kDrawInterval = std::chrono::milliseconds(16);

// Keys without a character (or with codes of their own in combinations), by their names in
// the shared table of special keys.
struct Named {
    SDL_Keycode key;
    const char *name;
};
const Named kNamed[] = {
    {SDLK_UP, "up"},          {SDLK_DOWN, "down"},  {SDLK_LEFT, "left"},    {SDLK_RIGHT, "right"},
    {SDLK_HOME, "home"},      {SDLK_END, "end"},    {SDLK_PAGEUP, "pgup"},  {SDLK_PAGEDOWN, "pgdn"},
    {SDLK_INSERT, "ins"},     {SDLK_DELETE, "del"}, {SDLK_ESCAPE, "esc"},   {SDLK_RETURN, "enter"},
    {SDLK_KP_ENTER, "enter"}, {SDLK_TAB, "tab"},    {SDLK_BACKSPACE, "bs"}, {SDLK_F1, "f1"},
    {SDLK_F2, "f2"},          {SDLK_F3, "f3"},      {SDLK_F4, "f4"},        {SDLK_F5, "f5"},
    {SDLK_F6, "f6"},          {SDLK_F7, "f7"},      {SDLK_F8, "f8"},        {SDLK_F9, "f9"},
    {SDLK_F10, "f10"},        {SDLK_F11, "f11"},    {SDLK_F12, "f12"},
};

// The one modifier a key takes, Ctrl before Alt before Shift, as the BIOS sees them.
Modifier modifier(uint16_t mod) {
    return mod & KMOD_CTRL    ? Modifier::Ctrl
           : mod & KMOD_ALT   ? Modifier::Alt
           : mod & KMOD_SHIFT ? Modifier::Shift
                              : Modifier::None;
}

} // namespace

struct WindowFrontend::State {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    int texture_width = 0, texture_height = 0;
    int scale = 1;
    ScreenState shown;
    bool drawn = false;
    std::chrono::steady_clock::time_point last_draw{};
    Machine *machine = nullptr;
    ~State() {
        if (texture) sdl->DestroyTexture(texture);
        if (renderer) sdl->DestroyRenderer(renderer);
        if (window) sdl->DestroyWindow(window);
        sdl->Quit(); // all of it: the video subsystem starts D-Bus too
    }
};

std::unique_ptr<WindowFrontend> WindowFrontend::open(const std::string &title, int scale,
                                                     std::string *error) {
    if (!load_sdl(kSdlLibrary, error)) return nullptr;
    // Ctrl-C in the terminal stays ours (catch_interrupt), not a quit event.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("cannot open a window: ") + sdl->GetError();
        return nullptr;
    }
    // With no display named SDL falls back to a driver that shows nothing, and the run would
    // wait for keys that no one can type; such a driver serves only when SDL_VIDEODRIVER asks.
    auto set = [](const char *name) {
        const char *v = std::getenv(name);
        return v && *v;
    };
    const char *driver = sdl->GetCurrentVideoDriver();
    if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) &&
        !set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        sdl->Quit();
        if (error) *error = "cannot open a window: no display to show it on (DISPLAY is not set)";
        return nullptr;
    }
    auto s = std::make_unique<State>();
    if (scale <= 0) {
        SDL_Rect usable{0, 0, kWidth, kHeight};
        sdl->GetDisplayUsableBounds(0, &usable);
        scale = std::max(1, std::min(usable.w * 9 / 10 / kWidth, usable.h * 9 / 10 / kHeight));
    }
    s->scale = scale;
    s->window = sdl->CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kWidth * scale, kHeight * scale, SDL_WINDOW_RESIZABLE);
    // The software renderer: the pictures are small, and it needs no GL, which drivers differ in.
    if (s->window) s->renderer = sdl->CreateRenderer(s->window, -1, SDL_RENDERER_SOFTWARE);
    if (!s->renderer) {
        if (error) *error = std::string("cannot open a window: ") + sdl->GetError();
        return nullptr;
    }
    // Whole factors only, so that every pixel of the machine is a square of the same size.
    sdl->RenderSetLogicalSize(s->renderer, kWidth, kHeight);
    sdl->RenderSetIntegerScale(s->renderer, SDL_TRUE);
    sdl->StartTextInput();
    return std::unique_ptr<WindowFrontend>(new WindowFrontend(std::move(s)));
}

WindowFrontend::WindowFrontend(std::unique_ptr<State> s) : s_(std::move(s)) {}
WindowFrontend::~WindowFrontend() = default;
int WindowFrontend::scale() const { return s_->scale; }

void WindowFrontend::draw(const Machine &m, bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - s_->last_draw < kDrawInterval) return;
    s_->last_draw = now;
    ScreenState state = screen_state(m);
    if (s_->drawn && state == s_->shown && !force) return;
    Picture p = picture(state);
    s_->shown = std::move(state);
    s_->drawn = true;
    if (!s_->texture || p.width != s_->texture_width || p.height != s_->texture_height) {
        if (s_->texture) sdl->DestroyTexture(s_->texture);
        s_->texture = sdl->CreateTexture(s_->renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, p.width, p.height);
        s_->texture_width = p.width;
        s_->texture_height = p.height;
    }
    sdl->UpdateTexture(s_->texture, nullptr, p.rgb.data(), p.width * 3);
    sdl->SetRenderDrawColor(s_->renderer, 0, 0, 0, 255);
    sdl->RenderClear(s_->renderer);
    sdl->RenderCopy(s_->renderer, s_->texture, nullptr, nullptr);
    sdl->RenderPresent(s_->renderer);
}

std::vector<Key> WindowFrontend::events() {
    std::vector<Key> keys;
    SDL_Event e;
    while (sdl->PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: request_stop(kWindowClosed); break;
        case SDL_WINDOWEVENT:
            if (s_->machine) draw(*s_->machine, true);
            break;
        case SDL_KEYDOWN: {
            SDL_Keycode key = e.key.keysym.sym;
            bool ctrl = e.key.keysym.mod & KMOD_CTRL;
            if (ctrl && key == SDLK_c && interrupt_) {
                *interrupt_ = 1;
                break;
            }
            if (ctrl && key == SDLK_c) {
                request_stop(SIGINT);
                break;
            }
            // Alt+Enter is the window's, as in DOSBox: full screen and back.
            if ((e.key.keysym.mod & KMOD_ALT) && key == SDLK_RETURN) {
                bool full = sdl->GetWindowFlags(s_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
                sdl->SetWindowFullscreen(s_->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                break;
            }
            if (ctrl && key >= SDLK_a && key <= SDLK_z) {
                keys.push_back(key_for_char(uint8_t(key - SDLK_a + 1)));
                break;
            }
            for (const Named &n : kNamed)
                if (n.key == key)
                    keys.push_back(find_special_key(n.name)->with(modifier(e.key.keysym.mod)));
            break;
        }
        case SDL_TEXTINPUT: {
            // One key for each character typed; characters beyond ASCII by their CP437 code.
            const char *t = e.text.text;
            while (*t) {
                size_t len = 1;
                while ((uint8_t(t[len]) & 0xC0) == 0x80) len++;
                std::string ch(t, len);
                t += len;
                if (len == 1 && uint8_t(ch[0]) >= 0x20 && uint8_t(ch[0]) < 0x7F)
                    keys.push_back(key_for_char(uint8_t(ch[0])));
                else if (int code = cp437_code(ch); code > 0)
                    keys.push_back(Key{0, uint8_t(code)});
            }
            break;
        }
        default: break;
        }
    }
    return keys;
}

void WindowFrontend::poll(Machine &m) {
    s_->machine = &m;
    if (console_) console_->poll(m); // the lines it holds go out as they would without
    for (Key k : events()) m.feed_key(k.scan, k.ch);
    draw(m, false);
}

KeyWait WindowFrontend::wait_key(const Machine &m, std::chrono::steady_clock::time_point deadline,
                                 std::vector<Key> &keys) {
    draw(m, true);
    while (std::chrono::steady_clock::now() < deadline) {
        keys = events();
        if (!keys.empty()) return KeyWait::Got;
        if ((interrupt_ && *interrupt_) || stop_requested()) return KeyWait::Interrupted;
        sdl->WaitEventTimeout(nullptr, 20);
    }
    return KeyWait::TimedOut;
}

void WindowFrontend::sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) {
    auto now = std::chrono::steady_clock::now();
    auto end = now + std::min(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::microseconds(microseconds)),
                              deadline - now);
    if (s_->machine) draw(*s_->machine, false);
    // The window stays alive through a long wait: its events are taken in steps.
    while ((now = std::chrono::steady_clock::now()) < end && !stop_requested()) {
        if (s_->machine)
            for (Key k : events()) s_->machine->feed_key(k.scan, k.ch);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(10)));
    }
}

bool WindowFrontend::screenshot(const std::string &path, std::string *error) {
    int w = 0, h = 0;
    sdl->GetRendererOutputSize(s_->renderer, &w, &h);
    Picture p;
    p.width = w;
    p.height = h;
    p.rgb.resize(size_t(w) * size_t(h) * 3);
    // Drawn once more and read before it is presented: after a present the back buffer of some
    // renderers holds nothing defined.
    sdl->SetRenderDrawColor(s_->renderer, 0, 0, 0, 255);
    sdl->RenderClear(s_->renderer);
    if (s_->texture) sdl->RenderCopy(s_->renderer, s_->texture, nullptr, nullptr);
    bool read = sdl->RenderReadPixels(s_->renderer, nullptr, SDL_PIXELFORMAT_RGB24, p.rgb.data(),
                                      w * 3) == 0;
    sdl->RenderPresent(s_->renderer);
    if (!read) {
        if (error) *error = std::string("cannot read the window: ") + sdl->GetError();
        return false;
    }
    return write_png(p, path, error);
}

} // namespace vm
