// A Windows console program for the tests under wine: it gives its console colours
// and a code page of its own (not DOS's grey on black, not 437), runs the program it
// is given in the same console, and then reports what the console holds:
//   PROBE status=S attributes=AA codepage=CP
// Ctrl-C reaches every program of the console; the probe only notes it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI keep_going(DWORD) {
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  SetConsoleCtrlHandler(keep_going, TRUE);
  const HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  SetConsoleOutputCP(850);
  SetConsoleTextAttribute(console, 0x2F);
  std::string command;
  for (int i = 1; i < argc; ++i) {
    command += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  DWORD status = 255;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &start, &process) != 0) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console, &info);
  const UINT code_page = GetConsoleOutputCP();
  char report[96];
  const int n = std::snprintf(report, sizeof report,
                              "\r\nPROBE status=%lu attributes=%02X codepage=%u\r\n",
                              static_cast<unsigned long>(status),
                              static_cast<unsigned>(info.wAttributes), code_page);
  SetConsoleTextAttribute(console, 0x07);
  DWORD done = 0;
  WriteConsoleA(console, report, static_cast<DWORD>(n), &done, nullptr);
  return 0;
}
