// Runs Untitled1.exe on Windows (or under Wine) the ways people meet it and
// checks what they would see:
//
//   windows-test CASE PROGRAM [VERSION]
//
// CASE is one of the names in the table at the bottom. What was seen goes
// to standard output, and last the line "CASE: ok" when the case holds, for
// which the exit status is 0; otherwise "CASE: FAILED" and exit status 1.
// Exit status 2 is a bad command line.
//
// Every wait is bounded and polled; the bounds are generous because a
// 32-bit program under Wine on an emulated CPU takes minutes to start.

// Keeps std::min usable: MSVC's windows.h defines min and max as macros.
#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

// How long the program may take to put up PAUSE's prompt, and to end once
// the key is in.
constexpr DWORD prompt_bound_ms = 10 * 60 * 1000;
constexpr DWORD end_bound_ms = 5 * 60 * 1000;
// How long the program must still be waiting once the prompt is up.
constexpr DWORD still_waiting_ms = 1000;
constexpr DWORD poll_ms = 50;

const char message[] = "YOU WIN!\r\n";
constexpr size_t message_size = sizeof message - 1;

// What the case saw, printed when it ends, whatever the outcome.
std::string report;

void note(const std::string &line)
{
    report += line;
    report += '\n';
}

std::string narrow(const std::wstring &wide)
{
    std::string out;
    for (wchar_t c : wide) {
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return out;
}

// The bytes of s with control and non-ASCII characters escaped, so that a
// stray CR or LF shows.
std::string shown(const std::string &s)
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

std::string last_error(const char *what)
{
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// Polls until done() holds or ms milliseconds have passed.
bool poll_until(DWORD ms, const std::function<bool()> &done)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (done()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(poll_ms);
    }
}

// One argument quoted so that the C runtime's parser gives it back as it
// stands (backslashes only escape when they precede a quote).
std::wstring quoted(const std::wstring &arg)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The program under test, running in a job so that it and the command
// processor it starts are gone when the driver ends, whatever happened.
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child()
    {
        if (job_) {
            TerminateJobObject(job_, 1);
            CloseHandle(job_);
        }
        if (process_) {
            TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
    }

    bool start(const std::wstring &program, const std::vector<std::wstring> &args, DWORD flags,
               STARTUPINFOW &si, bool inherit)
    {
        std::wstring command_line = quoted(program);
        for (const auto &arg : args) {
            command_line += L' ';
            command_line += quoted(arg);
        }
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, inherit,
                            flags | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
            note(last_error("CreateProcess"));
            return false;
        }
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        job_ = CreateJobObjectW(nullptr, nullptr);
        if (job_) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            // Best effort: where jobs do not nest, the run goes on without.
            if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits) ||
                !AssignProcessToJobObject(job_, process_)) {
                CloseHandle(job_);
                job_ = nullptr;
            }
        }
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        return true;
    }

    DWORD pid() const { return pid_; }

    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    bool wait(DWORD ms) const { return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }

    DWORD exit_code() const
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_, &code);
        return code;
    }

    // A process the program started, other than the console host that
    // Windows gives a console program: the command processor. Its image
    // name, or empty when there is none.
    std::wstring command_processor() const
    {
        std::wstring found;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return found;
        }
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && found.empty();
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == pid_ && _wcsicmp(entry.szExeFile, L"conhost.exe") != 0) {
                found = entry.szExeFile;
            }
        }
        CloseHandle(snapshot);
        return found;
    }

private:
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    DWORD pid_ = 0;
};

// The program must still be running: waiting for its key.
bool still_waiting(const Child &child, const char *what)
{
    if (child.wait(still_waiting_ms)) {
        note(std::string("the program ended ") + what + " with exit status " +
             std::to_string(child.exit_code()) + ", without waiting for a key");
        return false;
    }
    return true;
}

// Once the key is in, the program ends, with exit status `expected`.
bool ends_with(const Child &child, DWORD expected)
{
    if (!child.wait(end_bound_ms)) {
        note("the program did not end within " + std::to_string(end_bound_ms / 1000) +
             " s of the key");
        return false;
    }
    note("exit status " + std::to_string(child.exit_code()));
    if (child.exit_code() != expected) {
        note("expected exit status " + std::to_string(expected));
        return false;
    }
    return true;
}

// ---- Console window cases ----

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
    for (const auto &row : rows) {
        note("  |" + row);
    }
}

