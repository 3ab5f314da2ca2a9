// Runs Untitled1.exe on Windows (or under Wine) the ways people meet it and
// checks what they would see:
//
//   windows-test [--report FILE] [--comspec PATH] [--drop-job-message N]
//                CASE PROGRAM SECONDS [VERSION [COPYRIGHT]]
//
// CASE is one of the names in the table at the bottom. Each line of what
// the case sees goes to standard output as it happens, and with --report
// to FILE as well, so that a case that is killed still leaves its trail;
// last comes the line "CASE: ok" when the case holds, for which the exit
// status is 0, or else "CASE: FAILED (ID)", ID naming why where the case
// knows (failed_because), and exit status 1. Exit status 2 is
// a bad command line. SECONDS is a positive whole number. --comspec sets
// COMSPEC, the command interpreter that system() runs, for the driver and
// the programs it starts (Wine puts its own over one from the Unix
// environment). --drop-job-message drops the Nth message the program's
// job posts, as if Windows had not delivered it, for the failed-write
// case's own tests.
//
//   windows-test --render FILE
//
// prints the rows that the VT stream in FILE draws on the terminal case's
// model of a screen: a stream that the terminal case kept, replayed.
//
// Every wait is bounded and polled, and all of a case's waits together end
// within SECONDS of its start (CTest's TIMEOUT, less the time it needs to
// end the run). Under Wine the bounds are generous, because a 32-bit
// program under Wine on an emulated CPU takes minutes to start.
//
// Copied under another name, the same executable plays a stand-in that the
// failed-write case's own tests run instead of the real thing
// (stand-ins.cpp).

#include "windows-test.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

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
    {"terminal", [](const std::wstring &p, const Expected &) { return terminal(p); }},
    {"screen", [](const std::wstring &, const Expected &) { return screen_cases(); }},
    {"version", [](const std::wstring &p, const Expected &e) { return version(p, e); }},
};
// cases: end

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
    std::fprintf(stderr, "usage: windows-test [--report FILE] [--comspec PATH] [--drop-job-message N]"
                         " CASE PROGRAM SECONDS [VERSION [COPYRIGHT]]; CASE is one of:");
    for (const auto &c : cases) {
        std::fprintf(stderr, " %s", c.name);
    }
    std::fprintf(stderr, "\n");
    return 2;
}

// A positive whole number of at most seven digits; 0 for anything else.
unsigned long whole_number(const std::wstring &text)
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
    const int stand_in_status = stand_in(own_name());
    if (stand_in_status >= 0) {
        return stand_in_status;
    }

    // The arguments as wide strings, so that a path in any script reaches
    // CreateProcessW as it is.
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                    &report_to, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (argv && argc == 3 && std::wcscmp(argv[1], L"--render") == 0) {
        return render_file(argv[2]);
    }
    int first = 1;
    std::wstring report;
    for (; argv && first + 1 < argc && std::wcsncmp(argv[first], L"--", 2) == 0; first += 2) {
        if (std::wcscmp(argv[first], L"--report") == 0) {
            report = argv[first + 1];
        } else if (std::wcscmp(argv[first], L"--comspec") == 0) {
            SetEnvironmentVariableW(L"COMSPEC", argv[first + 1]);
        } else if (std::wcscmp(argv[first], L"--drop-job-message") == 0) {
            drop_job_message = static_cast<int>(whole_number(argv[first + 1]));
            if (drop_job_message == 0) {
                return usage("--drop-job-message takes a positive whole number, not \"" +
                             narrow(argv[first + 1]) + "\"");
            }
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
    const unsigned long seconds = whole_number(argv[first + 2]);
    if (seconds == 0) {
        return usage("SECONDS must be a positive whole number, not \"" + narrow(argv[first + 2]) + "\"");
    }

    report_path = report;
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
    if (drop_job_message != 0 && !job_message_dropped) {
        note("--drop-job-message " + std::to_string(drop_job_message) +
             ": the program's job posted fewer messages, so none was dropped");
    }
    note_plain(std::string(found->name) +
               (ok ? ": ok" : ": FAILED" + (failure_id.empty() ? "" : " (" + failure_id + ")")));
    return ok ? 0 : 1;
}
