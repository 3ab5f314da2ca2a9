// Runs Untitled1.exe on Windows (or under Wine) the ways people meet it and
// checks what they would see:
//
//   windows-test [--report FILE] [--comspec PATH] CASE PROGRAM SECONDS [VERSION [COPYRIGHT]]
//
// CASE is one of the names in the table at the bottom. Each line of what
// the case sees goes to standard output as it happens, and with --report
// to FILE as well, so that a case that is killed still leaves its trail;
// last comes the line "CASE: ok" when the case holds, for which the exit
// status is 0, or else "CASE: FAILED" and exit status 1. Exit status 2 is
// a bad command line. SECONDS is a positive whole number. --comspec sets
// COMSPEC, the command interpreter that system() runs, for the driver and
// the programs it starts (Wine puts its own over one from the Unix
// environment).
//
// Every wait is bounded and polled, and all of a case's waits together end
// within SECONDS of its start (CTest's TIMEOUT, less the time it needs to
// end the run). Under Wine the bounds are generous, because a 32-bit
// program under Wine on an emulated CPU takes minutes to start.
//
// Copied under another name, the same executable plays a stand-in that the
// failed-write case's own tests run instead of the real thing:
//
//   cmd.exe      a command interpreter for "/c PAUSE": it writes a prompt and,
//                when that fails, a complaint to standard error; then, as
//                UNTITLED1_STAND_IN says, it waits for a key ("waits", the
//                default) or ends by itself after 3 s ("ends").
//   noisy.exe    Untitled1 that also writes one byte to standard error.
//   no-wait.exe  Untitled1 that starts the interpreter and exits 1 at once.

// Keeps std::min usable: MSVC's windows.h defines min and max as macros.
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// How long the program may take to put up PAUSE's prompt, and to end once
// the key is in.
constexpr DWORD prompt_bound_ms = 10 * 60 * 1000;
constexpr DWORD end_bound_ms = 5 * 60 * 1000;
// When the case's time is up: no wait goes beyond it.
ULONGLONG deadline = 0;
// How long the program must still be waiting once the prompt is up.
constexpr DWORD still_waiting_ms = 1000;
// How long the command interpreter of the failed-write case's reference run
// has to end by itself; one still running then waits for a key.
constexpr DWORD settle_ms = 5000;
constexpr DWORD poll_ms = 50;
// Looking for a command processor that may live only a few milliseconds.
constexpr DWORD quick_poll_ms = 5;

const char message[] = "YOU WIN!\r\n";
constexpr size_t message_size = sizeof message - 1;

// A copy of the standard output the driver started with: the console
// cases leave and join consoles, which may take the standard handles with
// them. With --report, the file that gets each line too.
HANDLE report_to = INVALID_HANDLE_VALUE;
HANDLE report_file = INVALID_HANDLE_VALUE;

