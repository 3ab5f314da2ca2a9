// The pipes that a redirected program's standard streams go through.
#include "windows-test.h"

// Makes both ends inheritable, then takes that back from the end the driver keeps: with
// child_reads true the child gets read and the driver keeps write.
bool Pipe::open(bool child_reads)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &sa, 0)) {
        note(last_error("CreatePipe"));
        failed_because("host-call");
        return false;
    }
    // A child that inherited the write end of its own standard input would hold it open, and never
    // see end of file.
    SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Nulling the handle lets an end be closed early and again by the destructor.
void Pipe::close(HANDLE &h)
{
    if (h) {
        CloseHandle(h);
        h = nullptr;
    }
}

Pipe::~Pipe()
{
    close(read);
    close(write);
}

// Peeks first, because ReadFile on an empty pipe would block past the deadline. An empty or broken
// pipe ends the loop.
void Pipe::drain(std::string &into) const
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

bool PipedChild::start(const std::wstring &application, const std::wstring &line, bool dead_output)
{
    if (!in.open(true) || !out.open(false) || !err.open(false)) {
        return false;
    }
    // With no reader left before the program starts, its writes to standard output fail.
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

void PipedChild::drain()
{
    // The read end is null after a start with dead_output.
    if (out.read) {
        out.drain(out_bytes);
    }
    err.drain(err_bytes);
}

bool PipedChild::press_key()
{
    DWORD written = 0;
    const bool ok = WriteFile(in.write, "x", 1, &written, nullptr) && written == 1;
    note(ok ? "wrote the key x to standard input, then closed it" : last_error("writing the key"));
    if (!ok) {
        failed_because("no-key");
    }
    // Any read after the x meets end of file instead of waiting.
    Pipe::close(in.write);
    return ok;
}

void PipedChild::note_output()
{
    drain();
    if (out.read) {
        note("standard output: " + escaped(out_bytes));
    }
    note("standard error: " + escaped(err_bytes));
}

bool PipedChild::quiet_error()
{
    drain();
    if (!err_bytes.empty()) {
        note("standard error is not empty");
        failed_because("extra-error");
        return false;
    }
    return true;
}
