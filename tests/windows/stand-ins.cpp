// The stand-ins that the failed-write and terminal cases' own tests run instead of the
// real thing: copies of the driver, which plays one by the name it runs
// under.
//
//   cmd.exe         a command interpreter for "/c PAUSE": it writes a
//                   prompt and, when that fails, a complaint to standard
//                   error; then, as UNTITLED1_STAND_IN says, it waits for a
//                   key ("waits", the default), ends by itself after 3 s
//                   ("ends") or ends at once ("at-once").
//   noisy.exe       Untitled1 that also writes one byte to standard error.
//   no-wait.exe     Untitled1 that starts the interpreter and exits 1 at once.
//   no-command.exe  Untitled1 that never starts the interpreter.
//   other-message.exe  Untitled1 with another message, "YOU LOSE!".
//   stalls.exe      Untitled1 that writes its message, then nothing more,
//                   and never ends: its job ends it.
//   pieces.exe      Untitled1 that writes its message in three pieces and
//                   ends at once, with no interpreter.
//   own-prompt.exe  Untitled1 that writes a prompt of its own instead of
//                   the interpreter's and waits for a key itself.
//   extra-line.exe  Untitled1 that writes "Done." after its message, then
//                   runs PAUSE.
//   slow-prompt.exe Untitled1 that waits 2 s after its message before it
//                   runs PAUSE, and is otherwise right.
//   bare-line-end.exe  Untitled1 whose message ends in a line feed alone,
//                   "YOU WIN!\n", then runs PAUSE.
//   crashes.exe     Untitled1 that, when its message cannot be written,
//                   runs PAUSE and then ends as a crash ends it, with
//                   STATUS_ACCESS_VIOLATION, not 1.
//   prompt-then-ends.exe  Untitled1 that starts its interpreter, lets it
//                   show its prompt in the console, and ends with 0 while
//                   the interpreter still waits for its key.
// The table of names in stand_in() below is the one CMakeLists.txt copies
// the driver to.
#include "windows-test.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Writes all of `text` to a standard handle; whether that worked.
bool put(DWORD which, const char *text)
{
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(text));
    return WriteFile(GetStdHandle(which), text, size, &written, nullptr) && written == size;
}

// cmd.exe /c PAUSE: a prompt, a complaint where the prompt cannot be
// written, then a key, 3 s or nothing, as UNTITLED1_STAND_IN says.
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
    GetEnvironmentVariableW(L"UNTITLED1_STAND_IN", mode, 16);
    if (std::wcscmp(mode, L"at-once") == 0) {
        return 0;
    }
    if (std::wcscmp(mode, L"ends") == 0) {
        Sleep(3000);
        return 0;
    }
    char key = 0;
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &key, 1, &got, nullptr);
    return 0;
}

// Untitled1 with a fault: one byte of its own on standard error (noisy),
// the interpreter started and not waited for (no-wait), none started
// (no-command), another message, or none after the message (stalls); or
// the message in three pieces with pauses between them, then an end at
// once, with no interpreter (pieces), so that the last frame of a pseudo
// console may come after the end; or a prompt of its own instead of its
// interpreter's, waiting for a key itself (own-prompt); or a line of its
// own between the message and PAUSE (extra-line). And one with no fault,
// whose interpreter takes 2 s to come, as an emulated 32-bit start takes
// longer (slow-prompt): the cases must wait for its prompt. Or a message
// whose line end lacks its carriage return (bare-line-end); a crash's end,
// once PAUSE is done, where the message could not be written (crashes);
// or an end with 0 once its interpreter, started and not waited for, has
// drawn its prompt (prompt-then-ends).
enum class Fault {
    noisy,
    no_wait,
    no_command,
    other_message,
    stalls,
    pieces,
    own_prompt,
    extra_line,
    slow_prompt,
    bare_line_end,
    crashes,
    prompt_then_ends
};

