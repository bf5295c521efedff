#include "platform/ProcessSpawn.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace zarn::platform {

namespace {

constexpr DWORD kInputIdleWaitMs = 5000;

// One argument quoted so that the C runtime's parser (CommandLineToArgvW)
// gives it back unchanged: quotes where needed, backslashes doubled only
// before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        if (unit == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += unit;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

bool SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, std::uint32_t& errorCode) {
    std::wstring wideProgram;
    std::wstring wideFolder;
    if (!win32::ToWide(program, wideProgram) || !win32::ToWide(workingFolder, wideFolder) || wideProgram.empty()) {
        errorCode = ERROR_INVALID_PARAMETER;
        return false;
    }
    // The program's path as its own first argument, as a shell would put it.
    std::wstring commandLine;
    AppendQuoted(commandLine, wideProgram);
    for (const std::string& argument : arguments) {
        std::wstring wide;
        if (!win32::ToWide(argument, wide)) {
            errorCode = ERROR_INVALID_PARAMETER;
            return false;
        }
        commandLine += L' ';
        AppendQuoted(commandLine, wide);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_RESTORE;
    PROCESS_INFORMATION process{};
    // The program by its path (no search), no handles inherited, our
    // environment, its own working folder.
    if (::CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         wideFolder.empty() ? nullptr : wideFolder.c_str(), &startup, &process) == 0) {
        errorCode = static_cast<std::uint32_t>(::GetLastError());
        return false;
    }
    // The game's window should be up before the launcher's goes: a short wait
    // until it takes input, whatever its outcome (a console program never does).
    ::WaitForInputIdle(process.hProcess, kInputIdleWaitMs);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    errorCode = 0;
    return true;
}

}  // namespace zarn::platform
