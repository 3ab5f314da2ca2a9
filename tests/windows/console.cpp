// The console cases: the program in a console window of its own, as a
// double-click starts it, and in the console of the one who started it,
// as typed at a prompt. Both read the screen and type a key into it, and
// both first run the program's interpreter, "%COMSPEC% /c PAUSE", in a
// console of the same kind: what it shows is what the program must show
// below its message.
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

// The rows once they have not changed for quiet_ms, or as they are after
// settle_bound_ms: a row may be half drawn when first read.
std::vector<std::string> settled_rows(HANDLE out)
{
    std::vector<std::string> rows = screen_rows(out);
    ULONGLONG changed_at = GetTickCount64();
    const bool quiet = poll_until(settle_bound_ms, [&] {
        std::vector<std::string> now = screen_rows(out);
        if (now != rows) {
            rows = now;
            changed_at = GetTickCount64();
        }
        return GetTickCount64() - changed_at >= quiet_ms;
    });
    note(quiet ? "the console did not change for " + std::to_string(quiet_ms) + " ms: judging it"
               : "the console was still changing after " + std::to_string(settle_bound_ms) +
                     " ms: judging it as it is");
    return rows;
}

void note_screen(const std::vector<std::string> &rows)
{
    note("the console showed " + std::to_string(rows.size()) + " rows:");
    note_rows(rows);
}

// One key, x (not Enter), typed into the console.
bool press_key(HANDLE in)
{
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
        failed_because("no-key");
        return false;
    }
    note("pressed the key x");
    return true;
}

// The reference run's body: what the interpreter shows before its key,
// then that the key ends it.
bool reference_run(const Child &child, HANDLE in, HANDLE out, std::vector<std::string> &rows)
{
    const bool shown = poll_until(prompt_bound_ms, [&] {
        rows = screen_rows(out);
        return (!rows.empty() && !rows[0].empty()) || !child.running();
    });
    if (shown) {
        rows = settled_rows(out);
    }
    note("reference run: the interpreter showed " + std::to_string(rows.size()) + " rows:");
    note_rows(rows);
    if (rows.empty() || rows[0].empty()) {
        note("reference run: the interpreter showed nothing");
        failed_because("no-reference");
        return false;
    }
    if (!press_key(in) || !child.wait(end_bound_ms)) {
        note("reference run: the interpreter did not end after its key");
        failed_because("no-reference");
        return false;
    }
    return true;
}

