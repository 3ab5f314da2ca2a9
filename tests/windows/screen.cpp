// A model of a terminal's screen, as small as the terminal case needs: it
// takes the VT stream that a pseudo console writes and keeps the rows a
// person would see. Its own table of streams, the `screen` case, and
// --render, which replays a recorded stream, are here too.
#include "windows-test.h"

#include <algorithm>
#include <cstdlib>

Screen::Screen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<size_t>(height), Row(static_cast<size_t>(width), U' '))
{
}

void Screen::feed(const std::string &bytes)
{
    for (unsigned char c : bytes) {
        step(c);
    }
}

std::string Screen::take_answers()
{
    std::string out;
    out.swap(answers_);
    return out;
}

std::vector<std::string> Screen::rows() const
{
    std::vector<std::string> out;
    for (const Row &row : cells_) {
        std::string line;
        for (char32_t c : row) {
            put_utf8(line, c);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(line);
    }
    // Blank rows at the bottom are no part of what was drawn.
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

void Screen::put_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

void Screen::step(unsigned char c)
{
    switch (state_) {
    case State::text:
        if (c == 0x1b) {
            state_ = State::escape;
        } else if (pending_ > 0) {
            // A continuation byte of UTF-8, or else a broken sequence,
            // which shows as U+FFFD as a terminal shows it.
            if ((c & 0xc0) == 0x80) {
                code_ = static_cast<char32_t>(code_ << 6 | (c & 0x3fu));
                if (--pending_ == 0) {
                    print(code_);
                }
            } else {
                pending_ = 0;
                print(0xfffd);
                step(c);
            }
        } else if (c >= 0xf0 && c < 0xf8) {
            code_ = static_cast<char32_t>(c & 0x07u);
            pending_ = 3;
        } else if (c >= 0xe0) {
            code_ = static_cast<char32_t>(c & 0x0fu);
            pending_ = 2;
        } else if (c >= 0xc0) {
            code_ = static_cast<char32_t>(c & 0x1fu);
            pending_ = 1;
        } else if (c >= 0x80) {
            print(0xfffd);
        } else if (c >= 0x20 && c != 0x7f) {
            print(c);
        } else {
            control(c);
        }
        break;
    case State::escape:
        if (c == '[') {
            state_ = State::csi;
            params_.clear();
            private_ = false;
        } else if (c == ']') {
            state_ = State::osc;
        } else if (c >= 0x20 && c <= 0x2f) {
            state_ = State::escape_intermediate; // ESC ( B and the like
        } else {
            state_ = State::text; // ESC 7, ESC 8, ESC =, ...: nothing on the screen
        }
        break;
    case State::escape_intermediate:
        if (c < 0x20 || c > 0x2f) {
            state_ = State::text;
        }
        break;
    case State::csi:
        if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
            params_ += static_cast<char>(c);
        } else if (c >= 0x3c && c <= 0x3f) {
            private_ = true; // ESC [ ? ... , ESC [ > ...
        } else if (c >= 0x20 && c <= 0x2f) {
            // An intermediate byte: kept out of the parameters.
        } else if (c >= 0x40 && c <= 0x7e) {
            state_ = State::text;
            csi(static_cast<char>(c));
        } else {
            state_ = State::text;
        }
        break;
    case State::osc:
        // To BEL, or to ST (ESC \).
        if (c == 0x07) {
            state_ = State::text;
        } else if (c == 0x1b) {
            state_ = State::osc_escape;
        }
        break;
    case State::osc_escape:
        state_ = c == '\\' ? State::text : State::osc;
        break;
    }
}

void Screen::print(char32_t c)
{
    if (x_ >= width_) {
        // The wrap that a character written in the last column deferred.
        x_ = 0;
        line_feed();
    }
    cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_)] = c;
    ++x_;
}

void Screen::line_feed()
{
    if (y_ + 1 < height_) {
        ++y_;
        return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<size_t>(width_), U' ');
}

void Screen::control(unsigned char c)
{
    switch (c) {
    case '\r': x_ = 0; break;
    case '\n': line_feed(); break;
    case '\b': x_ = std::max(0, std::min(x_, width_ - 1) - 1); break;
    case '\t': x_ = std::min(width_ - 1, (x_ / 8 + 1) * 8); break;
    default: break; // BEL and the rest draw nothing
    }
}