// One line of the report, written out at once, to both.
void note(const std::string &line)
{
    const std::string out = line + "\n";
    for (HANDLE to : {report_to, report_file}) {
        DWORD written = 0;
        if (to != INVALID_HANDLE_VALUE) {
            WriteFile(to, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        }
    }
}

// UTF-8, so that a path with any letters shows as it is.
std::string narrow(const std::wstring &wide)
{
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

// The milliseconds a wait of `bound` may take before the case's deadline.
DWORD bounded(DWORD bound)
{
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(bound, deadline - now));
}

// Under Wine, which says so through ntdll.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A handle closed when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle()
    {
        if (valid()) {
            CloseHandle(h);
        }
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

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

// Polls every `interval` until done() holds or ms milliseconds (at most
// until the case's deadline) have passed.
bool poll_until(DWORD ms, const std::function<bool()> &done, DWORD interval = poll_ms)
{
    const ULONGLONG end = GetTickCount64() + bounded(ms);
    for (;;) {
        if (done()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(interval);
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

// A command line that gives a program these arguments, each quoted.
std::wstring command_line_of(const std::wstring &program, const std::vector<std::wstring> &args)
{
    std::wstring line = quoted(program);
    for (const auto &arg : args) {
        line += L' ';
        line += quoted(arg);
    }
    return line;
}

// The command interpreter that the C runtime's system() runs: COMSPEC, or
// else cmd.exe looked up as CreateProcess looks a program up. Empty
// `application` means the latter.
struct Interpreter {
    std::wstring application;
    std::wstring command_line;
};

Interpreter interpreter_for(const wchar_t *command)
{
    std::wstring comspec(32768, L'\0');
    const DWORD size = GetEnvironmentVariableW(L"COMSPEC", &comspec[0], 32768);
    comspec.resize(size < 32768 ? size : 0);
    // As system() passes it: "/c" and the command as they stand, unquoted.
    const std::wstring rest = std::wstring(L" /c ") + command;
    if (comspec.empty()) {
        return {L"", L"cmd.exe" + rest};
    }
    return {comspec, quoted(comspec) + rest};
}

// Start-up information that gives a child these standard handles.
STARTUPINFOW standard_handles(HANDLE in, HANDLE out, HANDLE err)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    return si;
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

    // Starts `application` (looked up from the command line when empty)
    // suspended, with `flags`, the standard handles of `si` and no other
    // handle of the driver's: only those in `handles` are inherited. Then
    // puts it in a job that kills it and everything it started when the
    // driver ends, and lets it run.
    bool start(const std::wstring &application, std::wstring line, DWORD flags,
               STARTUPINFOW si, std::vector<HANDLE> handles)
    {
        // One entry per handle: the list may not repeat one.
        std::sort(handles.begin(), handles.end());
        handles.erase(std::unique(handles.begin(), handles.end()), handles.end());

        // The extended start-up information only where there is a list for it.
        STARTUPINFOEXW six{};
        six.StartupInfo = si;
        six.StartupInfo.cb = sizeof six.StartupInfo;
        std::vector<char> attributes;
        if (!handles.empty()) {
            six.StartupInfo.cb = sizeof six;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
            SIZE_T size = 0;
            InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
            attributes.resize(size);
            six.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
            if (!InitializeProcThreadAttributeList(six.lpAttributeList, 1, 0, &size) ||
                !UpdateProcThreadAttribute(six.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                           handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                           nullptr)) {
                note(last_error("setting up the handles to inherit"));
                return false;
            }
        }
        note("starting " + narrow(line) + ", inheriting " +
             std::to_string(handles.size()) + " handles");
        PROCESS_INFORMATION pi{};
        const BOOL created = CreateProcessW(
            application.empty() ? nullptr : application.c_str(), &line[0], nullptr, nullptr,
            !handles.empty(), flags | CREATE_SUSPENDED, nullptr, nullptr, &six.StartupInfo, &pi);
        if (six.lpAttributeList) {
            DeleteProcThreadAttributeList(six.lpAttributeList);
        }
        if (!created) {
            note(last_error("CreateProcess"));
            return false;
        }
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        note("started process " + std::to_string(pid_));
        if (!join_job()) {
            // Wine may refuse a job where the driver is in one already; on
            // Windows, where jobs nest, a child outside its job is a fault.
            if (!under_wine()) {
                note("the program cannot be run without its job: it could outlive the case");
                CloseHandle(pi.hThread);
                return false;
            }
            note("under Wine: the run goes on without the job");
        }
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        return true;
    }

    DWORD pid() const { return pid_; }

    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    bool wait(DWORD ms) const
    {
        return WaitForSingleObject(process_, bounded(ms)) == WAIT_OBJECT_0;
    }

    DWORD exit_code() const
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_, &code);
        return code;
    }

    // A process the program started, other than the console host that
    // Windows gives a console program: the command processor. Its image
    // name and process id; an empty name when there is none.
    std::pair<std::wstring, DWORD> command_processor() const
    {
        std::pair<std::wstring, DWORD> found;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return found;
        }
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && found.first.empty();
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == pid_ && _wcsicmp(entry.szExeFile, L"conhost.exe") != 0) {
                found = {entry.szExeFile, entry.th32ProcessID};
            }
        }
        CloseHandle(snapshot);
        return found;
    }

private:
    bool join_job()
    {
        job_ = CreateJobObjectW(nullptr, nullptr);
        if (!job_) {
            note(last_error("CreateJobObject"));
            return false;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            note(last_error("SetInformationJobObject"));
        } else if (!AssignProcessToJobObject(job_, process_)) {
            note(last_error("AssignProcessToJobObject"));
        } else {
            note("the program runs in a job that ends with the driver");
            return true;
        }
        CloseHandle(job_);
        job_ = nullptr;
        return false;
    }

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
    note(std::string("still waiting ") + std::to_string(still_waiting_ms) + " ms " + what);
    return true;
}