// Watches the console the program writes to until the message is on the
// first row and, last, the row the reference run ended on (or until the
// screen has held still for still_bound, or the program has ended), checks
// that below the message it shows what the reference run showed and that
// the program still waits, presses one key and checks that it ends with
// exit status 0.
bool console_run(const Child &child, HANDLE in, HANDLE out, const std::vector<std::string> &reference,
                 DWORD still_bound)
{
    std::vector<std::string> rows;
    Stillness still(still_bound);
    bool held = false;
    const bool prompt_up = poll_until(prompt_bound_ms, [&] {
        rows = screen_rows(out);
        held = still.held(rows);
        return rows_settled(rows, reference) || !child.running() || held;
    });
    if (held) {
        note("the console showed the same rows for " + std::to_string(still_bound) +
             " ms without the reference's last row: judging it");
    }
    if (prompt_up) {
        rows = settled_rows(out);
    }
    // Judged unfinished: nothing settled within the bound, or a screen that
    // held still while the program ran.
    const bool waited_out = !prompt_up || held;
    const std::string waited = held ? "the console held still for " + std::to_string(still_bound) + " ms"
                                    : "nothing within " + std::to_string(prompt_bound_ms / 1000) + " s";
    const std::string missing = missing_from(rows);
    if (missing == "message") {
        note(waited_out ? "no message: " + waited : "the first row is not the message");
        failed_because(waited_out ? "no-message" : "other-message");
        note_screen(rows);
        return false;
    }
    if (!prompt_up || missing == "prompt") {
        note(waited_out ? "no prompt: " + waited
                        : "the program ended before PAUSE's prompt was up, exit status " +
                              std::to_string(child.exit_code()));
        failed_because(waited_out ? "prompt-timeout" : "no-prompt");
        note_screen(rows);
        return false;
    }
    note_screen(rows);
    if (!shows_reference(rows, reference, "console") || !still_waiting(child, "right after the prompt") ||
        !press_key(in)) {
        return false;
    }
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

using ConsoleBody = std::function<bool(const Child &, HANDLE in, HANDLE out)>;

// As Explorer starts a double-clicked program: a console window of its own,
// nothing redirected. The driver attaches to that console to read it.
bool in_own_console(const std::wstring &application, const std::wstring &line, const ConsoleBody &body)
{
    FreeConsole();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The window of the Windows Console Host itself, wherever Windows
    // Terminal is the default terminal: conhost hands a new console to the
    // default terminal unless, among others, the start asks for a hidden or
    // minimised window (microsoft/terminal, src/server/IoDispatchers.cpp,
    // _shouldAttemptHandoff: STARTF_USESHOWWINDOW with SW_SHOWMINNOACTIVE).
    // Minimised and not activated, it is read and typed into as any other,
    // and takes no focus from the desktop.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWMINNOACTIVE;
    Child child;
    if (!child.start(application, line, CREATE_NEW_CONSOLE, si, {})) {
        return false;
    }
    // The console exists once the program's start-up has made it.
    const bool attached = poll_until(prompt_bound_ms, [&] {
        return AttachConsole(child.pid()) || !child.running();
    }) && child.running();
    if (!attached) {
        note(child.running() ? last_error("AttachConsole") + ": the console cannot be read"
                             : "it ended with exit status " + std::to_string(child.exit_code()) +
                                   " before its console could be read");
        failed_because(child.running() ? "no-console" : "ended-early");
        return false;
    }
    note("attached to its console");
    bool ok = false;
    {
        const Handle in(open_console(L"CONIN$", false));
        const Handle out(open_console(L"CONOUT$", false));
        if (!in.valid() || !out.valid()) {
            note(last_error("opening its console"));
            failed_because("no-console");
        } else {
            ok = body(child, in.h, out.h);
        }
    }
    // Leave the console before its window goes: under Wine a process still
    // attached when the console host ends is ended too, with status 0.
    FreeConsole();
    return ok;
}

// As when typed at a prompt: a console of the driver's own, made afresh,
// shared with the child through its standard handles.
bool in_shared_console(const std::wstring &application, const std::wstring &line, const ConsoleBody &body)
{
    FreeConsole();
    if (!AllocConsole()) {
        note(last_error("AllocConsole"));
        failed_because("no-console");
        return false;
    }
    note("made a console of its own to share");
    const Handle in(open_console(L"CONIN$", true));
    const Handle out(open_console(L"CONOUT$", true));
    if (!in.valid() || !out.valid()) {
        note(last_error("opening the console"));
        failed_because("no-console");
        return false;
    }
    Child child;
    return child.start(application, line, 0, standard_handles(in.h, out.h, out.h), {in.h, out.h}) &&
           body(child, in.h, out.h);
}

// The case: the reference run, then the program, each in a console of the
// kind that RUN_IN makes.
bool console_case(const std::wstring &program,
                  bool (*run_in)(const std::wstring &, const std::wstring &, const ConsoleBody &))
{
    const Interpreter interpreter = program_interpreter(L"PAUSE", program);
    note("reference run: " + narrow(interpreter.command_line) + ", in a console of the same kind");
    std::vector<std::string> reference;
    const ULONGLONG started = GetTickCount64();
    if (!run_in(interpreter.application, interpreter.command_line,
                [&](const Child &child, HANDLE in, HANDLE out) { return reference_run(child, in, out, reference); })) {
        return false;
    }
    const DWORD still_bound = still_bound_since(started, "console");
    note("the program, in a console of its own kind");
    return run_in(program, command_line_of(program, {}), [&](const Child &child, HANDLE in, HANDLE out) {
        return console_run(child, in, out, reference, still_bound);
    });
}

} // namespace

bool own_console(const std::wstring &program)
{
    return console_case(program, in_own_console);
}

bool shared_console(const std::wstring &program)
{
    return console_case(program, in_shared_console);
}