int Screen::param(size_t index, int fallback) const
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = params_.find(';', start);
        if (start == std::string::npos) {
            return fallback;
        }
        ++start;
    }
    const int value = std::atoi(params_.c_str() + start);
    return value == 0 ? fallback : value;
}

void Screen::erase(int row, int from, int to)
{
    Row &cells = cells_[static_cast<size_t>(row)];
    for (int x = std::max(0, from); x < std::min(to, width_); ++x) {
        cells[static_cast<size_t>(x)] = U' ';
    }
}

void Screen::csi(char final)
{
    const int n = param(0, 1);
    const int column = std::min(x_, width_ - 1);
    if (private_) {
        // DEC private modes (?25l, ?9001h, ?1004h) and requests with a
        // prefix change nothing that is drawn.
        return;
    }
    switch (final) {
    case 'H':
    case 'f':
        y_ = std::min(height_, param(0, 1)) - 1;
        x_ = std::min(width_, param(1, 1)) - 1;
        break;
    case 'A': y_ = std::max(0, y_ - n); x_ = column; break;
    case 'B': y_ = std::min(height_ - 1, y_ + n); x_ = column; break;
    case 'C': x_ = std::min(width_ - 1, column + n); break;
    case 'D': x_ = std::max(0, column - n); break;
    case 'G': x_ = std::min(width_, n) - 1; break;
    case 'K': {
        const int mode = param(0, 0);
        erase(y_, mode == 0 ? column : 0, mode == 1 ? column + 1 : width_);
        break;
    }
    case 'J': {
        const int mode = param(0, 0);
        if (mode == 0) {
            erase(y_, column, width_);
            for (int y = y_ + 1; y < height_; ++y) {
                erase(y, 0, width_);
            }
        } else if (mode == 1) {
            for (int y = 0; y < y_; ++y) {
                erase(y, 0, width_);
            }
            erase(y_, 0, column + 1);
        } else {
            for (int y = 0; y < height_; ++y) {
                erase(y, 0, width_);
            }
        }
        break;
    }
    case 'X': erase(y_, column, column + n); break;
    case 'c':
        // Device attributes: answered as a VT100 with advanced video.
        if (param(0, 0) == 0) {
            answers_ += "\x1b[?1;2c";
        }
        break;
    case 'n':
        if (param(0, 0) == 6) {
            answers_ += "\x1b[" + std::to_string(y_ + 1) + ";" + std::to_string(column + 1) + "R";
        } else if (param(0, 0) == 5) {
            answers_ += "\x1b[0n";
        }
        break;
    default: break; // SGR (m), window operations (t) and the rest
    }
}

// ---- The screen model's own cases ----

