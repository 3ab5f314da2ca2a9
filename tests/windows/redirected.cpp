// The redirected cases: the program with its standard streams on pipes,
// as a script or another program runs it, and with a standard output
// that cannot be written.
#include "windows-test.h"

#include <algorithm>
#include <cwchar>

namespace {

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

// ---- Failed write ----
//
// Standard output a pipe whose reader is gone before the start: the
// program's write fails, and so does anything its command interpreter
// writes there. What the interpreter then does is the host's: Windows' cmd
// complains on standard error, Wine's does not, and whether PAUSE still
// waits for a key is the host's too. So the host's own interpreter is run
// first as the program's system() runs it, "%COMSPEC% /c PAUSE", under the
// same conditions: a reference for the program's run, which must add
// nothing to its standard error, start that same interpreter, wait for it
// for as long as it runs, and then end with exit status 1. What the
// program started and when each process ended comes from its job's own
// record, not from looking: an interpreter that lives a millisecond is
// in it all the same.

namespace {

// How long the reference run's interpreter has to end by itself; one
// still running then waits for a key.
constexpr DWORD settle_ms = 5000;

// What the interpreter was and did with PAUSE in the reference run.
struct Reference {
    std::wstring name;
    std::string bits;
    std::string error;
    bool waits = false;
};

bool reference_run(Reference &reference, const std::wstring &program)
{
    const Interpreter interpreter = interpreter_of(L"PAUSE", program);
    const Interpreter unmoved = interpreter_for(L"PAUSE");
    const std::string program_bits = bits_of_file(program);
    note("reference run: the command interpreter on its own, as the program's system() runs it: " +
         (unmoved.application.empty() ? std::string("COMSPEC is unset, so cmd.exe from the search path")
                                      : "COMSPEC " + narrow(unmoved.application)) +
         (interpreter.application != unmoved.application
              ? ", which the " + program_bits + " program reaches as " +
                    narrow(interpreter.application)
              : std::string()));
    Redirected run;
    if (!run.start(interpreter.application, interpreter.command_line, true)) {
        return false;
    }
    reference.name = image_name(run.child.process());
    reference.bits = bits_of_process(run.child.process());
    note("reference run: the interpreter is " +
         (reference.name.empty() ? std::string("unnamed") : narrow(reference.name)) + ", " +
         reference.bits + ", for a " + program_bits + " program");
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

// The program's command processor in its job's record: the first process
// besides the program and the console host that Windows gives a console
// program; null while there is none. A process not yet named counts once
// it has ended, or could not be opened at all: the console host lives as
// long as the program's console, so that is the interpreter.
const Member *processor_of(const Child &child)
{
    for (const Member &m : child.members()) {
        if (m.pid == child.pid()) {
            continue;
        }
        if (m.name.empty() ? m.ended != 0 || !m.handle : _wcsicmp(m.name.c_str(), L"conhost.exe") != 0) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace

bool failed_write(const std::wstring &program)
{
    Reference reference;
    if (!reference_run(reference, program)) {
        return false;
    }

    Redirected run;
    if (!run.start(program, command_line_of(program, {}), true)) {
        return false;
    }
    if (!run.child.keeps_record()) {
        note("the program's job keeps no record of its processes: the case cannot see its "
             "command processor");
        return false;
    }
    // Takes in the job's record, and the pipes, until done() holds or ms
    // milliseconds have passed.
    const auto watch = [&](DWORD ms, const std::function<bool()> &done) {
        const ULONGLONG end = GetTickCount64() + bounded(ms);
        for (;;) {
            run.drain();
            if (done()) {
                return true;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= end) {
                return false;
            }
            run.child.read_job(static_cast<DWORD>(std::min<ULONGLONG>(poll_ms, end - now)));
        }
    };
    const auto status = [&] { return std::to_string(run.child.exit_code()); };
    const auto program_end = [&] { return run.child.ended_at(run.child.pid()); };

    watch(prompt_bound_ms, [&] { return processor_of(run.child) || program_end(); });
    const Member *found = processor_of(run.child);
    if (!found) {
        note(program_end() ? "the program ended with exit status " + status() +
                                          " and never started the command processor"
                                    : "no command processor started within " +
                                          std::to_string(prompt_bound_ms / 1000) + " s");
        run.note_output();
        return false;
    }
    const DWORD processor = found->pid;
    note("command processor: " + (found->name.empty() ? std::string("unnamed") : narrow(found->name)) +
         ", " + (found->bits.empty() ? std::string("of unknown width") : found->bits) +
         ", process " + std::to_string(processor));
    // Where both are known, it is the reference's interpreter: the same
    // file name, the same width.
    bool ok = true;
    if (!found->name.empty() && !reference.name.empty() &&
        (_wcsicmp(found->name.c_str(), reference.name.c_str()) != 0 || found->bits != reference.bits)) {
        note("the program's command processor is not the reference run's interpreter (" +
             narrow(reference.name) + ", " + reference.bits + ")");
        ok = false;
    }
    const auto processor_end = [&] { return run.child.ended_at(processor); };

    if (ok && reference.waits) {
        // As in the reference run, PAUSE waits for its key: both must still
        // be running a while later.
        if (watch(still_waiting_ms, [&] { return program_end() || processor_end(); })) {
            note(processor_end() ? "the command processor ended without a key, unlike in the "
                                   "reference run"
                                 : "the program ended with exit status " + status() +
                                       " while its command processor was still running");
            ok = false;
        } else {
            note("still waiting " + std::to_string(still_waiting_ms) +
                 " ms after the command processor started");
            ok = run.press_key();
        }
    }
    if (ok) {
        if (!watch(end_bound_ms, [&] { return program_end() != 0; })) {
            note("the program did not end within " + std::to_string(end_bound_ms / 1000) +
                 " s, or before the case's time ran out");
            ok = false;
        } else if (processor_end() == 0 || processor_end() > program_end()) {
            note("the program ended with exit status " + status() +
                 " while its command processor was still running");
            ok = false;
        } else {
            note("the command processor ended, then the program, exit status " + status());
            if (run.child.exit_code() != 1) {
                note("expected exit status 1");
                ok = false;
            }
        }
    }
    note("the job held " + std::to_string(run.child.job_total()) +
         " processes in all, by its own count; its record names " +
         std::to_string(run.child.members().size()));
    run.note_output();
    if (run.err_bytes != reference.error) {
        note("standard error differs from the reference run's " + shown(reference.error) +
             ": the program may add nothing to it");
        ok = false;
    }
    return ok;
}
