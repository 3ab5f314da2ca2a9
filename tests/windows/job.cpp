// The processes the driver starts: their command lines, widths and
// images, the command interpreter that system() runs, and the program
// itself in a job that holds it and everything it starts.
#include "windows-test.h"

#include <algorithm>
#include <cwchar>

// Builds the command lines to run, works out which interpreter file and width a program gets, and
// holds a started program in a job object for as long as its Child lives. Child::start creates the
// process suspended, join_job puts it in the job, and only then does it run. After that each
// read_job call takes in the messages from the completion port, then the job's own list; learn
// puts what is new into members_, and name_members fills in names once Windows gives them.
// job_total is asked separately, so the record can be checked against it.
int drop_job_message = 0;
// Set when read_job skips the message numbered drop_job_message and not cleared here, so it tells
// whether that message ever came.
bool job_message_dropped = false;

namespace {

// One argument quoted so that the C runtime's parser gives it back as it
// stands (backslashes only escape when they precede a quote).
std::wstring quoted(const std::wstring &arg)
{
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is seen, since how many to write depends
    // on it.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the held backslashes are doubled and one more escapes the quote: a\"b
        // holds one, so 1 * 2 + 1 = 3 are written, then the quote. Before any other character they
        // go out unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

#ifdef _WIN64
// The function passed in returns the length on success, 0 on failure and the size needed when the
// buffer is too small. So a result of MAX_PATH or more is no length, and both failures give an
// empty string.
std::wstring system_folder(UINT (WINAPI *get)(LPWSTR, UINT))
{
    std::wstring path(MAX_PATH, L'\0');
    const UINT size = get(&path[0], MAX_PATH);
    path.resize(size < MAX_PATH ? size : 0);
    return path;
}
#endif

} // namespace

std::wstring command_line_of(const std::wstring &program, const std::vector<std::wstring> &args)
{
    std::wstring line = quoted(program);
    for (const auto &arg : args) {
        line += L' ';
        line += quoted(arg);
    }
    return line;
}

// Reads the width from the file without starting it. The result is empty for a file that is not
// executable or is of another kind, so a caller must not take "not 32-bit" for "64-bit".
std::string bits_of_file(const std::wstring &path)
{
    DWORD type = 0;
    if (!GetBinaryTypeW(path.c_str(), &type)) {
        return {};
    }
    return type == SCS_32BIT_BINARY ? "32-bit" : type == SCS_64BIT_BINARY ? "64-bit" : "";
}

std::string bits_of_process(HANDLE process)
{
    BOOL wow64 = FALSE;
    if (!IsWow64Process(process, &wow64)) {
        return {};
    }
    if (wow64) {
        return "32-bit";
    }
    // Not under WoW64: as wide as the system itself.
    SYSTEM_INFO info{};
    // The native call, because a 32-bit driver on 64-bit Windows would be told the emulated
    // architecture by GetSystemInfo.
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "32-bit" : "64-bit";
}

// Gives the file name without its folder, or an empty string when the process cannot be asked,
// which name_members takes as a reason to ask again later.
std::wstring image_name(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD size = 32768;
    if (!QueryFullProcessImageNameW(process, 0, &path[0], &size)) {
        return {};
    }
    path.resize(size);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// With COMSPEC unset or empty the application stays empty: Child::start then passes null, and
// Windows searches for the first word of the command line, cmd.exe.
Interpreter driver_interpreter(const wchar_t *command)
{
    std::wstring comspec(32768, L'\0');
    const DWORD size = GetEnvironmentVariableW(L"COMSPEC", &comspec[0], 32768);
    comspec.resize(size < 32768 ? size : 0);
    // As system() passes it: "/c" and the command as they stand, unquoted.
    const std::wstring rest = std::wstring(L" /c ") + command;
    if (comspec.empty()) {
        return {L"", L"cmd.exe" + rest};
    }
    return {comspec, quoted(comspec) + rest};
}

// Differs from driver_interpreter only for a 32-bit program under a 64-bit driver. Windows
// redirects such a program from the system folder to the WoW64 one, but not the driver, which must
// therefore name the redirected file itself.
Interpreter program_interpreter(const wchar_t *command, const std::wstring &program)
{
    Interpreter interpreter = driver_interpreter(command);
#ifdef _WIN64
    if (bits_of_file(program) != "32-bit") {
        return interpreter;
    }
    std::wstring path = interpreter.application;
    if (path.empty()) {
        std::wstring found(MAX_PATH, L'\0');
        const DWORD size = SearchPathW(nullptr, L"cmd.exe", nullptr, MAX_PATH, &found[0], nullptr);
        found.resize(size < MAX_PATH ? size : 0);
        path = found;
    }
    // The command line stays as the program's system() writes it; only
    // the file that Windows starts for it moves.
    const std::wstring system = system_folder(GetSystemDirectoryW) + L"\\";
    const std::wstring wow64 = system_folder(GetSystemWow64DirectoryW);
    // The prefix ends in a backslash, so only files below the folder match, and case is ignored
    // because COMSPEC may be spelled either way. With the usual folders,
    // C:\Windows\system32\cmd.exe becomes C:\Windows\SysWOW64\cmd.exe; a path elsewhere stays as
    // it is.
    if (!wow64.empty() && path.size() > system.size() &&
        _wcsnicmp(path.c_str(), system.c_str(), system.size()) == 0) {
        interpreter.application = wow64 + L"\\" + path.substr(system.size());
    }
#else
    (void)program;
#endif
    return interpreter;
}

STARTUPINFOW standard_handles(HANDLE in, HANDLE out, HANDLE err)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    return si;
}

// ---- The program in its job ----

Child::~Child()
{
    // Ending the job also ends what the program started. Ending process_ afterwards covers a run
    // without a job and a process that a failed start left suspended. The members' handles are
    // separate ones, so each is closed on its own.
    if (job_) {
        TerminateJobObject(job_, 1);
        CloseHandle(job_);
    }
    if (port_) {
        CloseHandle(port_);
    }
    if (process_) {
        TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    for (const Member &m : members_) {
        if (m.handle) {
            CloseHandle(m.handle);
        }
    }
}

// The line is taken by value because CreateProcessW may write into its buffer. On false the reason
// is already noted, and a process that was created by then is left to the destructor.
bool Child::start(const std::wstring &application, std::wstring line, DWORD flags,
                  STARTUPINFOW si, std::vector<HANDLE> handles, void *pseudo_console)
{
    // One entry per handle: the list may not repeat one.
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());

    // The extended start-up information only where there is an attribute
    // for it: a list of handles to inherit, a pseudo console.
    STARTUPINFOEXW six{};
    six.StartupInfo = si;
    six.StartupInfo.cb = sizeof six.StartupInfo;
    std::vector<char> attributes;
    const DWORD count = (handles.empty() ? 0 : 1) + (pseudo_console ? 1 : 0);
    if (count > 0) {
        six.StartupInfo.cb = sizeof six;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        SIZE_T size = 0;
        // This call is expected to fail: it only reports the size that a list of count attributes
        // needs.
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        attributes.resize(size);
        // The list lies in attributes and refers to the array in handles, so both must stay
        // unchanged until the process has been created.
        six.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(six.lpAttributeList, count, 0, &size) ||
            (!handles.empty() &&
             !UpdateProcThreadAttribute(six.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                        nullptr)) ||
            (pseudo_console &&
             !UpdateProcThreadAttribute(six.lpAttributeList, 0, pseudo_console_attribute,
                                        pseudo_console, sizeof pseudo_console, nullptr, nullptr))) {
            note(last_error("setting up the start-up attributes"));
            failed_because("no-start");
            return false;
        }
    }
    note("starting " + narrow(line) +
         (application.empty() ? std::string() : " (the file " + narrow(application) + ")") +
         ", inheriting " + std::to_string(handles.size()) + " handles" +
         (pseudo_console ? ", in a pseudo console" : ""));
    PROCESS_INFORMATION pi{};
    // Suspended, so that the program cannot start anything before it is in the job. Handles are
    // inherited only where a list was given, and then only those listed.
    const BOOL created = CreateProcessW(
        application.empty() ? nullptr : application.c_str(), &line[0], nullptr, nullptr,
        !handles.empty(), flags | CREATE_SUSPENDED, nullptr, nullptr, &six.StartupInfo, &pi);
    if (six.lpAttributeList) {
        DeleteProcThreadAttributeList(six.lpAttributeList);
    }
    if (!created) {
        note(last_error("CreateProcess"));
        failed_because("no-start");
        return false;
    }
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    note("started process " + std::to_string(pid_) + ", " + bits_of_process(process_));
    if (!join_job()) {
        // Wine may refuse a job where the driver is in one already; on
        // Windows, where jobs nest, a child outside its job is a fault.
        if (!under_wine()) {
            note("the program cannot be run without its job: it could outlive the case");
            failed_because("no-job");
            CloseHandle(pi.hThread);
            return false;
        }
        note("under Wine: the run goes on without the job");
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return true;
}

bool Child::running() const
{
    return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool Child::wait(DWORD ms) const
{
    return WaitForSingleObject(process_, bounded(ms)) == WAIT_OBJECT_0;
}

// STILL_ACTIVE (259) comes back while the process runs or when the code cannot be read, so the
// result means something only after the end has been seen.
DWORD Child::exit_code() const
{
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

// True only when the process is in a job that is killed with its last handle. Without a port the
// job is still used, only its messages are lost; without the limit or the assignment the job is
// given up.
bool Child::join_job()
{
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (!job_) {
        note(last_error("CreateJobObject"));
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // The port first, so that the job reports the program's own entry too.
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    // The job's handle serves as the key by which read_job knows its messages.
    association.CompletionKey = job_;
    association.CompletionPort = port_;
    if (!port_ || !SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation,
                                           &association, sizeof association)) {
        note(last_error("associating a completion port with the job") +
             ": the job keeps no record of its processes");
        if (port_) {
            CloseHandle(port_);
            port_ = nullptr;
        }
    }
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        note(last_error("SetInformationJobObject"));
    } else if (!AssignProcessToJobObject(job_, process_)) {
        note(last_error("AssignProcessToJobObject"));
    } else {
        note(std::string("the program runs in a job that ends with the driver") +
             (port_ ? " and reports each process it holds" : ""));
        // The program is known from its start, whatever the job posts.
        Member program;
        program.pid = pid_;
        // A handle of its own, because the destructor closes process_ and the members' handles
        // separately.
        DuplicateHandle(GetCurrentProcess(), process_, GetCurrentProcess(), &program.handle, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        members_.push_back(program);
        return true;
    }
    CloseHandle(job_);
    // Null again, so that job_total and the destructor see that there is no job.
    job_ = nullptr;
    return false;
}

Member *Child::member(DWORD pid)
{
    for (Member &m : members_) {
        if (m.pid == pid) {
            return &m;
        }
    }
    return nullptr;
}

bool has_ended(HANDLE process)
{
    // A null handle gives false: the end was not seen, which does not mean that the process runs.
    return process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

void Child::learn(DWORD pid, const char *how)
{
    if (member(pid)) {
        return;
    }
    // Opened at once: a handle keeps even a process that ends quickly
    // readable, and its id from being given to another. A process that is
    // not in the job is another's that got the id of one already gone.
    Member m;
    m.pid = pid;
    m.handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // Starts as TRUE so that the handle is kept when the question itself fails; only a clear "not
    // in this job" drops it.
    BOOL inside = TRUE;
    if (m.handle && IsProcessInJob(m.handle, job_, &inside) && !inside) {
        CloseHandle(m.handle);
        m.handle = nullptr;
    }
    note("job: process " + std::to_string(pid) + " known from " + how +
         (m.handle ? "" : ", gone before it could be opened"));
    // Added even without a handle, so that members_ can still match the job's count and the id is
    // not tried again.
    members_.push_back(m);
}

// Waits up to ms for the first message only, then takes what is already queued. The list and the
// names are read even when no message came.
void Child::read_job(DWORD ms)
{
    DWORD wait = bounded(ms);
    DWORD posted = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    while (GetQueuedCompletionStatus(port_, &posted, &key, &overlapped, wait)) {
        wait = 0;
        if (key != reinterpret_cast<ULONG_PTR>(job_)) {
            continue;
        }
        // For process messages the "overlapped" pointer is the process id.
        const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(overlapped));
        const bool entered = posted == JOB_OBJECT_MSG_NEW_PROCESS;
        const bool ended = posted == JOB_OBJECT_MSG_EXIT_PROCESS ||
                           posted == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS;
        const std::string what = entered ? "process " + std::to_string(pid) + " entered"
                                 : ended ? "process " + std::to_string(pid) + " ended"
                                 : posted == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO
                                     ? std::string("no process left in it")
                                     : "message of kind " + std::to_string(posted);
        // A dropped message is counted and noted but teaches nothing; its process can still become
        // known from its end message or from the list.
        if (++messages_ == drop_job_message) {
            job_message_dropped = true;
            note("job: message " + std::to_string(messages_) + " (" + what +
                 ") dropped, as if Windows had not delivered it");
            continue;
        }
        note("job: message " + std::to_string(messages_) + ": " + what);
        if (entered) {
            learn(pid, "the message of its entry");
        } else if (ended) {
            // An end message also makes a process known, in case its entry was never reported.
            learn(pid, "the message of its end");
        }
    }
    read_list();
    name_members();
}

// The processes in the job now, by the job's own list.
void Child::read_list()
{
    constexpr DWORD most = 64;
    std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + most * sizeof(ULONG_PTR));
    auto *list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(buffer.data());
    // ERROR_MORE_DATA still leaves the ids that fitted in the buffer, so it counts as an answer.
    if (!QueryInformationJobObject(job_, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buffer.size()), nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
        // Noted once only, since this runs at every read_job call.
        if (!list_failed_) {
            note(last_error("reading the job's list of processes") +
                 ": only its messages and its count tell what it held");
            list_failed_ = true;
        }
        return;
    }
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList && i < most; ++i) {
        learn(static_cast<DWORD>(list->ProcessIdList[i]), "the job's list");
    }
}

// A process that has just entered may not have its image yet (Wine names
// it a little later): asked again until it answers.
void Child::name_members()
{
    // A member without a handle can never be asked and stays unnamed.
    for (Member &m : members_) {
        if (m.name.empty() && m.handle) {
            m.name = image_name(m.handle);
            if (!m.name.empty()) {
                m.bits = bits_of_process(m.handle);
                note("job: process " + std::to_string(m.pid) + " is " + narrow(m.name) + ", " +
                     m.bits);
            }
        }
    }
}

// Counts ended processes too, so an interpreter and one console host give 2 even after both are
// gone. 0 means that the count is unknown.
DWORD Child::job_total() const
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!job_ || !QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info,
                                            sizeof info, nullptr)) {
        return 0;
    }
    return info.TotalProcesses;
}

// Success is the wait running out: a program that ends within still_waiting_ms did not wait for
// its key.
bool still_waiting(const Child &child, const char *what)
{
    if (child.wait(still_waiting_ms)) {
        note(std::string("the program ended ") + what + " with exit status " +
             std::to_string(child.exit_code()) + ", without waiting for a key");
        failed_because("no-wait");
        return false;
    }
    note(std::string("still waiting ") + std::to_string(still_waiting_ms) + " ms " + what);
    return true;
}

// The exit status is compared only after the end was seen, so a program that still runs fails as
// "no-end" and not for its status.
bool ends_with(const Child &child, DWORD expected)
{
    if (!child.wait(end_bound_ms)) {
        note("the program did not end within " + std::to_string(end_bound_ms / 1000) +
             " s of the key, or before the case's time ran out");
        failed_because("no-end");
        return false;
    }
    note("the program ended, exit status " + std::to_string(child.exit_code()));
    if (child.exit_code() != expected) {
        note("expected exit status " + std::to_string(expected));
        failed_because("exit-status");
        return false;
    }
    return true;
}