// Watches the console the program writes to until the message is on the
// first row and PAUSE's prompt on the one below it, then checks that the
// program still waits, presses one key (not Enter) and checks that it ends
// with exit status 0.
bool console_run(const Child &child, HANDLE in, HANDLE out)
{
    std::vector<std::string> rows;
    const std::string expected = "YOU WIN!";
    const bool prompt_up = poll_until(prompt_bound_ms, [&] {
        rows = screen_rows(out);
        return (rows.size() >= 2 && !rows[1].empty()) || !child.running() ||
               (!rows.empty() && expected.compare(0, rows[0].size(), rows[0]) != 0);
    });
    if (rows.empty() || rows[0] != expected) {
        note(prompt_up ? "the first row is not the message"
                       : "no message within " + std::to_string(prompt_bound_ms / 1000) + " s");
        note_screen(rows);
        return false;
    }
    if (!prompt_up || rows.size() < 2 || rows[1].empty()) {
        note(prompt_up ? "the program ended before PAUSE's prompt was up, exit status " +
                             std::to_string(child.exit_code())
                       : "no prompt within " + std::to_string(prompt_bound_ms / 1000) + " s");
        note_screen(rows);
        return false;
    }
    if (!still_waiting(child, "right after the prompt")) {
        note_screen(rows);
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
    const bool ended = ends_with(child, 0);
    note_screen(ended ? rows : screen_rows(out));
    return ended;
}

HANDLE open_console(const wchar_t *name, bool inheritable)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

// As Explorer starts a double-clicked program: a console window of its own,
// nothing redirected. The driver attaches to that console to read it.
bool own_console(const std::wstring &program)
{
    FreeConsole();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    Child child;
    if (!child.start(program, {}, CREATE_NEW_CONSOLE, si, false)) {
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
    HANDLE in = open_console(L"CONIN$", false);
    HANDLE out = open_console(L"CONOUT$", false);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        note(last_error("opening the program's console"));
        FreeConsole();
        return false;
    }
    const bool ok = console_run(child, in, out);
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
    HANDLE in = open_console(L"CONIN$", true);
    HANDLE out = open_console(L"CONOUT$", true);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        note(last_error("opening the console"));
        return false;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    Child child;
    return child.start(program, {}, 0, si, true) && console_run(child, in, out);
}

// ---- Redirected cases ----

// An anonymous pipe; the child's end is inheritable, the driver's is not.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;

    bool open(bool child_reads)
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &sa, 0)) {
            note(last_error("CreatePipe"));
            return false;
        }
        SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
        return true;
    }

    static void close(HANDLE &h)
    {
        if (h) {
            CloseHandle(h);
            h = nullptr;
        }
    }

    ~Pipe()
    {
        close(read);
        close(write);
    }

    // Appends to `into` whatever has arrived, without blocking.
    void drain(std::string &into) const
    {
        DWORD available = 0;
        while (PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(read, &chunk[0], available, &got, nullptr) || got == 0) {
                return;
            }
            into.append(chunk, 0, got);
        }
    }
};

struct Redirected {
    Pipe in, out, err;
    std::string out_bytes, err_bytes;
    Child child;

