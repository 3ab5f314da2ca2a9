// What a screen shows, for the cases that read one (the console cases and
// the terminal case) and for --render: its rows in the report, and the
// checks that the message is on the first row and, below it, what the
// reference run of the interpreter showed.
#include "windows-test.h"

#include <algorithm>

void note_rows(const std::vector<std::string> &rows, bool plain)
{
    for (const auto &row : rows) {
        (plain ? note_plain : note)((plain ? "|" : "  |") + row);
    }
}

namespace {

// The index of the last row that shows anything, or -1.
long last_shown(const std::vector<std::string> &rows)
{
    // The test comes before the decrement, so the unsigned index cannot wrap below 0, and an empty
    // vector gives -1.
    for (size_t i = rows.size(); i-- > 0;) {
        if (!rows[i].empty()) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

bool shows_anything(const std::vector<std::string> &rows)
{
    return last_shown(rows) >= 0;
}

} // namespace

// True means the screen is ready to be judged, not that it is right: either the first row can no
// longer become the message, or the last row has caught up with the reference.
bool rows_settled(const std::vector<std::string> &rows, const std::vector<std::string> &reference)
{
    // A half-drawn "YOU W" is a prefix of the message and keeps the wait going; "YOU L" is not,
    // and ends it at once.
    if (!rows.empty() && message_text.compare(0, rows[0].size(), rows[0]) != 0) {
        return true;
    }
    const long last = last_shown(rows);
    const long expected = last_shown(reference);
    // Row 0 is the message's, so the prompt must be at index 1 or lower. Only the last rows are
    // compared here; shows_reference checks the rest.
    return last >= 1 && expected >= 0 && rows[static_cast<size_t>(last)] == reference[static_cast<size_t>(expected)];
}

DWORD still_bound_ms(ULONGLONG reference_ms)
{
    // A reference run of 3000 ms gives 11000 ms, unless prompt_bound_ms is less. The minimum is
    // taken in 64 bits, before the cast could cut a large value short.
    return static_cast<DWORD>(std::min<ULONGLONG>(2 * reference_ms + 5000, prompt_bound_ms));
}

// Call this as soon as the reference run is over, since the time up to the call counts as its
// length.
DWORD still_bound_since(ULONGLONG started, const char *where)
{
    const ULONGLONG took = GetTickCount64() - started;
    const DWORD bound = still_bound_ms(took);
    note("reference run: " + std::to_string(took) + " ms; the program's " + where +
         " is judged once its last row is the reference's, or once it has held still for " +
         std::to_string(bound) + " ms");
    return bound;
}

Stillness::Stillness(DWORD bound_ms) : bound_ms_(bound_ms) {}

// Meant for repeated polling: each call compares rows with the previous call's, and a difference
// restarts the clock.
bool Stillness::held(const std::vector<std::string> &rows)
{
    const ULONGLONG now = GetTickCount64();
    if (rows != rows_ || since_ == 0) {
        rows_ = rows;
        since_ = now;
    }
    // A blank screen does not count as held, however long it stays blank.
    return shows_anything(rows) && now - since_ >= bound_ms_;
}

std::string missing_from(const std::vector<std::string> &rows)
{
    if (rows.empty() || rows[0] != message_text) {
        return "message";
    }
    // Anything on the second row passes as a prompt here; its wording is left to shows_reference.
    return rows.size() < 2 || rows[1].empty() ? "prompt" : "";
}

bool shows_reference(const std::vector<std::string> &rows, const std::vector<std::string> &reference,
                     const char *where)
{
    // The reference rows hold no message, so they are expected one row lower. Equality is exact:
    // an extra row fails too.
    std::vector<std::string> expected{message_text};
    expected.insert(expected.end(), reference.begin(), reference.end());
    if (rows == expected) {
        return true;
    }
    note(std::string("below the message the ") + where +
         " does not show what the reference run's interpreter showed; expected:");
    note_rows(expected);
    failed_because("other-prompt");
    return false;
}

bool screen_cases()
{
    return check_screen_table([](const std::string &line) { note(line); });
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
    // At end of file ReadFile succeeds with 0 bytes, which ends the loop.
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
