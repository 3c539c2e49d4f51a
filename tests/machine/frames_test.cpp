// Frames are taken by the machine's virtual time and instruction count, never by the host's
// clock: a run on a slow or loaded host takes the frames of a run on a fast one.
#include "harness.h"

#include "machine/frontends/frontends.h"

#include <chrono>
#include <thread>

namespace {

using namespace vmtest;

// The frames as they come, in memory.
class Screens : public vm::FrameSink {
  public:
    bool add(const vm::ScreenState &s, uint64_t, uint64_t, std::string *) override {
        shown.push_back(s);
        return true;
    }
    bool finish(std::string *) override { return true; }
    uint64_t bytes() const override { return 0; }
    std::vector<vm::ScreenState> shown;
};

// A host that falls behind now and then: longer than a slice of the run, at instructions that
// fall where they may in the program's drawing.
class Stalls : public vm::Observer {
  public:
    void before_instruction(vm::Machine &m) override {
        if (m.instructions() % 30011 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
};

std::vector<vm::ScreenState> frames_of(const std::vector<uint8_t> &image, vm::Observer *host) {
    TempDir dir;
    vm::Machine machine(dir.path.string());
    EXPECT_TRUE(machine.load_com(image));
    vm::Frontend headless;
    Screens screens;
    vm::FrameRecorder recorder(machine, headless, screens, 1000, 0);
    machine.set_frontend(&recorder);
    machine.set_observer(host);
    EXPECT_EQ(machine.run().stop, vm::Stop::Exited);
    std::string error;
    EXPECT_TRUE(recorder.finish(&error)) << error;
    return screens.shown;
}

// A program that never waits changes a pixel at every step: each frame shows the screen of a
// fixed instruction, however the host's time falls.
TEST(Frames, TheHostsSpeedChangesNoFrame) {
    std::vector<uint8_t> image = assemble(R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0xA000
        mov es, ax
        xor bx, bx
        mov dx, 4
    outer:
        mov cx, 0
    inner:
        mov [es:0], bl
        inc bx
        loop inner
        dec dx
        jnz outer
        int 0x20
    )");
    Stalls stalls;
    std::vector<vm::ScreenState> fast = frames_of(image, nullptr), slow = frames_of(image, &stalls);
    ASSERT_GE(fast.size(), 20u); // 4 x 65536 x 3 instructions: 79 ms
    ASSERT_EQ(slow.size(), fast.size());
    size_t changes = 0;
    for (size_t i = 0; i < fast.size(); i++) {
        EXPECT_TRUE(slow[i] == fast[i]) << "frame " << i;
        changes += i > 0 && !(fast[i] == fast[i - 1]);
    }
    EXPECT_GE(changes, 10u); // the pixel is seen to change between frames
}

} // namespace
