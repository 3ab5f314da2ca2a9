// What a screen shows, for the cases that read one (the console cases and
// the terminal case) and for --render: its rows in the report, and the one
// check that the message is on the first row and PAUSE's prompt below it.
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
