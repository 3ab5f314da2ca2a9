// The version case: the version information that the executable carries.
#include "windows-test.h"

#include <cstdio>
#include <cwchar>
#include <vector>

// The executable reports the version it was built as, numeric and in text.
bool version(const std::wstring &program, const Expected &wanted)
{
    const std::wstring &expected = wanted.version;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    // A size of zero is how the call reports failure, so there is nothing to read and the case
    // ends here.
    if (size == 0) {
        note(last_error("GetFileVersionInfoSize") + ": the executable has no version resource");
        failed_because("no-version");
        return false;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, data.data())) {
        note(last_error("GetFileVersionInfo"));
        failed_because("no-version");
        return false;
    }
    note("expected version: " + narrow(expected));
    bool ok = true;

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // "1.2.3" is 1.2.3.0.
    DWORD parts[4] = {};
    const wchar_t *rest = expected.c_str();
    // Each pass reads one number and steps over the dot after it. At the end of the text, rest
    // stays on the terminator, where wcstoul finds no digits and gives 0, so a short version is
    // padded with zeros.
    for (DWORD &part : parts) {
        wchar_t *end = nullptr;
        part = std::wcstoul(rest, &end, 10);
        rest = *end == L'.' ? end + 1 : end;
    }
    // Packs two 16-bit parts into each DWORD, as the resource stores them: "1.2.3" gives ms
    // 0x00010002 and ls 0x00030000. Each part must fit in 16 bits, or it would spill into its
    // neighbour.
    const DWORD ms = parts[0] << 16 | parts[1], ls = parts[2] << 16 | parts[3];
    // The pointer returned points into data, so data must outlive it and nothing is freed. A
    // failure here does not return: the strings below are still checked and noted.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed) {
        note("no fixed version information");
        failed_because("no-version");
        ok = false;
    } else {
        char seen[64];
        std::snprintf(seen, sizeof seen, "%lu.%lu.%lu.%lu / %lu.%lu.%lu.%lu",
                      fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff,
                      fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xffff,
                      fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xffff,
                      fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xffff);
        note(std::string("numeric file / product version: ") + seen);
        ok = fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls &&
             fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls;
        if (!ok) {
            failed_because("other-version");
        }
    }

    struct {
        const wchar_t *name;
        std::wstring value;
    } strings[] = {
        {L"FileVersion", expected},
        {L"ProductVersion", expected},
        {L"ProductName", L"Untitled1"},
        {L"InternalName", L"Untitled1.exe"},
        {L"OriginalFilename", L"Untitled1.exe"},
        {L"LegalCopyright", wanted.copyright},
    };
    // Goes through all the strings even after a mismatch, so the report shows each one. ok is only
    // ever lowered here, so matching strings cannot hide a numeric failure, whose id, named first,
    // is the one given.
    for (const auto &s : strings) {
        // US English, Unicode: the one string table the executable has.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + s.name;
        wchar_t *value = nullptr;
        const bool found =
            VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) &&
            value != nullptr;
        const std::wstring seen = found ? std::wstring(value) : L"(missing)";
        note(narrow(s.name) + ": " + narrow(seen));
        if (seen != s.value) {
            failed_because(found ? "other-version" : "no-version");
            ok = false;
        }
    }
    return ok;
}
