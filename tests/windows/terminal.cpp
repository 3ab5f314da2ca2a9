// The terminal case: the program as Windows Terminal hosts it, the default
// terminal of Windows 11 22H2 and later. A pseudo console turns what the
// program shows into a VT stream; the driver reads that stream without
// pause, as a terminal must, draws it on a model of the screen (Screen),
// answers its requests, and types one key into the input pipe.
#include "windows-test.h"

#include <algorithm>

namespace {

using CreatePseudoConsoleFn = HRESULT(WINAPI *)(COORD, HANDLE, HANDLE, DWORD, void **);
using ClosePseudoConsoleFn = void(WINAPI *)(void *);

// The output pipe read on a thread of its own, so that the pseudo console
// never blocks on a full pipe, even while the driver waits.
struct Reader {
    HANDLE pipe = nullptr;
    CRITICAL_SECTION lock;
    std::string bytes;
    bool ended = false;

    Reader() { InitializeCriticalSection(&lock); }
    ~Reader() { DeleteCriticalSection(&lock); }

    static DWORD WINAPI run(void *self)
    {
        auto *reader = static_cast<Reader *>(self);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            EnterCriticalSection(&reader->lock);
            reader->bytes.append(buffer, got);
            LeaveCriticalSection(&reader->lock);
        }
        EnterCriticalSection(&reader->lock);
        reader->ended = true;
        LeaveCriticalSection(&reader->lock);
        return 0;
    }

    // What has arrived from `from` on, and whether the stream has ended.
    std::string since(size_t from, bool &stream_ended)
    {
        EnterCriticalSection(&lock);
        std::string out = from < bytes.size() ? bytes.substr(from) : std::string();
        stream_ended = ended;
        LeaveCriticalSection(&lock);
        return out;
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

// The terminal: its screen, the stream so far, and the input pipe.
struct Terminal {
    Reader reader;
    Screen screen;
    size_t fed = 0;
    bool stream_ended = false;
    HANDLE input = nullptr;
    HANDLE record = INVALID_HANDLE_VALUE;

    // Draws what has arrived, keeps it in the stream's file, and answers
    // what the stream asked.
    void pump()
    {
        const std::string chunk = reader.since(fed, stream_ended);
        if (chunk.empty()) {
            return;
        }
        fed += chunk.size();
        DWORD written = 0;
        if (record != INVALID_HANDLE_VALUE) {
            WriteFile(record, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
        }
        screen.feed(chunk);
        const std::string answers = screen.take_answers();
        if (!answers.empty()) {
            note("the stream asked; answered " + escaped(answers));
            WriteFile(input, answers.data(), static_cast<DWORD>(answers.size()), &written, nullptr);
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

    void note_screen()
    {
        pump();
        const std::vector<std::string> rows = screen.rows();
        note("the terminal showed " + std::to_string(rows.size()) + " rows, from a stream of " +
             std::to_string(fed) + " bytes" + (stream_ended ? ", which has ended" : "") + ":");
        note_rows(rows);
    }
};

// The checks, on a program hosted in the terminal: the message on the first
// row, PAUSE's prompt on the row below, still waiting a second later, one
// key, then exit status 0.
bool terminal_run(Terminal &host, const Child &child)
{
    const std::string bound = std::to_string(bounded(prompt_bound_ms) / 1000) + " s";
    std::vector<std::string> rows;
    const bool settled = host.pump_until(prompt_bound_ms, [&] {
        rows = host.screen.rows();
        return rows_settled(rows) || !child.running() || host.stream_ended;
    });
    rows = host.screen.rows();
    const std::string missing = missing_from(rows);
    if (missing == "message") {
        note(!settled ? "no message within " + bound
             : host.stream_ended && child.running()
                 ? "the stream ended while the program still ran, before the message was drawn"
             : !child.running() && (rows.empty() || rows[0].empty())
                 ? "the program ended with exit status " + std::to_string(child.exit_code()) +
                       " and nothing drawn on the first row"
                 : "the first row is not the message");
        failed_because(!settled ? "no-message"
                       : host.stream_ended && child.running() ? "stream-ended"
                       : !child.running() && (rows.empty() || rows[0].empty()) ? "no-message"
                                                                                : "other-message");
        host.note_screen();
        return false;
    }
    if (missing == "prompt") {
        note(!settled ? "no prompt within " + bound + ": the stream stopped after " +
                            std::to_string(host.fed) + " bytes"
             : child.running()
                 ? "the stream ended while the program still ran, before PAUSE's prompt"
                 : "the program ended before PAUSE's prompt was up, exit status " +
                       std::to_string(child.exit_code()));
        failed_because(!settled ? "stream-stopped" : child.running() ? "stream-ended" : "no-prompt");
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
        return false;
    }
    return true;
}

} // namespace

bool terminal(const std::wstring &program)
{
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto create_console = reinterpret_cast<CreatePseudoConsoleFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "CreatePseudoConsole")));
    const auto close_console = reinterpret_cast<ClosePseudoConsoleFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "ClosePseudoConsole")));
    if (!create_console || !close_console) {
        note("this host has no pseudo console (CreatePseudoConsole, since Windows 10 1809)");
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

    // The terminal's ends of the pipes are the driver's alone.
    HANDLE input_read = nullptr, output_write = nullptr;
    Terminal host;
    if (!CreatePipe(&input_read, &host.input, nullptr, 0) ||
        !CreatePipe(&host.reader.pipe, &output_write, nullptr, 0)) {
        note(last_error("CreatePipe"));
        return false;
    }
    void *console = nullptr;
    const HRESULT made = create_console(COORD{static_cast<SHORT>(Screen::default_width),
                                              static_cast<SHORT>(Screen::default_height)},
                                        input_read, output_write, 0, &console);
    // The pseudo console holds its own copies.
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (FAILED(made)) {
        note("CreatePseudoConsole failed, HRESULT " + std::to_string(static_cast<unsigned long>(made)));
        return false;
    }
    note("made a pseudo console of " + std::to_string(Screen::default_width) + " by " +
         std::to_string(Screen::default_height));
    const std::wstring record = stream_path();
    if (!record.empty()) {
        host.record = CreateFileW(record.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        note("the stream is kept in " + narrow(record));
    }
    const HANDLE thread = CreateThread(nullptr, 0, Reader::run, &host.reader, 0, nullptr);
    if (!thread) {
        note(last_error("CreateThread"));
        close_console(console);
        return false;
    }

    bool ok = false;
    {
        Child child;
        if (child.start(program, command_line_of(program, {}), 0, si, {}, console)) {
            ok = terminal_run(host, child);
        }
        // Closing the pseudo console ends what still runs in it; before
        // Windows 11 24H2 that may wait until its output is read, which the
        // reader thread goes on doing.
        close_console(console);
        if (WaitForSingleObject(thread, bounded(5000)) != WAIT_OBJECT_0) {
            CancelSynchronousIo(thread);
            WaitForSingleObject(thread, bounded(5000));
        }
        host.pump();
        if (host.record != INVALID_HANDLE_VALUE) {
            CloseHandle(host.record);
        }
    }
    CloseHandle(thread);
    CloseHandle(host.reader.pipe);
    CloseHandle(host.input);
    note("the stream: " + std::to_string(host.fed) + " bytes in all");
    return ok;
}