// Once the key is in, the program ends, with exit status `expected`.
bool ends_with(const Child &child, DWORD expected)
{
    if (!child.wait(end_bound_ms)) {
        note("the program did not end within " + std::to_string(end_bound_ms / 1000) +
             " s of the key, or before the case's time ran out");
        return false;
    }
    note("the program ended, exit status " + std::to_string(child.exit_code()));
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

    // Starts `application` with the three standard streams on pipes; with
    // `dead_output` the reading end of its standard output is closed first.
    bool start(const std::wstring &application, const std::wstring &line, bool dead_output)
    {
        if (!in.open(true) || !out.open(false) || !err.open(false)) {
            return false;
        }
        if (dead_output) {
            Pipe::close(out.read);
        }
        if (!child.start(application, line, CREATE_NO_WINDOW,
                         standard_handles(in.read, out.write, err.write),
                         {in.read, out.write, err.write})) {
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
        note(ok ? "wrote the key x to standard input, then closed it" : last_error("writing the key"));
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

    // Neither the program nor PAUSE writes to standard error.
    bool quiet_error()
    {
        drain();
        if (!err_bytes.empty()) {
            note("standard error is not empty");
            return false;
        }
        return true;
    }
};

// Standard output and input pipes: exactly the message first, then the
// prompt; the key is written only once the prompt has come, and the
// program must still be waiting for it then.
bool redirected_run(const std::wstring &program, const std::vector<std::wstring> &args)
{
    Redirected run;
    if (!run.start(program, command_line_of(program, args), false)) {
        return false;
    }
    size_t shown_bytes = 0;
    const bool prompt_up = poll_until(prompt_bound_ms, [&] {
        run.drain();
        if (run.out_bytes.size() != shown_bytes) {
            shown_bytes = run.out_bytes.size();
            note("standard output so far: " + shown(run.out_bytes));
        }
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
    note("the prompt is up");
    run.note_output();
    const bool ok = still_waiting(run.child, "right after the prompt") && run.press_key() &&
                    ends_with(run.child, 0);
    run.note_output();
    return run.quiet_error() && ok;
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

// ---- Failed write ----
//
// Standard output a pipe whose reader is gone before the start: the
// program's write fails, and so does anything its command interpreter
// writes there. What the interpreter then does is the host's: Windows' cmd
// complains on standard error, Wine's does not, and whether PAUSE still
// waits for a key is the host's too. So the host's own interpreter is run
// first as system() runs it, "%COMSPEC% /c PAUSE", under the same
// conditions: a reference for the program's run, which must add nothing to
// its standard error, wait for its command interpreter for as long as that
// runs, and then end with exit status 1.

// What the interpreter did with PAUSE in the reference run.
struct Reference {
    std::string error;
    bool waits = false;
};

bool reference_run(Reference &reference)
{
    const Interpreter interpreter = interpreter_for(L"PAUSE");
    note("reference run: the command interpreter on its own, as system() runs it, " +
         (interpreter.application.empty() ? std::string("COMSPEC is unset, so cmd.exe from the search path")
                                          : "COMSPEC " + narrow(interpreter.application)));
    Redirected run;
    if (!run.start(interpreter.application, interpreter.command_line, true)) {
        return false;
    }
    const ULONGLONG started = GetTickCount64();
    if (poll_until(settle_ms, [&] {
            run.drain();
            return !run.child.running();
        })) {
        note("reference run: the interpreter ended by itself within " +
             std::to_string(GetTickCount64() - started) + " ms of its start, exit status " +
             std::to_string(run.child.exit_code()) + ", without a key");
    } else {
        reference.waits = true;
        note("reference run: the interpreter was still running after " + std::to_string(settle_ms) +
             " ms, so it waits for a key");
        if (!run.press_key()) {
            return false;
        }
        if (!run.child.wait(end_bound_ms)) {
            note("reference run: the interpreter did not end within " +
                 std::to_string(end_bound_ms / 1000) + " s of its key: nothing to compare with");
            run.note_output();
            return false;
        }
        note("reference run: the interpreter ended after its key, exit status " +
             std::to_string(run.child.exit_code()));
    }
    run.drain();
    reference.error = run.err_bytes;
    note("reference run: standard error " + shown(reference.error));
    return true;
}

bool failed_write(const std::wstring &program)
{
    Reference reference;
    if (!reference_run(reference)) {
        return false;
    }

    Redirected run;
    if (!run.start(program, command_line_of(program, {}), true)) {
        return false;
    }
    // Polled often: an interpreter that does not wait may be gone at once.
    std::wstring name;
    DWORD pid = 0;
    poll_until(prompt_bound_ms, [&] {
        run.drain();
        std::tie(name, pid) = run.child.command_processor();
        return !name.empty() || !run.child.running();
    }, quick_poll_ms);
    if (name.empty()) {
        // Started just before the program ended, it is listed still.
        std::tie(name, pid) = run.child.command_processor();
    }
    if (name.empty()) {
        note(run.child.running() ? "no command processor started within " +
                                       std::to_string(prompt_bound_ms / 1000) + " s"
                                 : "the program ended with exit status " +
                                       std::to_string(run.child.exit_code()) +
                                       " and never started the command processor");
        run.note_output();
        return false;
    }
    // Watched from outside; one that cannot be watched counts as ended.
    const Handle processor(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    const auto processor_running = [&] {
        return processor.valid() && WaitForSingleObject(processor.h, 0) == WAIT_TIMEOUT;
    };
    note("command processor: " + narrow(name) + ", process " + std::to_string(pid) +
         (processor_running() ? ", running" : ", already ended"));

    // The program may end only once its command processor has: checked in
    // that order, so that a processor ending in between is not held
    // against the program.
    bool early = false;
    const auto program_ended = [&] {
        run.drain();
        if (run.child.running()) {
            return false;
        }
        early = processor_running();
        return true;
    };

    bool ok = true;
    if (reference.waits) {
        // As in the reference run, PAUSE waits for its key: both must still
        // be running a while later.
        if (poll_until(still_waiting_ms, program_ended)) {
            note("the program ended with exit status " + std::to_string(run.child.exit_code()) +
                 (early ? " while its command processor was still running"
                        : ", and its command processor with it, without waiting for a key"));
            ok = false;
        } else if (!processor_running()) {
            note("the command processor ended without a key, unlike in the reference run");
            ok = false;
        } else {
            note("still waiting " + std::to_string(still_waiting_ms) +
                 " ms while the command processor ran");
            ok = run.press_key();
        }
    }
    if (ok) {
        if (!poll_until(end_bound_ms, program_ended)) {
            note("the program did not end within " + std::to_string(end_bound_ms / 1000) +
                 " s, or before the case's time ran out");
            ok = false;
        } else if (early) {
            note("the program ended with exit status " + std::to_string(run.child.exit_code()) +
                 " while its command processor was still running");
            ok = false;
        } else {
            note("the command processor ended, then the program, exit status " +
                 std::to_string(run.child.exit_code()));
            if (run.child.exit_code() != 1) {
                note("expected exit status 1");
                ok = false;
            }
        }
    }
    run.note_output();
    if (run.err_bytes != reference.error) {
        note("standard error differs from the reference run's " + shown(reference.error) +
             ": the program may add nothing to it");
        ok = false;
    }
    return ok;
}

// ---- Version resource ----

// What the version information must say.
struct Expected {
    std::wstring version;
    std::wstring copyright;
};


// The executable reports the version it was built as, numeric and in text.
bool version(const std::wstring &program, const Expected &wanted)
{
    const std::wstring &expected = wanted.version;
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
        {L"LegalCopyright", wanted.copyright},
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
    std::function<bool(const std::wstring &program, const Expected &expected)> run;
};

// tests/CMakeLists.txt registers one CTest case per entry, reading the
// names from the lines between the two marks: keep each entry's name at the
// start of its line. A line it cannot read stops the configure step.
// cases: begin
const Case cases[] = {
    {"own-console", [](const std::wstring &p, const Expected &) { return own_console(p); }},
    {"shared-console", [](const std::wstring &p, const Expected &) { return shared_console(p); }},
    {"redirected", [](const std::wstring &p, const Expected &) { return redirected(p); }},
    {"redirected-arguments",
     [](const std::wstring &p, const Expected &) { return redirected_arguments(p); }},
    {"failed-write", [](const std::wstring &p, const Expected &) { return failed_write(p); }},
    {"version", [](const std::wstring &p, const Expected &e) { return version(p, e); }},
};
// cases: end

// ---- Stand-ins ----

// Writes all of `text` to a standard handle; whether that worked.
bool put(DWORD which, const char *text)
{
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(text));
    return WriteFile(GetStdHandle(which), text, size, &written, nullptr) && written == size;
}

// cmd.exe /c PAUSE: a prompt, a complaint where the prompt cannot be
// written, then a key or, with UNTITLED1_STAND_IN=ends, 3 s.
int stand_in_interpreter()
{
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The last two: system() may leave a path with spaces unquoted.
    if (!argv || argc < 3 || _wcsicmp(argv[argc - 2], L"/c") != 0 ||
        std::wcscmp(argv[argc - 1], L"PAUSE") != 0) {
        put(STD_ERROR_HANDLE, "stand-in interpreter: run as anything but cmd.exe /c PAUSE\r\n");
        return 1;
    }
    if (!put(STD_OUTPUT_HANDLE, "Stand-in prompt: press a key\r\n")) {
        put(STD_ERROR_HANDLE, "stand-in interpreter: the prompt could not be written\r\n");
    }
    wchar_t mode[16] = L"";
    if (GetEnvironmentVariableW(L"UNTITLED1_STAND_IN", mode, 16) > 0 && std::wcscmp(mode, L"ends") == 0) {
        Sleep(3000);
        return 0;
    }
    char key = 0;
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &key, 1, &got, nullptr);
    return 0;
}

// Untitled1 with a fault: one byte of its own on standard error (noisy),
// or the interpreter started and not waited for (no-wait).
int stand_in_program(bool noisy)
{
    const bool written = put(STD_OUTPUT_HANDLE, "YOU WIN!\r\n");
    if (noisy) {
        put(STD_ERROR_HANDLE, "!");
        std::system("PAUSE");
        return written ? 0 : 1;
    }
    Interpreter interpreter = interpreter_for(L"PAUSE");
    STARTUPINFOW si = standard_handles(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                       GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(interpreter.application.empty() ? nullptr : interpreter.application.c_str(),
                       &interpreter.command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return 1;
}

// The file name this executable runs under.
std::wstring own_name()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], 32768));
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int usage(const std::string &why)
{
    if (!why.empty()) {
        std::fprintf(stderr, "windows-test: %s\n", why.c_str());
    }
    std::fprintf(stderr, "usage: windows-test [--report FILE] [--comspec PATH] CASE PROGRAM SECONDS"
                         " [VERSION [COPYRIGHT]]; CASE is one of:");
    for (const auto &c : cases) {
        std::fprintf(stderr, " %s", c.name);
    }
    std::fprintf(stderr, "\n");
    return 2;
}

// A positive whole number of seconds, of at most seven digits; 0 for
// anything else.
unsigned long whole_seconds(const std::wstring &text)
{
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return 0;
    }
    return std::wcstoul(text.c_str(), nullptr, 10);
}

} // namespace

int main()
{
    const std::wstring me = own_name();
    if (_wcsicmp(me.c_str(), L"cmd.exe") == 0) {
        return stand_in_interpreter();
    }
    const bool noisy = _wcsicmp(me.c_str(), L"noisy.exe") == 0;
    if (noisy || _wcsicmp(me.c_str(), L"no-wait.exe") == 0) {
        return stand_in_program(noisy);
    }

    // The arguments as wide strings, so that a path in any script reaches
    // CreateProcessW as it is.
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int first = 1;
    std::wstring report;
    for (; argv && first + 1 < argc && std::wcsncmp(argv[first], L"--", 2) == 0; first += 2) {
        if (std::wcscmp(argv[first], L"--report") == 0) {
            report = argv[first + 1];
        } else if (std::wcscmp(argv[first], L"--comspec") == 0) {
            SetEnvironmentVariableW(L"COMSPEC", argv[first + 1]);
        } else {
            return usage("no option " + narrow(argv[first]));
        }
    }
    const int count = argv ? argc - first : 0;
    if (count < 3 || count > 5) {
        return usage("");
    }
    const std::string name = narrow(argv[first]);
    const Case *found = nullptr;
    for (const auto &c : cases) {
        if (name == c.name) {
            found = &c;
        }
    }
    if (!found) {
        return usage("no case named \"" + name + "\"");
    }
    const unsigned long seconds = whole_seconds(argv[first + 2]);
    if (seconds == 0) {
        return usage("SECONDS must be a positive whole number, not \"" + narrow(argv[first + 2]) + "\"");
    }

    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                    &report_to, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (!report.empty()) {
        // Readable while it grows; written line by line, so a kill leaves
        // what was seen up to it.
        report_file = CreateFileW(report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (report_file == INVALID_HANDLE_VALUE) {
            return usage(last_error(("opening the report " + narrow(report)).c_str()));
        }
    }
    deadline = GetTickCount64() + seconds * 1000ULL;
    const Expected expected{count >= 4 ? argv[first + 3] : L"", count >= 5 ? argv[first + 4] : L""};
    note(std::string(found->name) + ": " + (under_wine() ? "under Wine" : "on Windows") +
         ", program " + narrow(argv[first + 1]) + ", every wait within " + std::to_string(seconds) +
         " s");
    const bool ok = found->run(argv[first + 1], expected);
    note(std::string(found->name) + (ok ? ": ok" : ": FAILED"));
    return ok ? 0 : 1;
}
