// The failed-write case: the program with a standard output that cannot
// be written.
#include "windows-test.h"

#include <cwchar>

// Standard output a pipe whose reader is gone before the start: the
// program's write fails, and so does anything its command interpreter
// writes there. What the interpreter then does is the host's: Windows' cmd
// complains on standard error, Wine's does not, and whether PAUSE still
// waits for a key is the host's too. So the host's own interpreter is run
// first as the program's system() runs it, "%COMSPEC% /c PAUSE", under the
// same conditions: a reference for the program's run, which must add
// nothing to its standard error, start that same interpreter, wait for it
// for as long as it runs, and then end with exit status 1.
//
// The verdict rests on what Windows guarantees: a process handle, which
// says whether the process has ended and keeps its exit time, and the
// job's own count of the processes it held. The job's messages, which
// Windows may fail to deliver, and its list of processes only make the
// processes known early enough to be opened and named. Where the
// guaranteed facts cannot settle a point, the case fails saying that its
// record is incomplete, never blaming the program.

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
    // The processes its job held besides the interpreter: the console
    // host(s) that the host gives a console program started this way.
    DWORD hosts = 0;
};

bool reference_run(Reference &reference, const std::wstring &program)
{
    const Interpreter interpreter = program_interpreter(L"PAUSE", program);
    const Interpreter unmoved = driver_interpreter(L"PAUSE");
    const std::string program_bits = bits_of_file(program);
    note("reference run: the command interpreter on its own, as the program's system() runs it: " +
         (unmoved.application.empty() ? std::string("COMSPEC is unset, so cmd.exe from the search path")
                                      : "COMSPEC " + narrow(unmoved.application)) +
         (interpreter.application != unmoved.application
              ? ", which the " + program_bits + " program reaches as " +
                    narrow(interpreter.application)
              : std::string()));
    PipedChild run;
    if (!run.start(interpreter.application, interpreter.command_line, true)) {
        return false;
    }
    reference.name = image_name(run.child.process());
    reference.bits = bits_of_process(run.child.process());
    note("reference run: the interpreter is " +
         (reference.name.empty() ? std::string("unnamed") : narrow(reference.name)) + ", " +
         reference.bits + ", for a " + program_bits + " program");
    // The same as fields, which CTest matches where the widths differ.
    note_plain("reference-widths: interpreter " + reference.bits + ", program " + program_bits);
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
            failed_because("no-reference");
            run.note_output();
            return false;
        }
        note("reference run: the interpreter ended after its key, exit status " +
             std::to_string(run.child.exit_code()));
    }
    run.drain();
    reference.error = run.err_bytes;
    note("reference run: standard error " + escaped(reference.error));
    const DWORD total = run.child.job_total();
    if (total == 0) {
        note("reference run: its job gives no count of its processes: nothing to compare the "
             "program's job with");
        failed_because("no-reference");
        return false;
    }
    reference.hosts = total - 1;
    note("reference run: its job counted " + std::to_string(total) +
         " processes, the interpreter and " + std::to_string(reference.hosts) + " more");
    return true;
}

bool console_host(const Member &m)
{
    return _wcsicmp(m.name.c_str(), L"conhost.exe") == 0;
}

// The program's command processor among the job's members: the first named
// one besides the program and the console host; null while there is none.
const Member *processor_of(const Child &child)
{
    for (const Member &m : child.members()) {
        if (m.pid != child.pid() && !m.name.empty() && !console_host(m)) {
            return &m;
        }
    }
    return nullptr;
}

// A member that could not be named is taken for the command processor only
// where nothing else explains the job's count: every other process it held
// is known, the console hosts among them, and this one is the only one
// left. Null otherwise.
const Member *unnamed_processor(const Child &child, DWORD total, DWORD hosts)
{
    const Member *unnamed = nullptr;
    DWORD named_hosts = 0, unnamed_count = 0;
    for (const Member &m : child.members()) {
        if (m.pid == child.pid()) {
            continue;
        }
        if (m.name.empty()) {
            unnamed = &m;
            ++unnamed_count;
        } else if (console_host(m)) {
            ++named_hosts;
        }
    }
    const bool explained = unnamed_count == 1 && named_hosts == hosts &&
                           child.members().size() == total && unnamed->handle;
    return explained ? unnamed : nullptr;
}