    // Starts the program with the three standard streams on pipes; with
    // `dead_output` the reading end of its standard output is closed first.
    bool start(const std::wstring &program, const std::vector<std::wstring> &args, bool dead_output)
    {
        if (!in.open(true) || !out.open(false) || !err.open(false)) {
            return false;
        }
        if (dead_output) {
            Pipe::close(out.read);
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in.read;
        si.hStdOutput = out.write;
        si.hStdError = err.write;
        if (!child.start(program, args, CREATE_NO_WINDOW, si, true)) {
            return false;
        }
        // Only the program holds these ends now, so its end is seen.
        Pipe::close(in.read);
        Pipe::close(out.write);
        Pipe::close(err.write);
        return true;
    }

    void drain()
    {
        if (out.read) {
            out.drain(out_bytes);
        }
        err.drain(err_bytes);
    }

    // One key on standard input, then its end.
    bool press_key()
    {
        DWORD written = 0;
        const bool ok = WriteFile(in.write, "x", 1, &written, nullptr) && written == 1;
        if (!ok) {
            note(last_error("writing the key"));
        }
        Pipe::close(in.write);
        return ok;
    }

    void note_output()
    {
        drain();
        if (out.read) {
            note("standard output: " + shown(out_bytes));
        }
        note("standard error: " + shown(err_bytes));
    }
};

// Standard output and input pipes: exactly the message first, then the
// prompt; the key is written only once the prompt has come, and the
// program must still be waiting for it then.
bool redirected_run(const std::wstring &program, const std::vector<std::wstring> &args)
{
    Redirected run;
    if (!run.start(program, args, false)) {
        return false;
    }
    const bool prompt_up = poll_until(prompt_bound_ms, [&] {
        run.drain();
        const size_t n = std::min(run.out_bytes.size(), message_size);
        return run.out_bytes.size() > message_size || !run.child.running() ||
               run.out_bytes.compare(0, n, message, n) != 0;
    });
    run.drain();
    if (run.out_bytes.compare(0, message_size, message) != 0) {
        note("standard output does not start with " + shown(message));
        run.note_output();
        return false;
    }
    if (run.out_bytes.size() <= message_size) {
        note(prompt_up ? "no prompt after the message; the program ended with exit status " +
                             std::to_string(run.child.exit_code())
                       : "no prompt within " + std::to_string(prompt_bound_ms / 1000) + " s");
        run.note_output();
        return false;
    }
    const bool ok = still_waiting(run.child, "right after the prompt") && run.press_key() &&
                    ends_with(run.child, 0);
    run.note_output();
    return ok;
}

bool redirected(const std::wstring &program)
{
    return redirected_run(program, {});
}

bool redirected_arguments(const std::wstring &program)
{
    return redirected_run(program, {L"extra", L"a \"quoted\" arg", L"&", L"%PATH%", L"", L"PAUSE",
                                    L"trailing\\", L"| echo piped"});
}

// Standard output a pipe whose reader is gone before the start: the write
// fails, yet PAUSE still runs and waits for its key; then exit status 1.
bool failed_write(const std::wstring &program)
{
    Redirected run;
    if (!run.start(program, {}, true)) {
        return false;
    }
    std::wstring processor;
    poll_until(prompt_bound_ms, [&] {
        run.drain();
        processor = run.child.command_processor();
        return !processor.empty() || !run.child.running();
    });
    if (processor.empty()) {
        note(run.child.running() ? "no command processor started within " +
                                       std::to_string(prompt_bound_ms / 1000) + " s"
                                 : "the program ended with exit status " +
                                       std::to_string(run.child.exit_code()) +
                                       " and never started the command processor");
        run.note_output();
        return false;
    }
    note("command processor: " + narrow(processor));
    const bool ok = still_waiting(run.child, "while the command processor ran") &&
                    run.press_key() && ends_with(run.child, 1);
    run.note_output();
    return ok;
}

// ---- Version resource ----

// The executable reports the version it was built as, numeric and in text.
bool version(const std::wstring &program, const std::wstring &expected)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (size == 0) {
        note(last_error("GetFileVersionInfoSize") + ": the executable has no version resource");
        return false;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, data.data())) {
        note(last_error("GetFileVersionInfo"));
        return false;
    }
    note("expected version: " + narrow(expected));
    bool ok = true;

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // "1.2.3" is 1.2.3.0.
    DWORD parts[4] = {};
    const wchar_t *rest = expected.c_str();
    for (DWORD &part : parts) {
        wchar_t *end = nullptr;
        part = std::wcstoul(rest, &end, 10);
        rest = *end == L'.' ? end + 1 : end;
    }
    const DWORD ms = parts[0] << 16 | parts[1], ls = parts[2] << 16 | parts[3];
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed) {
        note("no fixed version information");
        ok = false;
    } else {
        char seen[64];
        std::snprintf(seen, sizeof seen, "%lu.%lu.%lu.%lu / %lu.%lu.%lu.%lu",
                      fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff,
                      fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xffff,
                      fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xffff,
                      fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xffff);
        note(std::string("numeric file / product version: ") + seen);
        ok = fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls &&
             fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls;
    }

    struct {
        const wchar_t *name;
        std::wstring value;
    } strings[] = {
        {L"FileVersion", expected},
        {L"ProductVersion", expected},
        {L"ProductName", L"Untitled1"},
        {L"InternalName", L"Untitled1.exe"},
        {L"OriginalFilename", L"Untitled1.exe"},
    };
    for (const auto &s : strings) {
        // US English, Unicode: the one string table the executable has.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + s.name;
        wchar_t *value = nullptr;
        const bool found =
            VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) &&
            value != nullptr;
        const std::wstring seen = found ? std::wstring(value) : L"(missing)";
        note(narrow(s.name) + ": " + narrow(seen));
        ok = ok && seen == s.value;
    }
    return ok;
}

struct Case {
    const char *name;
    std::function<bool(const std::wstring &program, const std::wstring &version)> run;
};

// tests/CMakeLists.txt registers one CTest case per entry, reading the
// names from these lines: keep each entry's name at the start of its line.
const Case cases[] = {
    {"own-console", [](const std::wstring &p, const std::wstring &) { return own_console(p); }},
    {"shared-console", [](const std::wstring &p, const std::wstring &) { return shared_console(p); }},
    {"redirected", [](const std::wstring &p, const std::wstring &) { return redirected(p); }},
    {"redirected-arguments",
     [](const std::wstring &p, const std::wstring &) { return redirected_arguments(p); }},
    {"failed-write", [](const std::wstring &p, const std::wstring &) { return failed_write(p); }},
    {"version", [](const std::wstring &p, const std::wstring &v) { return version(p, v); }},
};

std::wstring widen(const char *s)
{
    std::wstring out;
    while (*s) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(*s++));
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3) {
        for (const auto &c : cases) {
            if (std::string(argv[1]) == c.name) {
                // The report goes to a copy of the standard output the
                // driver was started with: the console cases leave and join
                // consoles, which may take the standard handles with them.
                HANDLE report_to = nullptr;
                DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE),
                                GetCurrentProcess(), &report_to, 0, FALSE, DUPLICATE_SAME_ACCESS);
                const bool ok = c.run(widen(argv[2]), argc >= 4 ? widen(argv[3]) : L"");
                note(std::string(c.name) + (ok ? ": ok" : ": FAILED"));
                DWORD written = 0;
                WriteFile(report_to, report.data(), static_cast<DWORD>(report.size()), &written,
                          nullptr);
                return ok ? 0 : 1;
            }
        }
    }
    std::fprintf(stderr, "usage: windows-test CASE PROGRAM [VERSION]; CASE is one of:");
    for (const auto &c : cases) {
        std::fprintf(stderr, " %s", c.name);
    }
    std::fprintf(stderr, "\n");
    return 2;
}
