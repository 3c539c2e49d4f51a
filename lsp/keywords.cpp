/*
 * Holds the language's reserved words, each with a short explanation, and looks a word up among
 * them. The table is built when first asked for, and the lookup index is derived from it on the
 * first lookup, holding pointers to the table's entries instead of copies. The analysis relies on
 * this lookup to tell names from keywords: a word found here is not accepted as a new variable's
 * name. Adding or removing an entry therefore changes which declarations are recognised, not just
 * which words are explained.
 */
#include "lsp/keywords.h"

#include <unordered_map>

namespace lsp {

// Every call returns the same table, built once and never changed afterwards, so pointers and
// references to its entries stay good until the program's static objects are destroyed. The
// entries are grouped by subject, not sorted, so a binary search over them would fail;
// find_keyword is the way to look up one word.
const std::vector<Keyword> &keywords() {
    // An entry is the word, then its explanation with code in backticks; `rnd`, `gpos`, `Ypush`
    // and `Ypop` add a third string, the call form with its arguments. Adjacent literals without a
    // comma join into one string, as in the entry for `go`, so a comma lost after a word would
    // merge it with its explanation. Spelling includes case: `do` and `DO` are separate entries
    // with different meanings. The QWL commands count as keywords everywhere, so the analysis
    // reads no variable declaration in `*UP`.
    static const std::vector<Keyword> table = {
        {"go", "`go to N` jumps to line label N, `go to v` to the address in v, `go back` returns, "
               "`go check v` runs v's watcher"},
        {"to", "`go to` a label or address; `for v = a to b` counts up to b"},
        {"back",
         "`go back` returns from the running routine; at the top level it ends the program"},
        {"check", "`go check v` runs v's watcher now, as if v had just been stored"},
        {"for", "`for v = a to b block` runs the block for v = a to b, at least once; "
                "`for v = a link m block` follows a chain"},
        {"link",
         "`for v = a link m block`: after each pass v becomes the word at v + m, until it is 0"},
        {"while", "`while e block` runs the block while e is nonzero, testing before each pass"},
        {"if", "`if e [then] block [else block]`"},
        {"then", "optional after the condition of `if`; required after the condition of `should`"},
        {"else", "`if e then block else block`: belongs to the nearest `if`"},
        {"hedge", "`hedge v block` saves v, runs the block, and puts the old value back"},
        {"should", "`should v > 100 then block` runs the block after every later store into v for "
                   "which the condition holds"},
        {"do", "`do r(args)` calls routine r as a statement; `do r until e` calls until e is "
               "nonzero; `do { ... } until e` loops"},
        {"until", "`do r(args) until e` calls again until e is nonzero, at least once"},
        {"yield", "`yield e` returns from the routine with the value e"},
        {"call", "`call r(args)` calls routine r and gives the value it yields"},
        {"cut", "the code after `cut` in its routine runs the first time only"},
        {"paste",
         "`paste` returns at once the first time; the code after it runs every later time"},
        {"don't", "`don't r` switches routine r off: calling it returns at once"},
        {"reinstate", "`reinstate r` switches routine r on again after `don't`"},
        {"DISCARD", "`do r(args) DISCARD` drops the value a yielding routine returns"},
        {"MODULE", "`MODULE = { ... } END MODULE`: a program as one block, which needs no FIN"},
        {"END", "`END MODULE` closes a module"},
        {"FIN", "ends the program; nothing after it is read"},
        {"CONST", "`CONST a = 1, b = 2` defines named numbers"},
        {"TYPE", "`x TYPE = k` gives x the type tag of constant k"},
        {"STRONG", "`y STRONG = x` copies x into y when both carry the same type tag"},
        {"BYTE", "`a[i] BYTE = v` stores the low byte of v"},
        {"FORGET", "`FORGET x` removes the name x; a later `*x` declares a new variable"},
        {"PUSH", "`PUSH stack = e` pushes e onto a user stack (its first word is the free slot)"},
        {"POP", "`POP v = stack` pops a user stack's top word into v"},
        {"INLINE", "`INLINE { b1 b2 ... }` is a routine made of the given machine-code bytes"},
        {"out", "`out tty e`, `out file(h) e`, `out dac r red green blue`"},
        {"in", "`in tty v`, `in file(h) v`, `in chunk(h, n) v`, `in dac r red v`"},
        {"tty", "the console, in `in tty`, `out tty`, `poll tty` and `flush tty`"},
        {"file", "`in file(h) v` reads a byte, `out file(h) e` writes one"},
        {"chunk", "`in chunk(h, n) v` reads up to n bytes (64 without n) into v"},
        {"dac", "the palette: `out dac r red green blue`, `in dac r red v`"},
        {"create", "`create(h) = name` makes the file for reading and writing"},
        {"open", "`open(h) = name` opens an existing file for reading"},
        {"data", "`data(h) = name` opens an existing file for reading and writing"},
        {"close", "`close(h) = e` closes the file when e is nonzero"},
        {"eof", "`eof` is 1 when a read found the end of its file; `eof(h) = e` moves to the end"},
        {"flush", "`flush(h) = e` commits the file's writes; `flush tty` drops pending keys"},
        {"seek", "`seek(h) = p` or `seek(h by m) = p` moves to byte p (or p x m)"},
        {"by", "`seek(h by m) = p` moves to byte p x m"},
        {"print", "`print item, ...` writes strings, `EoL` and `@(row, column)` to the screen"},
        {"EoL", "a line end, in `print`"},
        {"border", "`border c` sets the border colour"},
        {"hgr", "switches to 320 x 200 pixels in 256 colours and clears the screen"},
        {"text", "switches back to the 80 x 25 text screen"},
        {"hplot", "`hplot x, y, c` sets pixel (x, y) to colour c"},
        {"hget", "`hget buf, x, y, w, h` copies a block of the screen into memory"},
        {"hput", "`hput buf, x, y, w, h` copies memory onto the screen"},
        {"poll", "`poll tty` is 255 when a key is waiting, 0 when not"},
        {"red", "a palette component, in `out dac` and `in dac`"},
        {"green", "a palette component, in `out dac` and `in dac`"},
        {"blue", "a palette component, in `out dac` and `in dac`"},
        {"sin", "`sin e`: the sine in thousandths; 256 units per turn"},
        {"cos", "`cos e`: the cosine in thousandths; 256 units per turn"},
        {"abs", "`abs e`: e with its sign bit cleared"},
        {"asc", "`asc e`: the low 7 bits of e"},
        {"fix", "`fix e`: e as an 8.8 fixed-point number"},
        {"int", "`int e`: the integer part of the 8.8 number e"},
        {"fre", "`fre e`: the free memory left (e is ignored)"},
        {"rnd",
         "`rnd(v)`: the next pseudo-random number from the seed variable v, which is updated",
         "rnd(seed)"},
        {"stu", "`stu e`: the text of e as an unsigned number"},
        {"str", "`str e`: the text of e as a signed number"},
        {"sif", "`sif e`: the text of the 8.8 number e with four decimals"},
        {"gpos", "`gpos(h, d)` moves file h's position d bytes on and gives the new position",
         "gpos(handle, distance)"},
        {"Ypush", "`Ypush(a, b)` leaves a and then b on the evaluation stack", "Ypush(a, b)"},
        {"Ypop", "`Ypop()` leaves nothing: what takes its value takes the word already there",
         "Ypop()"},
        {"QWL", "`QWL { commands }` scripts the text screen"},
        {"GO", "QWL: `GO column row` moves the cursor"},
        {"PRINT", "QWL: `PRINT string` prints at the cursor"},
        {"CENTRE", "QWL: `CENTRE string row` prints the string centred on the row"},
        {"CLRSCR", "QWL: blanks the screen"},
        {"CLREOL", "QWL: blanks the cursor's row"},
        {"CLREOD", "QWL: blanks from the cursor's row to the end of the screen"},
        {"LF", "QWL: moves the cursor one place left"},
        {"RT", "QWL: moves the cursor one place right"},
        {"UP", "QWL: moves the cursor one place up"},
        {"DN", "QWL: moves the cursor one place down"},
        {"INSLIN", "QWL: opens a blank line at the cursor"},
        {"DELLIN", "QWL: removes the line below the cursor"},
        {"PAUSE", "QWL: `PAUSE n` waits n x 32768 microseconds"},
        {"DO", "QWL: `DO n commands ;` runs the commands n times"},
        {"NB", "starts a comment that runs to the end of the line"},
    };
    return table;
}

// Returns the entry spelled exactly like `word`, or null when there is none. The pointer leads
// into the static table, so the caller must not free it. `don't` can be found because the
// analysis's tokenizer keeps an apostrophe inside a word.
const Keyword *find_keyword(std::string_view word) {
    // The lambda runs once, on the first lookup, and C++ makes concurrent first callers wait for
    // it to finish. Because it calls keywords(), the table is complete before the index is, and so
    // is destroyed after it; the index never outlives the entries it points to.
    static const std::unordered_map<std::string_view, const Keyword *> by_word = [] {
        std::unordered_map<std::string_view, const Keyword *> map;
        // The loop variable must stay a reference: the address of a copy would dangle after each
        // pass. The keys are views too, not strings of their own. Were a word listed twice,
        // emplace would keep the first entry, and the second would be in the table but never
        // found.
        for (const Keyword &k : keywords()) map.emplace(k.word, &k);
        return map;
    }();
    // find leaves the index unchanged on a miss: `Do` matches neither `do` nor `DO`, and the
    // answer is null.
    auto it = by_word.find(word);
    return it == by_word.end() ? nullptr : it->second;
}

} // namespace lsp
