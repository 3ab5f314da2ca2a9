// The driver's report and its bounded waits: each line of what a case sees,
// written out at once; the id of why it failed; text shown as bytes; and
// the waits, none beyond the case's deadline.
#include "windows-test.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

const char message[] = "YOU WIN!\r\n";
const std::size_t message_size = sizeof message - 1;
const std::string message_text(message, message_size - 2);

ULONGLONG deadline = 0;
HANDLE report_to = INVALID_HANDLE_VALUE;
HANDLE report_file = INVALID_HANDLE_VALUE;
std::wstring report_path;

namespace {

const ULONGLONG driver_start = GetTickCount64();

void write_line(const std::string &line)
{
    const std::string out = line + "\n";
    for (HANDLE to : {report_to, report_file}) {
        DWORD written = 0;
        if (to != INVALID_HANDLE_VALUE) {
            WriteFile(to, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        }
    }
}


} // namespace

std::string failure_id;

void failed_because(const char *id)
{
    if (failure_id.empty()) {
        failure_id = id;
    }
}

void note_plain(const std::string &line)
{
    write_line(line);
}

void note(const std::string &line)
{
    char stamp[32];
    const ULONGLONG ms = GetTickCount64() - driver_start;
    std::snprintf(stamp, sizeof stamp, "[%4llu.%03llu s] ", ms / 1000, ms % 1000);
    write_line(stamp + line);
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

Handle::~Handle()
{
    if (valid()) {
        CloseHandle(h);
    }
}

std::string last_error(const char *what)
{
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

bool poll_until(DWORD ms, const std::function<bool()> &done, DWORD interval)
{
    return poll_until(ms, done, [](DWORD pause) { Sleep(pause); }, interval);
}

bool poll_until(DWORD ms, const std::function<bool()> &done, const std::function<void(DWORD)> &pause,
                DWORD interval)
{
    const ULONGLONG end = GetTickCount64() + bounded(ms);
    for (;;) {
        if (done()) {
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return false;
        }
        pause(static_cast<DWORD>(std::min<ULONGLONG>(interval, end - now)));
    }
}
