// The debug adapter: DAP requests become the debugger's commands, and what the debugger says
// becomes DAP responses and events. The debugger asks its CommandSource for a line whenever
// it stops; the adapter answers requests there until one resumes the program, and that
// request's command (continue, next, step, finish) is the line it returns. A thread reads the
// client, so that a pause or a disconnect stops a program that is running.
#include "machine/tools/dap.h"

#include "common/program_map.h"
#include "machine/core/loader.h"
#include "machine/core/machine.h"
#include "machine/tools/debugger.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vm {

namespace {

using nlohmann::json;

// The client's messages, read on a thread of their own. A pause, terminate or disconnect also
// raises the flag that stops a running program at its next instruction.
class Inbox {
  public:
    Inbox(int fd, volatile std::sig_atomic_t *stop) : fd_(fd), stop_(stop) {
        // The thread blocks in read for most of its life, so next and pause_waiting share the
        // queue with it under mutex_.
        reader_ = std::thread([this] { read_all(); });
    }
    ~Inbox() { reader_.detach(); }
    // The next message; null once the client has gone.
    json next() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before waiting and after each wake, so a message queued earlier
        // is not missed and a spurious wake does no harm.
        ready_.wait(lock, [this] { return !queue_.empty() || ended_; });
        // Messages still queued when the client leaves are handed out first; null comes once the
        // queue is empty.
        if (queue_.empty()) return nullptr;
        json message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }

    // Whether a pause waits in the queue: the debugger lowers the flag whenever it resumes,
    // so a pause that came while it was stopped would be lost.
    bool pause_waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pause is only looked for, not removed: answer still has to respond to it.
        for (const json &m : queue_)
            if (m.value("command", "") == "pause") return true;
        return false;
    }

  private:
    void read_all() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            std::size_t header_end;
            // A read can end anywhere in a message or carry several, so the buffer keeps what is
            // left over for the next round.
            while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n <= 0) return finish();
                buffer.append(chunk, std::size_t(n));
            }
            std::smatch length;
            std::string header = buffer.substr(0, header_end);
            if (!std::regex_search(header, length,
                                   std::regex("Content-Length: *([0-9]+)", std::regex::icase)))
                return finish();
            // No request of a client's is near 16 MiB: a longer one ends the session.
            std::size_t size = std::stoul(length[1].str().substr(0, 9)), start = header_end + 4;
            // At most nine digits were converted, so the number stays below 1,000,000,000 and the
            // conversion cannot overflow before this test.
            if (size > (16u << 20)) return finish();
            // With the header "Content-Length: 20", header_end is 18, start is 22, and the loop
            // reads on until the buffer holds 42 bytes.
            while (buffer.size() < start + size) {
                ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n <= 0) return finish();
                buffer.append(chunk, std::size_t(n));
            }
            json message = json::parse(buffer.substr(start, size), nullptr, false);
            buffer.erase(0, start + size);
            // The length was still good, so the stream stays in step and a body that is not JSON
            // is skipped without ending the session.
            if (message.is_discarded()) continue;
            std::string command = message.value("command", "");
            // Raised by this thread on arrival, because the thread inside machine_->run takes no
            // message from the queue until the debugger next asks for a line.
            if (command == "pause" || command == "disconnect" || command == "terminate") *stop_ = 1;
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(message));
            ready_.notify_one();
        }
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the flag as well as ended_ covers both cases: a program that is running gets
        // stopped, and a caller waiting in next wakes and receives null.
        ended_ = true;
        *stop_ = 1;
        ready_.notify_one();
    }

    int fd_;
    volatile std::sig_atomic_t *stop_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<json> queue_;
    bool ended_ = false;
};

