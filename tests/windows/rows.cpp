// What a screen shows, for the cases that read one (the console cases and
// the terminal case) and for --render: its rows in the report, and the
// checks that the message is on the first row and, below it, what the
// reference run of the interpreter showed.
#include "windows-test.h"

void note_rows(const std::vector<std::string> &rows, bool plain)
{
    for (const auto &row : rows) {
        (plain ? note_plain : note)((plain ? "|" : "  |") + row);
    }
}

bool rows_settled(const std::vector<std::string> &rows)
{
    return (rows.size() >= 2 && !rows[1].empty()) ||
           (!rows.empty() && message_text.compare(0, rows[0].size(), rows[0]) != 0);
}

std::string missing_from(const std::vector<std::string> &rows)
{
    if (rows.empty() || rows[0] != message_text) {
        return "message";
    }
    return rows.size() < 2 || rows[1].empty() ? "prompt" : "";
}

bool shows_reference(const std::vector<std::string> &rows, const std::vector<std::string> &reference,
                     const char *where)
{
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
