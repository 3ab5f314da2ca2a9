// The Windows test driver's shared pieces, declared for its files (which
// CMakeLists.txt beside this one lists): the report and bounded waits, the
// processes and the job the program runs in, pipes, what a screen shows,
// and each case's entry point, which main.cpp's table of cases names.
#pragma once

// Keeps std::min usable: MSVC's windows.h defines min and max as macros.
#define NOMINMAX
#include <windows.h>

#include "screen.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How long the program may take to put up PAUSE's prompt, and to end once
// the key is in.
constexpr DWORD prompt_bound_ms = 10 * 60 * 1000;
constexpr DWORD end_bound_ms = 5 * 60 * 1000;
// How long the program must still be waiting once the prompt is up.
constexpr DWORD still_waiting_ms = 1000;
constexpr DWORD poll_ms = 50;

// The message as it reaches a pipe or file from a Windows program, and as a
// screen's row shows it.
extern const char message[];
extern const std::size_t message_size;
extern const std::string message_text;

// When the case's time is up: no wait goes beyond it.
extern ULONGLONG deadline;
// Where each line of the report goes: a copy of the driver's standard
// output, and with --report a file.
extern HANDLE report_to;
extern HANDLE report_file;

// One line of the report, with the seconds since the driver started,
// written out at once.
void note(const std::string &line);
// The same without the time: the closing verdict, which CTest matches.
void note_plain(const std::string &line);
// Names why the case fails, by a stable id of lower-case words such as
// "no-wait", for its closing line "CASE: FAILED (ID)", which CTest matches;
// the sentence for people goes into the report beside it. The first id
// named is the one given.
void failed_because(const char *id);
extern std::string failure_id;

std::string narrow(const std::wstring &wide);
std::string last_error(const char *what);
bool under_wine();

// The milliseconds a wait of `bound` may take before the case's deadline.
DWORD bounded(DWORD bound);
// Polls every `interval` until done() holds or ms milliseconds (at most
// until the case's deadline) have passed.
bool poll_until(DWORD ms, const std::function<bool()> &done, DWORD interval = poll_ms);
// The same, where pause(MS) waits between the polls instead of a sleep: at
// most `interval` and never past the poll's end.
bool poll_until(DWORD ms, const std::function<bool()> &done, const std::function<void(DWORD)> &pause,
                DWORD interval = poll_ms);

// A command line that gives a program these arguments, each quoted.
std::wstring command_line_of(const std::wstring &program, const std::vector<std::wstring> &args);

// "32-bit" or "64-bit" for an executable file or a running process; empty
// when that cannot be told.
std::string bits_of_file(const std::wstring &path);
std::string bits_of_process(HANDLE process);
// The file name of a process's image; empty when it cannot be read.
std::wstring image_name(HANDLE process);

// The command interpreter that the C runtime's system() runs for a given
// command: COMSPEC, or else cmd.exe found as a program looks it up. An
// empty `application` means "look it up from the command line".
struct Interpreter {
    std::wstring application;
    std::wstring command_line;
};
Interpreter driver_interpreter(const wchar_t *command);
// The same as `program`'s own system() reaches it: where a 64-bit driver
// tests a 32-bit program, Windows redirects that program's System32 to
// SysWOW64, so its cmd.exe is the 32-bit one there.
Interpreter program_interpreter(const wchar_t *command, const std::wstring &program);

// PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, which older headers lack: attribute
// number 22, an input value.
constexpr DWORD_PTR pseudo_console_attribute = 0x00020016;

// Start-up information that gives a child these standard handles.
STARTUPINFOW standard_handles(HANDLE in, HANDLE out, HANDLE err);

// A handle closed when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// A process of the program's job: the program itself from its start, the
// others from the job's messages or its list of processes. Its handle,
// opened as soon as it is known, keeps its exit status and times readable
// after it ends; null where it was gone before it could be opened.
struct Member {
    DWORD pid = 0;
    std::wstring name;     // the image's file name; empty until it can be read
    std::string bits;      // "32-bit" or "64-bit" once named
    HANDLE handle = nullptr;
};

// Whether a process has ended, from its handle; false for no handle.
bool has_ended(HANDLE process);

// When set, the Nth message that a job posts is dropped as it is read, as
// if Windows had not delivered it (--drop-job-message), for the tests of
// the failed-write case; 0 drops none.
extern int drop_job_message;
// Whether it was.
extern bool job_message_dropped;

// The program under test, running in a job so that it and the command
// processor it starts are gone when the driver ends, whatever happened.
// What the job holds is learnt three ways: its completion port's messages,
// which Windows may fail to deliver (the Remarks of
// JOBOBJECT_ASSOCIATE_COMPLETION_PORT: they are "intended only as
// notifications and their delivery to the completion port is not
// guaranteed"); its list of the processes in it
// now; and its own count of the processes it has held, which the kernel
// keeps.
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    // Starts `application` (looked up from the command line when empty)
    // suspended, with `flags`, the standard handles of `si` and no other
    // handle of the driver's: only those in `handles` are inherited. Then
    // puts it in its job and lets it run.
    // With `pseudo_console` (an HPCON) it is hosted in that pseudo console.
    bool start(const std::wstring &application, std::wstring line, DWORD flags, STARTUPINFOW si,
               std::vector<HANDLE> handles, void *pseudo_console = nullptr);

    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_; }
    bool running() const;
    bool wait(DWORD ms) const;
    DWORD exit_code() const;

    bool keeps_record() const { return port_ != nullptr; }
    // Takes in what the job has posted, waiting up to ms for the first
    // message, then what its list of processes holds now. Only where the
    // job keeps a record (keeps_record()).
    void read_job(DWORD ms);
    const std::vector<Member> &members() const { return members_; }
    // How many processes the job has held in all, by its own count; 0
    // where there is no job.
    DWORD job_total() const;