namespace {

// A stream, and the rows it must leave, with what it must answer.
struct Drawn {
    const char *name;
    std::string stream;
    std::vector<std::string> rows;
    std::string answers;
};

const std::string esc = "\x1b";

std::vector<Drawn> drawings()
{
    const std::string prompt = "Press any key to continue . . . ";
    const std::string shown_prompt = "Press any key to continue . . .";
    // Wine 8's style: a clear, then each character between cursor hide and
    // show, a blank as erase-line and a step right.
    std::string wine = esc + "[2J" + esc + "[m" + esc + "[H";
    for (const char c : std::string("YOU WIN!")) {
        wine += esc + "[?25l";
        wine += c == ' ' ? esc + "[K" + esc + "[1C" : std::string(1, c);
        wine += esc + "[?25h";
    }
    wine += "\r\n" + esc + "[?25l" + "Press" + esc + "[K" + esc + "[1Cany" + esc + "[K" + esc +
            "[1Ckey" + esc + "[K" + esc + "[1C" + esc + "[?25h";
    // The older Windows renderer: its mode requests, a clear, a title,
    // then runs placed by CUP, blanks by ECH and CUF.
    const std::string old_windows =
        esc + "[?9001h" + esc + "[?1004h" + esc + "[?25l" + esc + "[2J" + esc + "[m" + esc +
        "[H" + esc + "]0;C:\\Untitled1.exe\x07" + esc + "[?25h" + esc + "[?25l" + "YOU" + esc +
        "[1X" + esc + "[1CWIN!" + esc + "[72X" + esc + "[72C\r\n" + "Press any key to" + esc +
        "[1Ccontinue . . ." + esc + "[K" + esc + "[2;33H" + esc + "[?25h";
    // The newer one: a device-attributes request first, then the text as
    // the program wrote it.
    const std::string new_windows = esc + "[c" + esc + "[?25l" + "YOU WIN!\r\n" + prompt + esc +
                                    "[?25h";
    // Another message with the old renderer's moves, and one drawn over.
    const std::string wrong = esc + "[2J" + esc + "[H" + "YOU" + esc + "[1X" + esc + "[1CLOSE!" +
                              esc + "[K\r\n" + prompt;
    return {
        {"Wine 8's style", wine, {"YOU WIN!", "Press any key"}, ""},
        {"the older Windows renderer's style", old_windows, {"YOU WIN!", shown_prompt}, ""},
        {"the newer Windows renderer's style, with a device-attributes request", new_windows,
         {"YOU WIN!", shown_prompt}, "\x1b[?1;2c"},
        {"another message drawn with the same moves", wrong, {"YOU LOSE!", shown_prompt}, ""},
        {"a cursor-position request, answered where the cursor is",
         "YOU WIN!" + esc + "[6n", {"YOU WIN!"}, "\x1b[1;9R"},
        {"text placed by CUP, HVP and CHA, and moved by CUU, CUD and CUB",
         esc + "[2;5HWIN!" + esc + "[1;1fYOU" + esc + "[1B" + esc + "[2Dx" + esc + "[3G!" + esc +
             "[1A" + esc + "[4G-",
         {"YOU-", " x! WIN!"}, ""},
        {"erased by EL to the end and from the start, ED below, and ECH",
         "abcdefgh\r\n12345678\r\nzzzz" + esc + "[1;3H" + esc + "[K" + esc + "[2;4H" + esc + "[1K" +
             esc + "[2;6H" + esc + "[2X" + esc + "[3;1H" + esc + "[J",
         {"ab", "    5  8"}, ""},
        {"a backspace and a carriage return drawn over, UTF-8 letters kept",
         "YOU WIM\b\bIN!\r\n\xc5\x81\xc3\xb3""d\xc5\xba \xe8\xb7\xaf\rL", {"YOU WIN!", "L\xc3\xb3""d\xc5\xba \xe8\xb7\xaf"}, ""},
        {"a line longer than the screen wraps", std::string(80, 'a') + "b", {std::string(80, 'a'), "b"}, ""},
        {"SGR colours and an OSC ended by ST draw nothing",
         esc + "[1;31mYOU" + esc + "[0m " + esc + "]2;title" + esc + "\\WIN!", {"YOU WIN!"}, ""},
    };
}

} // namespace

bool screen_cases()
{
    bool ok = true;
    for (const Drawn &d : drawings()) {
        Screen screen;
        screen.feed(d.stream);
        const std::vector<std::string> rows = screen.rows();
        const std::string answers = screen.take_answers();
        const bool good = rows == d.rows && answers == d.answers;
        note(std::string(good ? "ok: " : "WRONG: ") + d.name + ", " + escaped(d.stream) + " rendered as:");
        note_rows(rows);
        if (!answers.empty() || !d.answers.empty()) {
            note("  answered " + escaped(answers) + (good ? "" : ", expected " + escaped(d.answers)));
        }
        if (rows != d.rows) {
            note("  expected:");
            note_rows(d.rows);
        }
        ok = ok && good;
    }
    return ok;
}

int render_file(const std::wstring &path)
{
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        note_plain(last_error(("opening " + narrow(path)).c_str()));
        return 2;
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    Screen screen;
    screen.feed(bytes);
    note_plain(narrow(path) + ": " + std::to_string(bytes.size()) + " bytes, rendered on " +
               std::to_string(Screen::default_width) + " by " +
               std::to_string(Screen::default_height) + ":");
    note_rows(screen.rows(), true);
    return 0;
}