// Messages to the client, on standard output.
class Outbox {
  public:
    void send(json message) {
        // Sending is done by the thread in Adapter::run and never by the inbox's reader, so
        // neither the counter nor standard output needs a lock.
        message["seq"] = ++seq_;
        // The program may print bytes that are not valid UTF-8. A strict dump would throw on them;
        // this one substitutes a replacement character. The length in the header is counted
        // afterwards, in bytes of the finished text.
        std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // A write may take part of the data, so the loop carries on from where it stopped. On an
        // error the rest of the message is dropped.
        for (std::size_t done = 0; done < out.size();) {
            ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
            if (n <= 0) return;
            done += std::size_t(n);
        }
    }
    void event(const std::string &name, json body = json::object()) {
        send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
    }
    void respond(const json &request, json body = json::object()) {
        send({{"type", "response"},
              {"request_seq", request.value("seq", 0)},
              {"success", true},
              {"command", request.value("command", "")},
              {"body", std::move(body)}});
    }
    // The text is sent twice, as the short message and as the structured error in the body, which
    // are the two places the protocol gives a client to look for it.
    void refuse(const json &request, const std::string &message) {
        send({{"type", "response"},
              {"request_seq", request.value("seq", 0)},
              {"success", false},
              {"command", request.value("command", "")},
              {"message", message},
              {"body", {{"error", {{"id", 1}, {"format", message}}}}}});
    }
    void output(const std::string &text, const std::string &category) {
        // OutputEvents::flush runs at each poll, mostly with nothing pending, so empty text must
        // not become an event.
        if (!text.empty()) event("output", {{"category", category}, {"output", text}});
    }

  private:
    long seq_ = 0;
};

// What the program prints, as output events: sent between slices and whenever the debugger
// speaks, so that it comes before the stop it led to.
class OutputEvents : public Frontend {
  public:
    OutputEvents(Outbox &out, std::function<void()> between_slices)
        : out_(out), between_slices_(std::move(between_slices)) {}
    // Characters are gathered here and leave as one event at the next flush, which avoids a
    // message for each character.
    void console(char ch) override { pending_ += ch; }
    void poll(Machine &) override {
        flush();
        between_slices_();
    }
    void flush() {
        out_.output(pending_, "stdout");
        pending_.clear();
    }

  private:
    Outbox &out_;
    std::function<void()> between_slices_;
    std::string pending_;
};

// A breakpoint as the client set it, and the debugger's breakpoints or watch that make it.
struct ClientBreakpoint {
    enum Kind { line, function, data } kind;
    int id;
    // One request may make several breakpoints in the debugger, so a stop at any of these ids
    // counts as this one. The list is empty when the debugger refused the request, which is what
    // the client sees as unverified.
    std::vector<int> debugger_ids;
    std::string condition, hit_condition, log_message;
    // Counted by report_stop. The count starts again from zero whenever the client sends its list
    // anew, since set_breakpoints rebuilds the entries.
    uint64_t hits = 0;
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether `hits` satisfies a hit condition: "N" or ">= N" (the Nth hit and after), "> N",
// "== N", "< N", "<= N", "% N" (every Nth). An empty condition always holds.
bool hit_condition_holds(const std::string &condition, uint64_t hits) {
    std::smatch m;
    // Text that does not fit the pattern counts as no condition, so a mistyped one stops at each
    // hit instead of never.
    if (!std::regex_match(condition, m, std::regex(" *(>=|<=|==|=|>|<|%)? *([0-9]+) *")))
        return true;
    uint64_t n = std::stoull(m[2]);
    std::string op = m[1];
    if (op == ">") return hits > n;
    if (op == "==" || op == "=") return hits == n;
    if (op == "<") return hits < n;
    if (op == "<=") return hits <= n;
    // "% 3" holds at hits 3, 6 and 9. Testing n first keeps "% 0" from dividing by zero; it never
    // holds.
    if (op == "%") return n && hits % n == 0;
    // Left for ">=" and for a bare number: "3" is false for hits 1 and 2 and true from the third
    // on.
    return hits >= n;
}

// One thread runs both the program and the answers. machine_->run calls into the debugger, the
// debugger calls read, and read answers requests until it has a line to give back. The requests in
// turn call the debugger through command, so the two are nested whenever the program is stopped.
class Adapter : public CommandSource {
  public:
    explicit Adapter(int in)
        : inbox_(in, &stop_flag_), events_(out_, [this] {
              // Raises the flag again between slices, since the debugger's own resume may have
              // lowered it while the pause was still in the queue.
              if (inbox_.pause_waiting()) stop_flag_ = 1;
          }) {}
    int run();
    bool read(const char *prompt, std::string &line) override;

  private:
    // Before launch: initialize and launch. False when the client went away first.
    bool launch_request(const json &request);
    // Answers requests at a stop until one resumes the program (its command in `line`) or
    // ends the session (false).
    bool serve(std::string &line);
    // False ends the session. True with resume set hands line to the debugger, and true without it
    // means that the next request is to be answered.
    bool request(const json &r, std::string &line, bool &resume);
    bool answer(const json &r, std::string &line, bool &resume);
    std::string command(const std::string &line); // what the debugger says to it
    void set_breakpoints(const json &r, ClientBreakpoint::Kind kind);
    json stack_frames();
    json variables(int reference, bool hex);
    // The value the debugger's print gives an expression, or the debugger's error.
    bool print(const std::string &expression, const std::string &format, std::string &value);
    std::string log_text(const std::string &message);
    bool report_stop(const std::string &said); // false: go on without stopping
    std::string source_path() const;

