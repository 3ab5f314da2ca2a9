// The redirected cases: the program with its standard streams on pipes,
// as a script or another program runs it.
#include "windows-test.h"

#include <algorithm>

namespace {

// Standard output and input pipes: exactly the message first, then the
// prompt; the key is written only once the prompt has come, and the
// program must still be waiting for it then.
bool redirected_run(const std::wstring &program, const std::vector<std::wstring> &args)
{
    PipedChild run;
    if (!run.start(program, command_line_of(program, args), false)) {
        return false;
    }
    size_t shown_bytes = 0;
    const bool prompt_up = poll_until(prompt_bound_ms, [&] {
        run.drain();
        if (run.out_bytes.size() != shown_bytes) {
            shown_bytes = run.out_bytes.size();
            note("standard output so far: " + escaped(run.out_bytes));
        }
        const size_t n = std::min(run.out_bytes.size(), message_size);
        return run.out_bytes.size() > message_size || !run.child.running() ||
               run.out_bytes.compare(0, n, message, n) != 0;
    });
    run.drain();
    if (run.out_bytes.compare(0, message_size, message) != 0) {
        note("standard output does not start with " + escaped(message));
        failed_because(prompt_up ? "other-message" : "no-message");
        run.note_output();
        return false;
    }
    if (run.out_bytes.size() <= message_size) {
        note(prompt_up ? "no prompt after the message; the program ended with exit status " +
                             std::to_string(run.child.exit_code())
                       : "no prompt within " + std::to_string(prompt_bound_ms / 1000) + " s");
        failed_because(prompt_up ? "no-prompt" : "prompt-timeout");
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

} // namespace

bool redirected(const std::wstring &program)
{
    return redirected_run(program, {});
}

bool redirected_arguments(const std::wstring &program)
{
    return redirected_run(program, {L"extra", L"a \"quoted\" arg", L"&", L"%PATH%", L"", L"PAUSE",
                                    L"trailing\\", L"| echo piped"});
}
