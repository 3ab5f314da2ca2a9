// The terminal case's model of a screen, in standard C++ alone, so that
// its table of streams runs natively too (screen-native.cpp, the native
// suites' screen-model case) as well as in the Windows driver
// (tests/windows/), which builds screen.cpp with its own files.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The bytes of s with control and non-ASCII characters escaped.
std::string escaped(const std::string &s);

// A terminal's screen as far as the terminal case needs it: rows of cells
// that a VT stream draws on. It takes printable UTF-8, CR, LF, BS and HT;
// the cursor moves CUP, HVP, CUF, CUB, CUU, CUD and CHA; the erasures EL,
// ED and ECH. SGR, DEC private modes, OSC strings and other escapes draw
// nothing. It answers the requests DA1 (ESC [ c) and DSR (ESC [ 6 n), as
// a terminal must, or a pseudo console waits for the answer.
class Screen {
public:
    static constexpr int default_width = 80;
    static constexpr int default_height = 25;
    explicit Screen(int width = default_width, int height = default_height);
    void feed(const std::string &bytes);
    // What the screen has answered since the last call, to be sent back.
    std::string take_answers();
    // The rows down to the last one drawn on, in UTF-8, trailing blanks cut.
    std::vector<std::string> rows() const;

private:
    using Row = std::vector<char32_t>;
    enum class State { text, escape, escape_intermediate, csi, osc, osc_escape };
    static void put_utf8(std::string &out, char32_t c);
    void step(unsigned char c);
    void print(char32_t c);
    void line_feed();
    void control(unsigned char c);
    void csi(char final);
    int param(size_t index, int fallback) const;
    void erase(int row, int from, int to);

    int width_, height_;
    std::vector<Row> cells_;
    int x_ = 0, y_ = 0; // x_ == width_: a wrap is pending
    State state_ = State::text;
    std::string params_;
    bool private_ = false;
    char32_t code_ = 0;
    int pending_ = 0;
    std::string answers_;
};

// Feeds each stream of the model's table and tells `say` what it drew,
// one line a time; whether every stream drew its rows and got its answers.
bool check_screen_table(const std::function<void(const std::string &)> &say);