    // Shared by the inbox, which raises it, and the debugger, which watches it. It stands before
    // inbox_ because members are built in order and the reader thread may write to it at once.
    volatile std::sig_atomic_t stop_flag_ = 0;
    Inbox inbox_;
    Outbox out_;
    OutputEvents events_;
    std::unique_ptr<Machine> machine_;
    std::optional<ProgramMap> map_;
    std::unique_ptr<Debugger> debugger_;
    // The stream may move its buffer as it grows, so the pointer and size hold good only after a
    // flush and until the next write. Offsets are therefore kept in place of pointers.
    char *said_ = nullptr; // the debugger's output, a memory stream
    // said_read_ marks how much of the output has been dealt with; read takes what lies beyond it
    // as the report of a stop.
    std::size_t said_size_ = 0, said_read_ = 0;
    std::FILE *said_stream_ = nullptr;
    std::string map_dir_;
    bool stop_on_entry_ = false, configured_ = false, first_stop_ = true, ended_ = false;
    bool disconnected_ = false;
    std::vector<ClientBreakpoint> breakpoints_;
    int next_breakpoint_ = 1;
    // Frames, as the last stack trace gave them: name and arguments.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, long>>>> frames_;
    std::vector<std::string> globals_; // the names the Globals scope listed last
};

std::string Adapter::command(const std::string &line) {
    // Everything from this offset on is the answer to this command, provided that the earlier
    // output was flushed, as read and this method both do.
    std::size_t from = said_size_;
    debugger_->command(line);
    std::fflush(said_stream_);
    std::string text(said_ + from, said_size_ - from);
    // Marks the answer as consumed; otherwise the next read would search it for a breakpoint or an
    // exit and could report a stop that did not happen.
    said_read_ = said_size_;
    return text;
}

std::string Adapter::source_path() const {
    if (!map_ || map_->source_name.empty()) return "";
    std::filesystem::path source(map_->source_name);
    // A relative name is tried beside the map first: with a map in /w/out, the source ../src/a.x
    // becomes /w/src/a.x if it exists there. Otherwise it is taken from the adapter's current
    // directory.
    if (source.is_relative() && std::filesystem::exists(map_dir_ / source))
        source = map_dir_ / source;
    std::error_code e;
    std::filesystem::path whole = std::filesystem::absolute(source, e);
    return (e ? source : whole).lexically_normal().string();
}

// Each refusal answers the client and returns false, which leaves run in its loop, ready for
// another launch request.
bool Adapter::launch_request(const json &r) {
    const json args = r.value("arguments", json::object());
    std::string cwd = args.value("cwd", "");
    auto path = [&](const std::string &name) {
        // Relative names are joined to the client's cwd: "a.com" with "/w" gives "/w/a.com".
        // Absolute names, and all names when no cwd was sent, pass unchanged.
        if (name.empty() || cwd.empty() || name[0] == '/') return name;
        return cwd + "/" + name;
    };
    std::string program = path(args.value("program", "")), error;
    std::vector<uint8_t> image;
    if (program.empty()) return out_.refuse(r, "launch needs a program (the .COM)"), false;
    if (!read_program(program, image, error)) return out_.refuse(r, error), false;
    if (args.contains("map") && args["map"].is_string() &&
        !args["map"].get<std::string>().empty()) {
        std::string map = path(args["map"]);
        map_ = ProgramMap::load(map, error);
        if (!map_) return out_.refuse(r, error), false;
        // Compares sizes only, which catches a map left over from a build of another length but
        // not one of equal length.
        if (map_->image_size != image.size())
            return out_.refuse(r, map + " is the map of another program"), false;
        map_dir_ = std::filesystem::path(map).parent_path().string();
    }
    machine_ = std::make_unique<Machine>(path(args.value("dir", cwd.empty() ? "." : cwd)));
    if (!machine_->load_com(image, &error)) return out_.refuse(r, error), false;
    std::vector<std::string> tail;
    // Split at white space with no regard for quotes, so "b c" in quotes still becomes two words.
    std::istringstream words(args.value("args", ""));
    for (std::string w; words >> w;) tail.push_back(w);
    if (!machine_->set_command_tail(tail, &error)) return out_.refuse(r, error), false;
    if (args.contains("keys")) machine_->type_keys(args.value("keys", ""));
    stop_on_entry_ = args.value("stopOnEntry", false);
    // Opened before the debugger is built, because the debugger is handed this stream to write to.
    said_stream_ = open_memstream(&said_, &said_size_);
    debugger_ = std::make_unique<Debugger>(*machine_, map_ ? &*map_ : nullptr, *this, said_stream_);
    debugger_->set_break_flag(&stop_flag_);
    machine_->set_frontend(&events_);
    machine_->set_observer(debugger_.get());
    out_.respond(r);
    // Tells the client that it may send its breakpoints. The configurationDone that follows them
    // is what the first call of read waits for.
    out_.event("initialized");
    return true;
}

int Adapter::run() {
    for (;;) {
        json r = inbox_.next();
        if (r.is_null()) return 0;
        std::string name = r.value("command", "");
        if (name == "initialize") {
            out_.respond(r, {{"supportsConfigurationDoneRequest", true},
                             {"supportsFunctionBreakpoints", true},
                             {"supportsConditionalBreakpoints", true},
                             {"supportsHitConditionalBreakpoints", true},
                             {"supportsLogPoints", true},
                             {"supportsDataBreakpoints", true},
                             {"supportsEvaluateForHovers", true},
                             {"supportsSetVariable", true},
                             {"supportsTerminateRequest", true},
                             {"supportsValueFormattingOptions", true},
                             // The debugger keeps the run's history.
                             {"supportsStepBack", true}});
        } else if (name == "launch") {
            bool launched = false;
            // A field of the wrong type, such as a number for the program, makes the JSON library
            // throw. The client gets a refusal and the adapter keeps running.
            try {
                launched = launch_request(r);
            } catch (const json::exception &e) {
                out_.refuse(r, std::string("malformed launch request: ") + e.what());
            }
            if (launched) break;
        } else if (name == "disconnect" || name == "terminate") {
            out_.respond(r);
            return 0;
        } else {
            out_.refuse(r, "no program yet: launch first");
        }
    }
    // Clears a flag that a message before the launch may have raised, so that it does not
    // interrupt the run.
    stop_flag_ = 0;
    Limits limits;
    limits.max_instructions = 0; // a person at the debugger decides when it has run enough
    RunResult result = machine_->run(limits);
    // The program's last text goes out before the debugger speaks about the result.
    events_.flush();
    debugger_->finished(result);
    if (!disconnected_) {
        // The session ended from the debugger's side (the client's messages ended).
        out_.event("terminated");
    }
    // Closing comes first: it writes out what is buffered and may still change said_, and the
    // memory then belongs to the caller to free.
    std::fclose(said_stream_);
    std::free(said_);
    return 0;
}

bool Adapter::read(const char *, std::string &line) {
    // Sends the program's text ahead of the stopped event, so the client shows it before the stop.
    events_.flush();
    std::fflush(said_stream_);
    std::string said(said_ + said_read_, said_size_ - said_read_);
    said_read_ = said_size_;
    if (first_stop_) {
        first_stop_ = false;
        // The program must not run before the client has finished its setup, or it could pass
        // breakpoints that are still on their way.
        while (!configured_) {
            bool resume = false;
            json r = inbox_.next();
            if (r.is_null()) return false;
            if (!request(r, line, resume)) return false;
        }
        // The debugger stops at the start in any case; without stopOnEntry the client is told
        // nothing of it and the program goes on.
        if (!stop_on_entry_ && !inbox_.pause_waiting()) {
            line = "continue";
            return true;
        }
        out_.event("stopped", {{"reason", stop_on_entry_ ? "entry" : "pause"},
                               {"threadId", 1},
                               {"allThreadsStopped", true}});
    } else if (!report_stop(said)) {
        // The breakpoint itself does not stop the program, but a pause the client has asked for
        // still must, so it is reported here with its own reason.
        if (!inbox_.pause_waiting()) {
            line = "continue";
            return true;
        }
        out_.event("stopped", {{"reason", "pause"}, {"threadId", 1}, {"allThreadsStopped", true}});
    }
    return serve(line);
}

bool Adapter::report_stop(const std::string &said) {
    std::smatch m;
    json body = {{"threadId", 1}, {"allThreadsStopped", true}};
    // The end of the program is looked for first, so text that also mentions a breakpoint is still
    // reported as the end. After this the session stays open for requests until the client leaves.
    if (std::regex_search(said, m, std::regex("program exited with code (-?[0-9]+)"))) {
        ended_ = true;
        out_.event("exited", {{"exitCode", std::stoi(m[1])}});
        out_.event("terminated");
        return true;
    }
    if (std::regex_search(said, m, std::regex("program stopped: ([^\n]*)"))) {
        ended_ = true;
        out_.output("velmor-run: " + m[1].str() + "\n", "stderr");
        body["reason"] = "exception";
        body["description"] = m[1].str();
        body["text"] = m[1].str();
    } else if (std::regex_search(said, m, std::regex("(breakpoint|watch) ([0-9]+)[,:]"))) {
        // This is the debugger's number, not the client's. "breakpoint 3, ..." gives 3, which is
        // then sought among the ids that each client breakpoint owns.
        int id = std::stoi(m[2]);
        ClientBreakpoint *hit = nullptr;
        for (ClientBreakpoint &b : breakpoints_)
            for (int d : b.debugger_ids)
                if (d == id) hit = &b;
        if (!hit) return false; // no longer the client's
        // Counted before the condition is tested, so the first hit is number 1. A hit that the
        // condition turns down still counts.
        hit->hits++;
        if (!hit_condition_holds(hit->hit_condition, hit->hits)) return false;
        // A log point prints and lets the program go on. It comes after the hit condition, so "%
        // 10" logs every tenth hit.
        if (!hit->log_message.empty()) {
            out_.output(log_text(hit->log_message) + "\n", "console");
            return false;
        }
        body["reason"] = hit->kind == ClientBreakpoint::data       ? "data breakpoint"
                         : hit->kind == ClientBreakpoint::function ? "function breakpoint"
                                                                   : "breakpoint";
        body["hitBreakpointIds"] = {hit->id};
    } else if (said.find("interrupted") != std::string::npos) {
        body["reason"] = "pause";
    } else {
        // What is left, when the text names neither an end, a breakpoint nor an interruption, is a
        // finished step.
        body["reason"] = "step";
    }
    // Lowered now that the stop is being reported, so that an old request does not interrupt the
    // next run.
    stop_flag_ = 0;
    out_.event("stopped", body);
    return true;
}

bool Adapter::serve(std::string &line) {
    for (;;) {
        json r = inbox_.next();
        if (r.is_null()) return false;
        bool resume = false;
        if (!request(r, line, resume)) return false;
        if (resume) return true;
    }
}

bool Adapter::request(const json &r, std::string &line, bool &resume) {
    try {
        return answer(r, line, resume);
    } catch (const json::exception &e) {
        // Returning true keeps the session alive: one bad request costs the client that request
        // alone.
        out_.refuse(r, std::string("malformed request: ") + e.what());
        return true;
    }
}

bool Adapter::answer(const json &r, std::string &line, bool &resume) {
    std::string name = r.value("command", "");
    const json args = r.value("arguments", json::object());
    if (name == "disconnect" || name == "terminate") {
        // Tells run that the client has left by its own request, so that it does not send a second
        // terminated event.
        disconnected_ = true;
        out_.respond(r);
        if (name == "terminate") out_.event("terminated");
        return false;
    }
    if (name == "configurationDone") {
        configured_ = true;
        out_.respond(r);
    } else if (name == "setBreakpoints") {
        set_breakpoints(r, ClientBreakpoint::line);
    } else if (name == "setFunctionBreakpoints") {
        set_breakpoints(r, ClientBreakpoint::function);
    } else if (name == "setDataBreakpoints") {
        set_breakpoints(r, ClientBreakpoint::data);
    } else if (name == "dataBreakpointInfo") {
        std::string variable = args.value("name", "");
        // Without a map there are no names to watch. The id returned is the variable's own name,
        // which set_breakpoints later puts after "watch"; a null id tells the client that no data
        // breakpoint is possible.
        bool known = map_ && map_->variable(variable);
        out_.respond(r, {{"dataId", known ? json(variable) : json(nullptr)},
                         {"description", known ? variable + " changes" : "not a variable"},
                         {"accessTypes", {"write"}}});
    } else if (name == "threads") {
        out_.respond(r, {{"threads", {{{"id", 1}, {"name", "8086"}}}}});
    } else if (name == "stackTrace") {
        json frames = stack_frames(); // none once the program has ended
        out_.respond(r, {{"stackFrames", frames}, {"totalFrames", frames.size()}});
    } else if (name == "scopes") {
        // References are numbered by range: 1 is the globals, 2 the registers, 100 to 999 the
        // arguments of frame N at 100 + N, and from 1000 the entries of globals_. The method
        // variables decodes the same ranges, so the two must change together.
        std::size_t frame = args.value("frameId", 0);
        json scopes = json::array();
        if (frame < frames_.size() && !frames_[frame].second.empty())
            scopes.push_back({{"name", "Arguments"},
                              {"presentationHint", "arguments"},
                              {"variablesReference", 100 + frame},
                              {"expensive", false}});
        if (map_)
            scopes.push_back(
                {{"name", "Globals"}, {"variablesReference", 1}, {"expensive", false}});
        scopes.push_back({{"name", "Registers"},
                          {"presentationHint", "registers"},
                          {"variablesReference", 2},
                          {"expensive", false}});
        out_.respond(r, {{"scopes", scopes}});
    } else if (name == "variables") {
        bool hex = args.value("format", json::object()).value("hex", false);
        out_.respond(r, {{"variables", variables(args.value("variablesReference", 0), hex)}});
    } else if (name == "setVariable") {
        int reference = args.value("variablesReference", 0);
        std::string target = args.value("name", "");
        // An argument's name depends on the frame it belongs to, so that frame is named to the
        // debugger first: reference 102 sends "frame 2".
        if (reference >= 100 && reference < 1000)
            command("frame " + std::to_string(reference - 100));
        std::string said = command("set " + target + " = " + args.value("value", ""));
        std::smatch m;
        // The value sent back is the one the debugger reports after setting it, which may be
        // written differently from what was typed. Without such a report its first line becomes
        // the refusal.
        if (std::regex_search(said, m, std::regex(" = ([^\n]*)")))
            out_.respond(r, {{"value", m[1].str()}});
        else
            out_.refuse(r, said.substr(0, said.find('\n')));
    } else if (name == "evaluate") {
        std::string expression = args.value("expression", "");
        // The prefix is six characters long, so "-exec registers" runs "registers" and returns the
        // whole of its output.
        if (expression.rfind("-exec ", 0) == 0) {
            // A debugger command as typed at its prompt, from the debug console.
            std::string said = command(expression.substr(6));
            out_.respond(r, {{"result", said}, {"variablesReference", 0}});
            return true;
        }
        bool hex = args.value("format", json::object()).value("hex", false);
        std::string value;
        if (print(expression, hex ? "/x" : "", value))
            out_.respond(r, {{"result", value}, {"variablesReference", 0}});
        else
            out_.refuse(r, value);
    } else if (name == "continue" || name == "next" || name == "stepIn" || name == "stepOut") {
        // Nothing is left to run. The client is told again that the program has ended, and resume
        // stays false so that requests are still answered.
        if (ended_) {
            out_.respond(r, {{"allThreadsContinued", true}});
            out_.event("terminated");
            return true;
        }
        line = name == "continue" ? "continue"
               : name == "next"   ? "next"
               : name == "stepIn" ? "step"
                                  : "finish";
        // Out of the main program is on to its end (the frames as they are now, not as the
        // client last asked for them).
        if (line == "finish" && stack_frames().size() <= 1) line = "continue";
        frames_.clear();
        // Answered before the program moves, so the response reaches the client ahead of the
        // stopped event that the movement leads to.
        out_.respond(r, name == "continue" ? json{{"allThreadsContinued", true}} : json::object());
        resume = true;
    } else if ((name == "stepBack" || name == "reverseContinue") && !ended_) {
        // Once the program has ended this branch is not taken, and the request falls through to
        // the refusal at the end.
        line = name == "stepBack" ? "reverse-next" : "reverse-continue";
        frames_.clear();
        out_.respond(r);
        resume = true;
    } else if (name == "pause") {
        out_.respond(r); // the program is stopped already, or stops at the flag the inbox raised
    } else if (name == "source") {
        out_.refuse(r, "the source is the file the map names");
    } else {
        out_.refuse(r, "velmor-run --dap does not support " + name);
    }
    return true;
}

// The client sends its full list for a kind each time, so the old ones of that kind are deleted
// and all are made again under new ids. The other kinds are left alone.
void Adapter::set_breakpoints(const json &r, ClientBreakpoint::Kind kind) {
    const json args = r.value("arguments", json::object());
    std::string ids;
    for (const ClientBreakpoint &b : breakpoints_)
        if (b.kind == kind)
            for (int d : b.debugger_ids) ids += " " + std::to_string(d);
    // One command deletes them all, as in "delete 2 5". With no ids it is not sent.
    if (!ids.empty()) command("delete" + ids);
    std::erase_if(breakpoints_, [&](const ClientBreakpoint &b) { return b.kind == kind; });
    json reply = json::array();
    std::string path = source_path();
    for (const json &wanted : args.value("breakpoints", json::array())) {
        ClientBreakpoint b{kind,
                           next_breakpoint_++,
                           {},
                           wanted.value("condition", ""),
                           wanted.value("hitCondition", ""),
                           wanted.value("logMessage", "")};
        // Conditions are the debugger's, in its expressions.
        std::string condition = b.condition.empty() ? std::string() : " if " + b.condition;
        std::string said =
            kind == ClientBreakpoint::line
                ? command("break " + std::to_string(wanted.value("line", 0)) + condition)
            : kind == ClientBreakpoint::function
                ? command("break " + wanted.value("name", std::string()) + condition)
                : command("watch " + wanted.value("dataId", std::string()) + condition);
        json shown = {{"id", b.id}};
        std::smatch m;
        // Each line of the answer may name another breakpoint: "breakpoint 4: ..." and "breakpoint
        // 5: ..." leave both 4 and 5 in the list.
        for (const std::string &l : lines_of(said))
            if (std::regex_search(l, m, std::regex("^(breakpoint|watch) ([0-9]+)[: ]")))
                b.debugger_ids.push_back(std::stoi(m[2]));
        shown["verified"] = !b.debugger_ids.empty();
        // The client is shown the debugger's complaint, without the seven characters of "error: "
        // when it begins that way.
        if (b.debugger_ids.empty())
            shown["message"] = said.substr(said.rfind("error: ", 0) == 0 ? 7 : 0);
        // The position the debugger names may differ from the one asked for, and sending it back
        // lets the client move its marker there.
        if (std::regex_search(said, m, std::regex("line ([0-9]+):([0-9]+)"))) {
            shown["line"] = std::stoi(m[1]);
            shown["column"] = std::stoi(m[2]);
            if (!path.empty()) shown["source"] = {{"path", path}};
        }
        reply.push_back(shown);
        breakpoints_.push_back(std::move(b));
    }
    out_.respond(r, {{"breakpoints", reply}});
}

json Adapter::stack_frames() {
    frames_.clear();
    json list = json::array();
    std::string path = source_path();
    std::smatch m;
    std::regex frame("^#([0-9]+)  (.*?)(?: \\(([^)]*)\\))? at ([0-9A-F]{4}):([0-9A-F]{4})(?:  line "
                     "([0-9]+):([0-9]+))?");
    for (const std::string &l : lines_of(command("backtrace"))) {
        if (!std::regex_search(l, m, frame)) continue;
        std::vector<std::pair<std::string, long>> arguments;
        // A copy of its own, because the iterators of the loop below need a string that outlives
        // each search.
        std::string text = m[3];
        std::smatch a;
        for (auto it = text.cbegin();
             std::regex_search(it, text.cend(), a, std::regex("(#[0-9]+)=(-?[0-9]+)"));
             it = a.suffix().first)
            arguments.push_back({a[1], std::stol(a[2])});
        // The size before the push is the index this frame is about to take, which is how scopes
        // finds it again.
        json f = {{"id", frames_.size()},
                  {"name", m[2].str()},
                  {"line", m[6].matched ? std::stoi(m[6]) : 0},
                  {"column", m[7].matched ? std::stoi(m[7]) : 0},
                  {"instructionPointerReference", m[4].str() + ":" + m[5].str()}};
        if (m[6].matched && !path.empty())
            f["source"] = {{"name", std::filesystem::path(path).filename().string()},
                           {"path", path}};
        else
            f["presentationHint"] = "subtle";
        frames_.push_back({m[2], arguments});
        list.push_back(f);
    }
    return list;
}

json Adapter::variables(int reference, bool hex) {
    json list = json::array();
    std::smatch m;
    auto variable = [&](const std::string &name, const std::string &value, int children = 0) {
        list.push_back({{"name", name}, {"value", value}, {"variablesReference", children}});
    };
    if (reference == 1 && map_) {
        globals_.clear();
        for (const MapVariable &v : map_->variables) {
            // A variable of one byte is printed with "/b" even when the client asks for
            // hexadecimal.
            std::string format = v.size < 2 ? "/b" : hex ? "/x" : "";
            std::string said = command("print" + format + " " + v.name);
            if (!std::regex_search(said, m, std::regex(" = ([^\n]*)"))) continue;
            // The reference is the place in globals_, not in the map, since variables that would
            // not print are skipped. If a byte a and a word b are listed first, b gets 1000 + 2 -
            // 1 = 1001, and a gets 0, meaning that it does not expand.
            globals_.push_back(v.name);
            variable(v.name, m[1], v.size < 2 ? 0 : 1000 + int(globals_.size()) - 1);
        }
    } else if (reference == 2) {
        std::string said = command("registers");
        std::string text = said;
        // "AX=1234" is shown as 0x1234, or as 4660 in decimal.
        for (auto it = text.cbegin();
             std::regex_search(it, text.cend(), m, std::regex("([A-Z]{2})=([0-9A-F]{4})"));
             it = m.suffix().first)
            variable(m[1], hex ? "0x" + m[2].str() : std::to_string(std::stol(m[2], nullptr, 16)));
        if (std::regex_search(said, m, std::regex("flags: ([^\n]*)"))) variable("flags", m[1]);
    } else if (reference >= 100 && reference < 1000) {
        std::size_t frame = std::size_t(reference - 100);
        // A reference from before the last resume may point past the present list; it then gives
        // an empty answer.
        if (frame < frames_.size())
            for (const auto &[name, value] : frames_[frame].second) {
                char text[16];
                // Only the low 16 bits are shown, and without a sign: -3 appears as 65533, or as
                // 0xFFFD in hexadecimal.
                std::snprintf(text, sizeof text, hex ? "0x%04lX" : "%ld", value & 0xFFFF);
                variable(name, text);
            }
    } else if (reference >= 1000 && std::size_t(reference - 1000) < globals_.size()) {
        // One variable in each of the debugger's formats.
        const std::string &name = globals_[std::size_t(reference - 1000)];
        const std::pair<const char *, const char *> formats[] = {
            {"d", "signed"},          {"u", "unsigned"},  {"x", "hexadecimal"},
            {"f", "8.8 fixed point"}, {"c", "character"}, {"s", "text at the address"}};
        // A format that the debugger cannot apply to this variable gives no " = " and is left out
        // of the list.
        for (const auto &[format, what] : formats) {
            std::string said = command(std::string("print/") + format + " " + name);
            if (std::regex_search(said, m, std::regex(" = ([^\n]*)"))) variable(what, m[1]);
        }
    }
    return list;
}

// On failure value holds the debugger's message, which evaluate sends as the refusal and log_text
// puts between angle brackets.
bool Adapter::print(const std::string &expression, const std::string &format, std::string &value) {
    std::string said = command("print" + format + " " + expression);
    std::string first = said.substr(0, said.find('\n'));
    if (first.rfind("error: ", 0) == 0) {
        value = first.substr(7);
        return false;
    }
    // "EXPRESSION = VALUE", where the expression may hold " = " itself.
    std::string shown = expression + " = ";
    // Matching the expression just sent keeps any " = " inside it from being taken for the
    // separator.
    if (first.rfind(shown, 0) == 0) {
        value = first.substr(shown.size());
        return true;
    }
    // Used when the debugger writes the expression in another form: the text after the last " = "
    // is then taken as the value, and a line with none counts as a failure.
    std::size_t at = first.rfind(" = ");
    value = at == std::string::npos ? first : first.substr(at + 3);
    return at != std::string::npos;
}

// A log message with each {EXPRESSION} replaced by its value.
std::string Adapter::log_text(const std::string &message) {
    std::string text;
    for (std::size_t i = 0; i < message.size(); i++) {
        std::size_t close = message.find('}', i);
        // A brace that is never closed is copied as ordinary text.
        if (message[i] != '{' || close == std::string::npos) {
            text += message[i];
            continue;
        }
        std::string value;
        // With x at 5, "x={x}!" becomes "x=5!". The expression runs to the first closing brace, so
        // it cannot contain one itself.
        bool printed = print(message.substr(i + 1, close - i - 1), "", value);
        text += printed ? value : "<" + value + ">";
        // Leaves i on the closing brace, which the loop's own increment then passes.
        i = close;
    }
    return text;
}

} // namespace

// Returns once the client has gone or the session is over. Since standard output carries the
// protocol, anything else printed there would break the client's reading of it.
int run_debug_adapter(int in) {
    Adapter adapter(in);
    return adapter.run();
}

} // namespace vm