// How much later than the program's the command processor's exit time may
// be and still count as not later: about one tick of the clock that
// GetProcessTimes reads, in its 100 ns units.
constexpr ULONGLONG exit_time_tolerance = 16 * 10000;

// When a process ended, from its handle; 0 when that cannot be read.
ULONGLONG exit_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return static_cast<ULONGLONG>(exited.dwHighDateTime) << 32 | exited.dwLowDateTime;
}

} // namespace

bool failed_write(const std::wstring &program)
{
    Reference reference;
    if (!reference_run(reference, program)) {
        return false;
    }

    PipedChild run;
    if (!run.start(program, command_line_of(program, {}), true)) {
        return false;
    }
    if (!run.child.keeps_record()) {
        note("the program's job keeps no record of its processes: the case cannot see its "
             "command processor");
        failed_because("no-job");
        return false;
    }
    // Takes in the job's record, and the pipes, until done() holds or ms
    // milliseconds have passed.
    // Between the polls, what the job posts is taken in as it comes.
    const auto watch = [&](DWORD ms, const std::function<bool()> &done) {
        return poll_until(
            ms, [&] { run.drain(); return done(); }, [&](DWORD pause) { run.child.read_job(pause); });
    };
    const auto status = [&] { return std::to_string(run.child.exit_code()); };
    const auto program_ended = [&] { return has_ended(run.child.process()); };
    const auto count = [&] {
        return "the job counted " + std::to_string(run.child.job_total()) +
               " processes, its messages and its list showed " +
               std::to_string(run.child.members().size());
    };
    const auto incomplete = [&](const std::string &what) {
        note(what + ": " + count() + ": the record is incomplete, which says nothing of the program");
        failed_because("incomplete-record");
        run.note_output();
        return false;
    };

    watch(prompt_bound_ms, [&] { return processor_of(run.child) || program_ended(); });
    const Member *found = processor_of(run.child);
    if (!found && program_ended()) {
        // Its last messages, and the names of what has just entered, may
        // come a little after its end.
        watch(settle_ms, [&] {
            if (processor_of(run.child)) {
                return true;
            }
            for (const Member &m : run.child.members()) {
                if (m.name.empty() && m.handle) {
                    return false;
                }
            }
            return run.child.members().size() >= run.child.job_total();
        });
        found = processor_of(run.child);
        const DWORD total = run.child.job_total();
        if (!found && total == 1 + reference.hosts) {
            // The kernel's count: the program and as many console hosts as
            // the reference run's, so no interpreter.
            note("the program ended with exit status " + status() +
                 " and never started the command processor: the job counted " +
                 std::to_string(total) + " processes, the program and " +
                 std::to_string(reference.hosts) + " more, as the reference run's beside its "
                 "interpreter");
            failed_because("no-command");
            run.note_output();
            return false;
        }
        if (!found) {
            found = unnamed_processor(run.child, total, reference.hosts);
        }
        if (!found) {
            return incomplete("the program ended with exit status " + status() +
                              " and started a process that cannot be told apart");
        }
    }
    if (!found) {
        note("no command processor started within " + std::to_string(prompt_bound_ms / 1000) + " s");
        failed_because("no-command");
        run.note_output();
        return false;
    }
    const Member processor = *found;
    note("command processor: " +
         (processor.name.empty() ? std::string("unnamed, the one process the job's count leaves")
                                 : narrow(processor.name)) +
         ", " + (processor.bits.empty() ? std::string("of unknown width") : processor.bits) +
         ", process " + std::to_string(processor.pid));
    if (!processor.handle) {
        return incomplete("the command processor was gone before it could be opened");
    }
    // Where both are known, it is the reference's interpreter: the same
    // file name, the same width.
    bool ok = true;
    if (!processor.name.empty() && !reference.name.empty() &&
        (_wcsicmp(processor.name.c_str(), reference.name.c_str()) != 0 ||
         processor.bits != reference.bits)) {
        note("the program's command processor is not the reference run's interpreter (" +
             narrow(reference.name) + ", " + reference.bits + ")");
        failed_because("other-interpreter");
        ok = false;
    }
    const auto processor_ended = [&] { return has_ended(processor.handle); };
    const std::string still_running =
        " while its command processor was still running, by their handles";

    if (ok && reference.waits) {
        // As in the reference run, PAUSE waits for its key: both must still
        // be running a while later.
        if (watch(still_waiting_ms, [&] { return program_ended() || processor_ended(); })) {
            note(program_ended() && !processor_ended()
                     ? "the program ended with exit status " + status() + still_running
                     : "the command processor ended without a key, unlike in the reference run");
            failed_because(program_ended() && !processor_ended() ? "no-wait" : "processor-ended-alone");
            ok = false;
        } else {
            note("still waiting " + std::to_string(still_waiting_ms) +
                 " ms after the command processor started");
            ok = run.press_key();
        }
    }
    if (ok) {
        // Which ended first is read from the handles, the interpreter's
        // before the program's at every poll: an interpreter seen ended
        // while the program still ran ended first. Where both are first
        // seen ended at the same poll, their exit times decide, which come
        // from a clock that Windows moves about every 16 ms and that can
        // be stepped: the interpreter's may then be later by that much.
        bool processor_first = false;
        const bool ended = watch(end_bound_ms, [&] {
            const bool processor_gone = processor_ended();
            if (program_ended()) {
                return true;
            }
            processor_first = processor_first || processor_gone;
            return false;
        });
        // A running process's exit time is undefined (GetProcessTimes): each
        // is read only once its handle has been seen ended, and that state
        // is what the verdict below takes.
        const bool processor_seen_ended = ended && processor_ended();
        const ULONGLONG program_at = ended ? exit_time(run.child.process()) : 0;
        const ULONGLONG processor_at = processor_seen_ended ? exit_time(processor.handle) : 0;
        const auto apart = [&] {
            if (program_at == 0 || processor_at == 0) {
                return std::string("their exit times unreadable");
            }
            const bool later = processor_at > program_at;
            const ULONGLONG ms = (later ? processor_at - program_at : program_at - processor_at) / 10000;
            return "exit times " + std::to_string(ms) + " ms apart, the command processor's " +
                   (later ? "later" : "earlier or the same");
        };
        if (!ended) {
            note("the program did not end within " + std::to_string(end_bound_ms / 1000) +
                 " s, or before the case's time ran out");
            failed_because("no-end");
            ok = false;
        } else if (!processor_seen_ended) {
            // Its handle, read after the program's end: still running.
            note("the program ended with exit status " + status() + still_running);
            failed_because("no-wait");
            ok = false;
        } else if (processor_first) {
            note("the command processor ended, then the program: decided by their handles, the "
                 "command processor seen ended while the program still ran (" + apart() +
                 "), exit status " + status());
        } else if (program_at == 0 || processor_at == 0) {
            return incomplete("both were first seen ended at the same poll, and their exit times "
                              "cannot be read");
        } else if (processor_at > program_at + exit_time_tolerance) {
            note("the program ended with exit status " + status() +
                 " before its command processor: decided by their exit times, both first seen "
                 "ended at the same poll (" + apart() + ", more than the " +
                 std::to_string(exit_time_tolerance / 10000) + " ms their clock may err)");
            failed_because("no-wait");
            ok = false;
        } else {
            note("the command processor ended, then the program: decided by their exit times, both "
                 "first seen ended at the same poll (" + apart() + ", within " +
                 std::to_string(exit_time_tolerance / 10000) + " ms), exit status " + status());
        }
        if (ok && run.child.exit_code() != 1) {
            note("expected exit status 1");
            failed_because("exit-status");
            ok = false;
        }
    }
    note(count());
    run.note_output();
    if (run.err_bytes != reference.error) {
        note("standard error differs from the reference run's " + escaped(reference.error) +
             ": the program may add nothing to it");
        failed_because("extra-error");
        ok = false;
    }
    return ok;
}