// Starts the interpreter for PAUSE with this process's standard handles,
// and does not wait for it.
void start_interpreter_alone()
{
    Interpreter interpreter = driver_interpreter(L"PAUSE");
    STARTUPINFOW si = standard_handles(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                       GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(interpreter.application.empty() ? nullptr : interpreter.application.c_str(),
                       &interpreter.command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// Waits, for 30 s at most, until the console's cursor has left the row
// below the message, where the prompt starts, and then held still for
// 500 ms: the interpreter has drawn its prompt.
void wait_for_prompt()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    COORD last{0, 1};
    ULONGLONG still_since = 0;
    for (int n = 0; n < 600; ++n) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(out, &info)) {
            return;
        }
        const COORD at = info.dwCursorPosition;
        if (at.X != last.X || at.Y != last.Y) {
            last = at;
            still_since = GetTickCount64();
        } else if (still_since != 0 && GetTickCount64() - still_since >= 500) {
            return;
        }
        Sleep(50);
    }
}

int stand_in_program(Fault fault)
{
    if (fault == Fault::pieces) {
        const std::string whole(message, message_size);
        put(STD_OUTPUT_HANDLE, whole.substr(0, 3).c_str());
        Sleep(150);
        put(STD_OUTPUT_HANDLE, whole.substr(3, 3).c_str());
        Sleep(150);
        put(STD_OUTPUT_HANDLE, whole.substr(6).c_str());
        return 1;
    }
    const bool written = put(STD_OUTPUT_HANDLE, fault == Fault::other_message   ? "YOU LOSE!\r\n"
                                                : fault == Fault::bare_line_end ? "YOU WIN!\n"
                                                                                : message);
    if (fault == Fault::crashes) {
        std::system("PAUSE");
        if (!written) {
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
        }
        return 0;
    }
    if (fault == Fault::prompt_then_ends) {
        start_interpreter_alone();
        wait_for_prompt();
        return written ? 0 : 1;
    }
    if (fault == Fault::own_prompt) {
        put(STD_OUTPUT_HANDLE, "Press a key . . .");
        // One key ends it, as PAUSE's does: a console's input without its
        // line mode, so that the read does not wait for Enter.
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(in, &mode)) {
            SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        }
        char key = 0;
        DWORD got = 0;
        ReadFile(GetStdHandle(STD_INPUT_HANDLE), &key, 1, &got, nullptr);
        return written ? 0 : 1;
    }
    if (fault == Fault::slow_prompt) {
        Sleep(2000);
        std::system("PAUSE");
        return written ? 0 : 1;
    }
    if (fault == Fault::extra_line) {
        put(STD_OUTPUT_HANDLE, "Done.\r\n");
        std::system("PAUSE");
        return written ? 0 : 1;
    }
    if (fault == Fault::other_message || fault == Fault::bare_line_end) {
        std::system("PAUSE");
        return written ? 0 : 1;
    }
    if (fault == Fault::stalls) {
        Sleep(INFINITE);
    }
    if (fault == Fault::noisy) {
        put(STD_ERROR_HANDLE, "!");
        std::system("PAUSE");
        return written ? 0 : 1;
    }
    if (fault == Fault::no_wait) {
        start_interpreter_alone();
    }
    return 1;
}

} // namespace

int stand_in(const std::wstring &own_name)
{
    const wchar_t *name = own_name.c_str();
    if (_wcsicmp(name, L"cmd.exe") == 0) {
        return stand_in_interpreter();
    }
    // Each faulty program by the file name the tests copy the driver to.
    const struct {
        const wchar_t *file;
        Fault fault;
    } programs[] = {
        {L"noisy.exe", Fault::noisy},         {L"no-wait.exe", Fault::no_wait},
        {L"no-command.exe", Fault::no_command}, {L"other-message.exe", Fault::other_message},
        {L"stalls.exe", Fault::stalls},       {L"pieces.exe", Fault::pieces},
        {L"own-prompt.exe", Fault::own_prompt}, {L"extra-line.exe", Fault::extra_line},
        {L"slow-prompt.exe", Fault::slow_prompt}, {L"bare-line-end.exe", Fault::bare_line_end},
        {L"crashes.exe", Fault::crashes},     {L"prompt-then-ends.exe", Fault::prompt_then_ends},
    };
    for (const auto &program : programs) {
        if (_wcsicmp(name, program.file) == 0) {
            return stand_in_program(program.fault);
        }
    }
    return -1;
}
