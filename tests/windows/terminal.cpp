// The terminal case: the program as Windows Terminal hosts it, the default
// terminal of Windows 11 22H2 and later. A pseudo console turns what the
// program shows into a VT stream; the driver reads that stream without
// pause, as a terminal must, draws it on a model of the screen (Screen),
// answers its requests, and types one key into the input pipe.
#include "windows-test.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace {

using CreatePseudoConsoleFn = HRESULT(WINAPI *)(COORD, HANDLE, HANDLE, DWORD, void **);
using ClosePseudoConsoleFn = void(WINAPI *)(void *);

// The terminal's side of the pseudo console's output, read on a thread of
// its own: it draws what arrives on the screen model at once, keeps the
// stream in its file, and answers the stream's requests (DA1, DSR) as they
// come, since a pseudo console may wait for an answer (up to 3 s for DA1
// in some versions, microsoft/terminal #17747 and #20536; 500 ms for a
// cursor position) while the driver's main thread waits on the program.
// The thread shares ownership of all it touches, so that one that outlives
// the case still writes into memory and handles of its own.
struct Stream {
    HANDLE output = nullptr;                 // read from the pseudo console
    HANDLE input = nullptr;                  // the answers go here
    HANDLE record = INVALID_HANDLE_VALUE;    // the stream's file
    CRITICAL_SECTION lock;
    Screen screen;
    size_t fed = 0;
    bool ended = false;
    ULONGLONG last_at = 0;                   // when the last bytes came
    std::vector<std::string> answered;       // not yet in the report