private:
    bool join_job();
    Member *member(DWORD pid);
    // Adds process `pid`, told of by `how`, unless it is known already.
    void learn(DWORD pid, const char *how);
    void read_list();
    void name_members();

    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    HANDLE port_ = nullptr;
    DWORD pid_ = 0;
    int messages_ = 0;
    bool list_failed_ = false;
    std::vector<Member> members_;
};

// The program must still be running: waiting for its key.
bool still_waiting(const Child &child, const char *what);
// Once the key is in, the program ends, with exit status `expected`.
bool ends_with(const Child &child, DWORD expected);

// An anonymous pipe; the child's end is inheritable, the driver's is not.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Pipe() = default;
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe();
    bool open(bool child_reads);
    static void close(HANDLE &h);
    // Appends to `into` whatever has arrived, without blocking.
    void drain(std::string &into) const;
};

// A child with its three standard streams on pipes.
struct PipedChild {
    Pipe in, out, err;
    std::string out_bytes, err_bytes;
    Child child;

    // With `dead_output` the reading end of standard output is closed
    // before the start.
    bool start(const std::wstring &application, const std::wstring &line, bool dead_output);
    void drain();
    // One key on standard input, then its end.
    bool press_key();
    void note_output();
    // Neither the program nor PAUSE writes to standard error.
    bool quiet_error();
};

// The screen model's table of streams (screen.h), as the `screen` case.
bool screen_cases();
// Prints the rows that the stream in a file draws; the exit status.
int render_file(const std::wstring &path);

// How long a screen must change nothing before it is judged, and how long
// the driver waits for that: conhost paints at most one frame every 8 ms,
// so the last frame of a program that has just ended may still be on its
// way, and a console's rows may be half drawn when first read.
constexpr DWORD quiet_ms = 300;
constexpr DWORD settle_bound_ms = 3000;

// The report's file, empty without --report: a case keeps other files of
// its own beside it.
extern std::wstring report_path;

// What a screen shows, as a console or a terminal draws it: its rows, in
// the report one a line, marked off by "|"; with `plain`, without the time.
void note_rows(const std::vector<std::string> &rows, bool plain = false);
// Whether the rows can be judged yet: below the first row, the last row
// that shows anything is the one the reference run ended on (PAUSE's
// prompt, drawn), or the first row is no longer on its way to the message.
bool rows_settled(const std::vector<std::string> &rows, const std::vector<std::string> &reference);

// How long a screen that shows something, and is not settled, may stay
// unchanged before it is judged as it is: a program that shows a prompt
// of its own, or none, is judged then. Twice what the reference run took
// (its interpreter's start, the slowest part of the program's own run),
// and 5 s more; the reference's time comes from this host, emulated or
// not.
DWORD still_bound_ms(ULONGLONG reference_ms);
// The still bound for a reference run that began at STARTED (a tick
// count), noted in the report for the screen WHERE ("console").
DWORD still_bound_since(ULONGLONG started, const char *where);

// Tracks how long a screen has shown the same rows.
class Stillness {
public:
    explicit Stillness(DWORD bound_ms);
    // Takes the rows as they are now; whether they show something and
    // have not changed for the bound.
    bool held(const std::vector<std::string> &rows);

private:
    DWORD bound_ms_;
    std::vector<std::string> rows_;
    ULONGLONG since_ = 0;
};
// What the rows lack of the message on the first row and PAUSE's prompt on
// the next: "message", "prompt", or "" when both are there.
std::string missing_from(const std::vector<std::string> &rows);
// The one prompt check of the console cases and the terminal case: below
// the message, the rows must be what the reference run of the program's
// own interpreter ("%COMSPEC% /c PAUSE", under the same conditions)
// showed, PAUSE's prompt in the host's language after whatever its AutoRun
// commands print. Else it notes both, fails as "other-prompt" and is false.
// No text of Windows is matched. WHERE names the screen ("console").
bool shows_reference(const std::vector<std::string> &rows, const std::vector<std::string> &reference,
                     const char *where);

// What the version information must say.
struct Expected {
    std::wstring version;
    std::wstring copyright;
};

// The cases, one subject a file.
bool own_console(const std::wstring &program);
bool shared_console(const std::wstring &program);
bool redirected(const std::wstring &program);
bool redirected_arguments(const std::wstring &program);
bool failed_write(const std::wstring &program);
bool terminal(const std::wstring &program);
bool version(const std::wstring &program, const Expected &wanted);

// The stand-ins that the failed-write case's own tests run: by the name
// the driver's executable runs under, the exit status of the one it plays,
// or -1 for the driver itself.
int stand_in(const std::wstring &own_name);
