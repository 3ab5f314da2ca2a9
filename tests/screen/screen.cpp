// A model of a terminal's screen, as small as the terminal case needs: it
// takes the VT stream that a pseudo console writes and keeps the rows a
// person would see. Its own table of streams is here too. Standard C++
// alone: no Windows header.
#include "screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::string escaped(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        char buf[8];
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    return out + "\" (" + std::to_string(s.size()) + " bytes)";
}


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

// ---- The screen model's own table ----

namespace {

// A stream, and the rows it must leave, with what it must answer.
struct Drawn {
    const char *name;
    std::string stream;
    std::vector<std::string> rows;
    std::string answers;
};

const std::string esc = "\x1b";

// Rows 1 to 26, a row each, on a screen of 25 rows: the first scrolls off.
std::string scrolled()
{
    std::string stream;
    for (int row = 1; row <= 26; ++row) {
        stream += std::to_string(row) + (row < 26 ? "\r\n" : "");
    }
    return stream;
}

std::vector<std::string> scrolled_rows()
{
    std::vector<std::string> rows;
    for (int row = 2; row <= 26; ++row) {
        rows.push_back(std::to_string(row));
    }
    return rows;
}

std::vector<Drawn> drawings()
{
    const std::string prompt = "Press any key to continue . . . ";
    const std::string shown_prompt = "Press any key to continue . . .";
    // Wine 8's style, as its pseudo console wrote it for the program
    // (tests/data/wine-8.vt): a clear, then each character between
    // cursor hide and show, a blank as erase-line and a step right.
    std::string wine = esc + "[2J" + esc + "[m" + esc + "[H";
    for (const char c : std::string("YOU WIN!")) {
        wine += esc + "[?25l";
        wine += c == ' ' ? esc + "[K" + esc + "[1C" : std::string(1, c);
        wine += esc + "[?25h";
    }
    wine += "\r\n" + esc + "[?25l" + "Press" + esc + "[K" + esc + "[1Cany" + esc + "[K" + esc +
            "[1Ckey" + esc + "[K" + esc + "[1C" + esc + "[?25h";
    // The renderer of the Server 2022 era, as microsoft/terminal's own tests
    // at v1.9.1942.0 have it (src/host/ut_host/ConptyOutputTests.cpp): the
    // first frame, ESC[2J ESC[m ESC[H ESC[?25h (_flushFirstFrame, lines
    // 158-161); a line's text as it was written (SimpleWriteOutputTest,
    // 218); CR LF to the next line (WriteTwoLinesUsesNewline, 255-257).
    const std::string first_frame = esc + "[2J" + esc + "[m" + esc + "[H" + esc + "[?25h";
    const std::string server_2022 = first_frame + "YOU WIN!" + "\r\n" + shown_prompt;
    // The same renderer repainting a row (InvalidateUntilOneBeforeEnd,
    // 344-345 and 360-363): CUF over 65 columns, then over the row again
    // "X", ECH of 13 blanks (more than the 8 that ECH costs, paint.cpp's
    // optimalToUseECH, line 435) and CUF past them, leaving the last
    // column's "O". A model that took each move for one step would draw it
    // elsewhere.
    const std::string repainted = first_frame + esc + "[65C" + "ABCDEFGHIJKLMNO" + esc + "[1;66H" + "X" +
                                  esc + "[13X" + esc + "[13C";
    // The renderer after microsoft/terminal #17510: at its start DA1, focus
    // events and win32 input mode (src/host/VtIo.cpp at 2058813, lines
    // 201-203), which it waits up to a second to be answered (line 216);
    // then the client's text passed through.
    const std::string passed_through = esc + "[c" + esc + "[?1004h" + esc + "[?9001h" + "YOU WIN!\r\n" +
                                       prompt;
    // Another message, drawn with CUP, ECH and CUF as a renderer may.
    const std::string wrong = esc + "[2J" + esc + "[H" + "YOU" + esc + "[1X" + esc + "[1CLOSE!" +
                              esc + "[K\r\n" + prompt;
    return {
        {"Wine 8's style", wine, {"YOU WIN!", "Press any key"}, ""},
        {"the Server 2022 renderer's first frame and lines (ConptyOutputTests.cpp)", server_2022,
         {"YOU WIN!", shown_prompt}, ""},
        {"the Server 2022 renderer repainting a row with CUF and ECH (ConptyOutputTests.cpp)", repainted,
         {std::string(65, ' ') + "X" + std::string(13, ' ') + "O"}, ""},
        {"the newer renderer's start (VtIo.cpp), with its device-attributes request", passed_through,
         {"YOU WIN!", shown_prompt}, "\x1b[?1;2c"},
        {"another message drawn with the same moves", wrong, {"YOU LOSE!", shown_prompt}, ""},
        {"a title as VtSequences.cpp writes it, ended by BEL, draws nothing",
         esc + "]0;C:\\Untitled1.exe\x07" + "YOU WIN!", {"YOU WIN!"}, ""},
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
        {"a line feed on the last row scrolls the screen up one row", scrolled(), scrolled_rows(), ""},
        {"tabs stop every eight columns", "a\tbc\td", {"a       bc      d"}, ""},
        {"SGR colours and an OSC ended by ST draw nothing",
         esc + "[1;31mYOU" + esc + "[0m " + esc + "]2;title" + esc + "\\WIN!", {"YOU WIN!"}, ""},
    };
}

void say_rows(const std::function<void(const std::string &)> &say, const std::vector<std::string> &rows)
{
    for (const auto &row : rows) {
        say("  |" + row);
    }
}

} // namespace

bool check_screen_table(const std::function<void(const std::string &)> &say)
{
    bool ok = true;
    for (const Drawn &d : drawings()) {
        Screen screen;
        screen.feed(d.stream);
        const std::vector<std::string> rows = screen.rows();
        const std::string answers = screen.take_answers();
        const bool good = rows == d.rows && answers == d.answers;
        say(std::string(good ? "ok: " : "WRONG: ") + d.name + ", " + escaped(d.stream) + " rendered as:");
        say_rows(say, rows);
        if (!answers.empty() || !d.answers.empty()) {
            say("  answered " + escaped(answers) + (good ? "" : ", expected " + escaped(d.answers)));
        }
        if (rows != d.rows) {
            say("  expected:");
            say_rows(say, d.rows);
        }
        ok = ok && good;
    }
    return ok;
}