    Stream() { InitializeCriticalSection(&lock); }
    ~Stream()
    {
        for (HANDLE h : {output, input, record}) {
            if (h && h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
        DeleteCriticalSection(&lock);
    }

    static DWORD WINAPI run(void *shared)
    {
        const std::shared_ptr<Stream> stream = *static_cast<std::shared_ptr<Stream> *>(shared);
        delete static_cast<std::shared_ptr<Stream> *>(shared);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(stream->output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            DWORD written = 0;
            EnterCriticalSection(&stream->lock);
            stream->screen.feed(std::string(buffer, got));
            stream->fed += got;
            stream->last_at = GetTickCount64();
            const std::string answers = stream->screen.take_answers();
            if (!answers.empty()) {
                stream->answered.push_back(answers);
            }
            LeaveCriticalSection(&stream->lock);
            if (stream->record != INVALID_HANDLE_VALUE) {
                WriteFile(stream->record, buffer, got, &written, nullptr);
            }
            if (!answers.empty()) {
                WriteFile(stream->input, answers.data(), static_cast<DWORD>(answers.size()), &written,
                          nullptr);
            }
        }
        EnterCriticalSection(&stream->lock);
        stream->ended = true;
        LeaveCriticalSection(&stream->lock);
        return 0;
    }
};

// The stream's file beside the report: windows-terminal.txt keeps it as
// windows-terminal.vt.
std::wstring stream_path()
{
    if (report_path.empty()) {
        return {};
    }
    const size_t dot = report_path.find_last_of(L'.');
    const size_t slash = report_path.find_last_of(L"\\/");
    const bool suffix = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return (suffix ? report_path.substr(0, dot) : report_path) + L".vt";
}

// The terminal as the main thread sees it: the stream's screen, read under
// its lock, and the input pipe that the key goes into.
struct Terminal {
    std::shared_ptr<Stream> stream = std::make_shared<Stream>();
    std::vector<std::string> rows;
    size_t fed = 0;
    bool stream_ended = false;
    ULONGLONG last_at = 0;
    HANDLE input = nullptr;

    // What the stream has drawn so far; what it asked and was answered
    // goes into the report.
    void pump()
    {
        EnterCriticalSection(&stream->lock);
        rows = stream->screen.rows();
        fed = stream->fed;
        stream_ended = stream->ended;
        last_at = stream->last_at;
        std::vector<std::string> answered;
        answered.swap(stream->answered);
        LeaveCriticalSection(&stream->lock);
        for (const auto &answers : answered) {
            note("the stream asked; answered " + escaped(answers));
        }
    }

    // Pumps until done() holds or ms milliseconds have passed.
    bool pump_until(DWORD ms, const std::function<bool()> &done)
    {
        return poll_until(ms, [&] {
            pump();
            return done();
        });
    }

    // Pumps until the stream has been quiet for quiet_ms, or has ended.
    void settle()
    {
        const ULONGLONG from = GetTickCount64();
        const bool quiet = pump_until(settle_bound_ms, [&] {
            return stream_ended || GetTickCount64() - std::max(last_at, from) >= quiet_ms;
        });
        note(quiet ? "the stream was quiet for " + std::to_string(quiet_ms) + " ms: judging the screen"
                   : "the stream was still drawing after " + std::to_string(settle_bound_ms) +
                         " ms: judging the screen as it is");
    }

    void note_screen()
    {
        pump();
        note("the terminal showed " + std::to_string(rows.size()) + " rows, from a stream of " +
             std::to_string(fed) + " bytes" + (stream_ended ? ", which has ended" : "") + ":");
        note_rows(rows);
    }
};

// The checks, on a program hosted in the terminal: the message on the first
// row, PAUSE's prompt on the row below, still waiting a second later, one
// key, then exit status 0.
bool terminal_run(Terminal &host, const Child &child, const std::vector<std::string> &reference,
                  DWORD still_bound)
{
    const std::string bound = std::to_string(bounded(prompt_bound_ms) / 1000) + " s";
    Stillness still(still_bound);
    bool held = false;
    const bool settled = host.pump_until(prompt_bound_ms, [&] {
        held = still.held(host.rows);
        return rows_settled(host.rows, reference) || !child.running() || host.stream_ended || held;
    });
    if (held) {
        note("the terminal showed the same rows for " + std::to_string(still_bound) +
             " ms without the reference's last row: judging it");
    }
    if (settled) {
        host.settle();
    }
    // Judged unfinished: nothing settled within the bound, or a screen that
    // held still while the program ran and the stream stayed open.
    const bool stopped = !settled || held;
    const std::string waited = held ? "the screen held still for " + std::to_string(still_bound) + " ms"
                                    : "nothing within " + bound;
    const std::vector<std::string> rows = host.rows;
    const std::string missing = missing_from(rows);
    if (missing == "message") {
        note(stopped ? "no message: " + waited
             : host.stream_ended && child.running()
                 ? "the stream ended while the program still ran, before the message was drawn"
             : !child.running() && (rows.empty() || rows[0].empty())
                 ? "the program ended with exit status " + std::to_string(child.exit_code()) +
                       " and nothing drawn on the first row"
                 : "the first row is not the message");
        failed_because(stopped ? "no-message"
                       : host.stream_ended && child.running() ? "stream-ended"
                       : !child.running() && (rows.empty() || rows[0].empty()) ? "no-message"
                                                                                : "other-message");
        host.note_screen();
        return false;
    }
    if (missing == "prompt") {
        note(stopped ? "no prompt: " + waited + "; the stream stopped after " + std::to_string(host.fed) + " bytes"
             : child.running()
                 ? "the stream ended while the program still ran, before PAUSE's prompt"
                 : "the program ended before PAUSE's prompt was up, exit status " +
                       std::to_string(child.exit_code()));
        failed_because(stopped ? "stream-stopped" : child.running() ? "stream-ended" : "no-prompt");
        host.note_screen();
        return false;
    }
    if (!shows_reference(rows, reference, "terminal")) {
        host.note_screen();
        return false;
    }
    host.note_screen();
    // The reader thread goes on draining the stream while these wait; what
    // arrives meanwhile is drawn, and answered, once they are done.
    if (!still_waiting(child, "right after the prompt")) {
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(host.input, "x", 1, &written, nullptr) || written != 1) {
        note(last_error("typing the key x"));
        failed_because("no-key");
        return false;
    }
    note("typed the key x");
    const bool ended = ends_with(child, 0);
    host.note_screen();
    return ended;
}

// A console of the driver's own, with the standard handles that
// AllocConsole gives it. Wine 8 gives a program in a pseudo console that
// console's handles only where its starter's are such handles, made before
// the pseudo console (handles opened on CONIN$ and CONOUT$ do not serve).
bool console_of_own()
{
    FreeConsole();
    if (!AllocConsole()) {
        note(last_error("AllocConsole"));
        failed_because("host-call");
        return false;
    }
    return true;
}

// How long the reader and the closing of the pseudo console may take once
// the program's job has ended.
constexpr DWORD reader_grace_ms = 5000;
constexpr DWORD close_grace_ms = 10000;

struct Closing {
    ClosePseudoConsoleFn close;
    void *console;
};

DWORD WINAPI close_console_thread(void *closing)
{
    const auto *c = static_cast<Closing *>(closing);
    c->close(c->console);
    delete c;
    return 0;
}

// Closes the pseudo console on a thread of its own, waiting for it at most
// close_grace_ms; false, and the report says so, where it took longer.
bool close_bounded(ClosePseudoConsoleFn close, void *console)
{
    const HANDLE thread = CreateThread(nullptr, 0, close_console_thread, new Closing{close, console}, 0,
                                       nullptr);
    if (!thread) {
        note(last_error("CreateThread") + ": the pseudo console is left open");
        failed_because("host-call");
        return false;
    }
    const bool closed = WaitForSingleObject(thread, close_grace_ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    note(closed ? std::string("closed the pseudo console")
                : "ClosePseudoConsole did not return within " + std::to_string(close_grace_ms / 1000) +
                      " s of the job's end: its host did not end");
    if (!closed) {
        failed_because("close-timeout");
    }
    return closed;
}


// The pseudo console's two functions, which older headers and hosts lack.
struct PseudoConsoleApi {
    CreatePseudoConsoleFn create = nullptr;
    ClosePseudoConsoleFn close = nullptr;
};

// Hosts `line` (run as `application`, or looked up from it where that is
// empty) in a pseudo console of its own, started with `si`, as a terminal
// does, and has `run` check it; then ends its job and closes the pseudo
// console, every wait bounded. `record`, where given, keeps the stream.
bool hosted(const PseudoConsoleApi &api, const std::wstring &application, const std::wstring &line,
            const STARTUPINFOW &si, const std::wstring &record,
            const std::function<bool(Terminal &, const Child &)> &run)
{
    // The terminal's ends of the pipes are the driver's alone.
    HANDLE input_read = nullptr, output_write = nullptr;
    Terminal host;
    if (!CreatePipe(&input_read, &host.input, nullptr, 0) ||
        !CreatePipe(&host.stream->output, &output_write, nullptr, 0) ||
        !DuplicateHandle(GetCurrentProcess(), host.input, GetCurrentProcess(), &host.stream->input, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        note(last_error("making the pseudo console's pipes"));
        failed_because("host-call");
        return false;
    }
    void *console = nullptr;
    const HRESULT made = api.create(COORD{static_cast<SHORT>(Screen::default_width),
                                          static_cast<SHORT>(Screen::default_height)},
                                    input_read, output_write, 0, &console);
    // The pseudo console holds its own copies.
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (FAILED(made)) {
        note("CreatePseudoConsole failed, HRESULT " + std::to_string(static_cast<unsigned long>(made)));
        failed_because("no-pseudo-console");
        CloseHandle(host.input);
        return false;
    }
    note("made a pseudo console of " + std::to_string(Screen::default_width) + " by " +
         std::to_string(Screen::default_height));
    if (!record.empty()) {
        host.stream->record = CreateFileW(record.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        note("the stream is kept in " + narrow(record));
    }
    auto *shared = new std::shared_ptr<Stream>(host.stream);
    const HANDLE thread = CreateThread(nullptr, 0, Stream::run, shared, 0, nullptr);
    if (!thread) {
        delete shared;
        note(last_error("CreateThread"));
        failed_because("host-call");
        close_bounded(api.close, console);
        CloseHandle(host.input);
        return false;
    }

    bool ok = false;
    {
        Child child;
        if (child.start(application, line, 0, si, {}, console)) {
            ok = run(host, child);
        }
    } // The job ends here, and with it the program and all it started.
    // Then the pseudo console, whose host waits for its clients first:
    // before Windows 11 24H2 ClosePseudoConsole waits without limit until
    // it has ended, so it is closed on a thread of its own.
    if (!close_bounded(api.close, console)) {
        ok = false;
    }
    // The reader ends with the stream; a fixed grace, whatever is left of
    // the case's time, since the thread may still be reading.
    if (WaitForSingleObject(thread, reader_grace_ms) != WAIT_OBJECT_0) {
        CancelSynchronousIo(thread);
        if (WaitForSingleObject(thread, reader_grace_ms) != WAIT_OBJECT_0) {
            note("the stream's reader did not end within " + std::to_string(2 * reader_grace_ms / 1000) +
                 " s of the close: left on its own, with what it owns");
        }
    }
    host.pump();
    CloseHandle(thread);
    CloseHandle(host.input);
    note("the stream: " + std::to_string(host.fed) + " bytes in all");
    return ok;
}

// The reference: the command interpreter that the program's system()
// reaches, run as "%COMSPEC% /c PAUSE" in a pseudo console of the same
// size, as the program's run has it; what it shows before its key (PAUSE's
// prompt in the host's language, after whatever the interpreter's AutoRun
// commands print) is what the program must show below its message.
bool reference_rows(const PseudoConsoleApi &api, const std::wstring &program, const STARTUPINFOW &si,
                    std::vector<std::string> &rows)
{
    const Interpreter interpreter = program_interpreter(L"PAUSE", program);
    note("reference run: " + narrow(interpreter.command_line) + ", in a pseudo console of its own");
    return hosted(api, interpreter.application, interpreter.command_line, si, {}, [&](Terminal &host,
                                                                                  const Child &child) {
        const bool shown = host.pump_until(prompt_bound_ms, [&] {
            return (!host.rows.empty() && !host.rows[0].empty()) || !child.running() || host.stream_ended;
        });
        if (shown) {
            host.settle();
        }
        rows = host.rows;
        host.note_screen();
        if (rows.empty()) {
            note("reference run: the interpreter showed nothing");
            failed_because("no-reference");
            return false;
        }
        DWORD written = 0;
        WriteFile(host.input, "x", 1, &written, nullptr);
        if (!child.wait(end_bound_ms)) {
            note("reference run: the interpreter did not end after its key");
            failed_because("no-reference");
            return false;
        }
        return true;
    });
}

} // namespace

bool terminal(const std::wstring &program)
{
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    PseudoConsoleApi api;
    api.create = reinterpret_cast<CreatePseudoConsoleFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "CreatePseudoConsole")));
    api.close = reinterpret_cast<ClosePseudoConsoleFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "ClosePseudoConsole")));
    if (!api.create || !api.close) {
        note("this host has no pseudo console (CreatePseudoConsole, since Windows 10 1809)");
        failed_because("no-pseudo-console");
        return false;
    }
    // Windows Terminal starts a program with STARTF_USESTDHANDLES, null
    // handles and no inheritance, so that it takes the pseudo console's
    // (microsoft/terminal, ConptyConnection.cpp). Under Wine 8 a program so
    // started gets no handles at all, and one that is started without
    // STARTF_USESTDHANDLES takes its starter's standard handles where they
    // are not a console's. It gets the pseudo console's when its starter
    // has a console of its own, made before the pseudo console.
    const bool wine = under_wine();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (wine) {
        note("start: under Wine, without STARTF_USESTDHANDLES, from a console of the driver's "
             "own: Wine 8 gives a program started as Windows Terminal starts it (null standard "
             "handles) no handles of the pseudo console");
        if (!console_of_own()) {
            return false;
        }
    } else {
        note("start: as Windows Terminal starts it, STARTF_USESTDHANDLES with null handles, no "
             "handle inherited");
        si.dwFlags = STARTF_USESTDHANDLES;
    }
    std::vector<std::string> reference;
    const ULONGLONG started = GetTickCount64();
    if (!reference_rows(api, program, si, reference)) {
        return false;
    }
    const DWORD still_bound = still_bound_since(started, "screen");
    return hosted(api, program, command_line_of(program, {}), si, stream_path(), [&](Terminal &host, const Child &child) {
        return terminal_run(host, child, reference, still_bound);
    });
}
