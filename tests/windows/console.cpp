// The console cases: the program in a console window of its own, as a
// double-click starts it, and in the console of the one who started it,
// as typed at a prompt. Both read the screen and type a key into it.
#include "windows-test.h"

namespace {

// The rows of the screen buffer down to the cursor's, trailing blanks cut.
std::vector<std::string> screen_rows(HANDLE out)
{
    std::vector<std::string> rows;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) {
        return rows;
    }
    const DWORD width = static_cast<DWORD>(info.dwSize.X);
    std::wstring line(width, L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(out, &line[0], width, COORD{0, y}, &read)) {
            break;
        }
        std::wstring row = line.substr(0, read);
        row.erase(row.find_last_not_of(L" \0", std::wstring::npos, 2) + 1);
        rows.push_back(narrow(row));
    }
    return rows;
}

void note_screen(const std::vector<std::string> &rows)
{
    note("the console showed " + std::to_string(rows.size()) + " rows:");
    note_rows(rows);
}

// Watches the console the program writes to until the message is on the
// first row and PAUSE's prompt on the one below it, then checks that the
// program still waits, presses one key (not Enter) and checks that it ends
// with exit status 0.
bool console_run(const Child &child, HANDLE in, HANDLE out)
{
    std::vector<std::string> rows;
    const bool prompt_up = poll_until(prompt_bound_ms, [&] {
        rows = screen_rows(out);
        return rows_settled(rows) || !child.running();
    });
    const std::string missing = missing_from(rows);
    if (missing == "message") {
        note(prompt_up ? "the first row is not the message"
                       : "no message within " + std::to_string(prompt_bound_ms / 1000) + " s");
        failed_because(prompt_up ? "other-message" : "no-message");
        note_screen(rows);
        return false;
    }
    if (!prompt_up || missing == "prompt") {
        note(prompt_up ? "the program ended before PAUSE's prompt was up, exit status " +
                             std::to_string(child.exit_code())
                       : "no prompt within " + std::to_string(prompt_bound_ms / 1000) + " s");
        failed_because(prompt_up ? "no-prompt" : "prompt-timeout");
        note_screen(rows);
        return false;
    }
    note_screen(rows);
    if (!still_waiting(child, "right after the prompt")) {
        return false;
    }

    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = 'X';
    key.Event.KeyEvent.wVirtualScanCode = 0x2d;
    key.Event.KeyEvent.uChar.UnicodeChar = L'x';
    DWORD written = 0;
    if (!WriteConsoleInputW(in, &key, 1, &written) || written != 1) {
        note(last_error("WriteConsoleInput"));
        return false;
    }
    note("pressed the key x");
    const bool ended = ends_with(child, 0);
    if (!ended) {
        note_screen(screen_rows(out));
    }
    return ended;
}

HANDLE open_console(const wchar_t *name, bool inheritable)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

} // namespace

// As Explorer starts a double-clicked program: a console window of its own,
// nothing redirected. The driver attaches to that console to read it.
bool own_console(const std::wstring &program)
{
    FreeConsole();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    Child child;
    if (!child.start(program, command_line_of(program, {}), CREATE_NEW_CONSOLE, si, {})) {
        return false;
    }
    // The console exists once the program's start-up has made it.
    const bool attached = poll_until(prompt_bound_ms, [&] {
        return AttachConsole(child.pid()) || !child.running();
    }) && child.running();
    if (!attached) {
        note(child.running() ? last_error("AttachConsole") + ": the program's console cannot be read"
                             : "the program ended with exit status " +
                                   std::to_string(child.exit_code()) +
                                   " before its console could be read");
        return false;
    }
    note("attached to the program's console");
    bool ok = false;
    {
        const Handle in(open_console(L"CONIN$", false));
        const Handle out(open_console(L"CONOUT$", false));
        if (!in.valid() || !out.valid()) {
            note(last_error("opening the program's console"));
        } else {
            ok = console_run(child, in.h, out.h);
        }
    }
    // Leave the console before its window goes: under Wine a process still
    // attached when the console host ends is ended too, with status 0.
    FreeConsole();
    return ok;
}

// As when typed at a prompt: the program shares the driver's console.
bool shared_console(const std::wstring &program)
{
    FreeConsole();
    if (!AllocConsole()) {
        note(last_error("AllocConsole"));
        return false;
    }
    note("made a console of its own to share");
    const Handle in(open_console(L"CONIN$", true));
    const Handle out(open_console(L"CONOUT$", true));
    if (!in.valid() || !out.valid()) {
        note(last_error("opening the console"));
        return false;
    }
    Child child;
    return child.start(program, command_line_of(program, {}), 0, standard_handles(in.h, out.h, out.h),
                       {in.h, out.h}) &&
           console_run(child, in.h, out.h);
}

