// The map of a program (velmor -m): where each statement's code, variable, label and routine
// is. The compiler writes it with MapWriter; velmor-run reads it into a ProgramMap. A map is
// input like any other file: every line is checked, and a bad one is refused with its line
// number.
//
//   velmor map 1
//   source NAME                          (a control character or \ in NAME written \xHH)
//   image 0100 SIZE
//   statement ADDRESS SIZE LINE COLUMN   (in address order)
//   variable NAME ADDRESS SIZE
//   constant NAME ADDRESS VALUE
//   label NUMBER ADDRESS
//   routine ADDRESS SIZE LINE COLUMN [NAME]
//   runtime NAME ADDRESS SIZE            (NAME may hold spaces)
//
// Addresses are four hexadecimal digits, the rest decimal; lines and columns count from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm {

// The words of a line, as the map and the debugger's commands separate them: by blanks.
std::vector<std::string> words(const std::string &line);

struct MapStatement {
    uint16_t address, size;
    int line, column;
};

struct MapVariable {
    std::string name;
    uint16_t address, size;
};

struct MapConstant {
    std::string name;
    uint16_t address;
    int value;
};

struct MapLabel {
    int number;
    uint16_t address;
};

struct MapRoutine {
    uint16_t address, size;
    int line, column;
    std::string name; // empty for a routine literal that is not assigned directly
};

struct MapRuntime {
    std::string name;
    uint16_t address, size;
};

// Writes a map's lines in the order they are given (the statements first, in address order).
class MapWriter {
  public:
    MapWriter(const std::string &source_name, std::size_t image_size);
    void statement(unsigned address, long size, int line, int column);
    void variable(const std::string &name, unsigned address, long size);
    void constant(const std::string &name, unsigned address, int value);
    void label(const std::string &number, unsigned address);
    // An empty name for a routine literal that is not assigned directly.
    void routine(unsigned address, long size, int line, int column, const std::string &name);
    void runtime(const std::string &name, unsigned address, long size);
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

class ProgramMap {
  public:
    // Reads a map's text; std::nullopt with "line N: what is wrong" in error.
    static std::optional<ProgramMap> parse(const std::string &text, std::string &error);
    // Reads the map file and the source it names: relative to the map's directory, else to
    // the current one. A source that cannot be read leaves the map without source lines.
    static std::optional<ProgramMap> load(const std::string &path, std::string &error);

    std::string source_name;
    uint16_t image_start = 0x100, image_size = 0;
    std::vector<MapStatement> statements; // in address order, not overlapping
    std::vector<MapVariable> variables;
    std::vector<MapConstant> constants;
    std::vector<MapLabel> labels;
    std::vector<MapRoutine> routines;
    std::vector<MapRuntime> runtimes;
    // As shown on a terminal: control characters but TAB written \xNN. Empty when the source
    // could not be read.
    std::vector<std::string> source_lines;

    const MapStatement *statement_at(uint16_t offset) const;
    const MapRoutine *routine_at(uint16_t offset) const;
    const MapRuntime *runtime_at(uint16_t offset) const;
    const MapVariable *variable(const std::string &name) const;
    const MapConstant *constant(const std::string &name) const;
    const MapRoutine *routine(const std::string &name) const;
    const MapLabel *label(int number) const;
    // The first address of each statement that starts on this line, lowest first.
    std::vector<uint16_t> line_addresses(int line) const;
    // The text of a source line (1-based), "" when unknown.
    std::string source_line(int line) const;
    // "line 7:5: print x" for a statement (its source text when known).
    std::string describe(const MapStatement &) const;
    // Where an offset is in source terms: its statement, else the run-time routine or
    // routine it lies in; "" when the map says nothing about it.
    std::string place(uint16_t offset) const;
};

} // namespace vm
