// Windows side of the process: UTF-16 arguments taken as UTF-8, a console
// shown in UTF-8, the cores of the affinity mask, and threads.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cwchar>
#include <thread>

#include "platform_file.h"
#include "platform_process.h"

namespace {

UINT consoleCodePageAtStart = 0;
bool consoleCodePageChanged = false;

// `wide` in UTF-8; a lone surrogate, which UTF-8 cannot spell, as U+FFFD,
// and the name marked as reaching no file.
std::string utf8From(const wchar_t* wide) {
  const int size = static_cast<int>(std::wcslen(wide));
  if (size == 0) return {};
  const bool lossless =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, size, nullptr, 0, nullptr, nullptr) != 0;
  const int utf8Size = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, size, utf8.data(), utf8Size, nullptr, nullptr);
  if (!lossless) markUnspellableName(utf8);
  return utf8;
}

unsigned __stdcall runThread(void* run) {
  (*static_cast<const std::function<void()>*>(run))();
  return 0;
}

}  // namespace

void prepareStandardStreams() {
  // Redirected, the bytes go out as they are; a console is told they are UTF-8.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return;
  consoleCodePageAtStart = GetConsoleOutputCP();
  if (consoleCodePageAtStart == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) return;
  consoleCodePageChanged = true;
  std::atexit(restoreStandardStreams);
}

bool isPipeOfStandardOutputOrError(std::FILE&) { return false; }

bool isPipeOfStandardInput(std::FILE&) { return false; }

bool standardOutputWasClosed() { return false; }

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool standardErrorInForeground() { return true; }

unsigned standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) return 0;
  return static_cast<unsigned>(screen.srWindow.Right - screen.srWindow.Left + 1);
}

void writeStandardError(const char* bytes, std::size_t size) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(size), &wrote, nullptr);
}

namespace {

std::atomic<void (*)()> interruptHook = nullptr;  // set by callOnInterrupt, read by the console's handler

// Runs the hook; the system's own handler then ends the process.
BOOL WINAPI onConsoleControl(DWORD) {
  if (void (*const hook)() = interruptHook.load()) hook();
  return FALSE;
}

}  // namespace

void callOnInterrupt(void (*hook)()) {
  const bool wasSet = interruptHook.exchange(hook) != nullptr;
  if (hook != nullptr && !wasSet) SetConsoleCtrlHandler(onConsoleControl, TRUE);
  if (hook == nullptr && wasSet) SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

void keepInterruptsOffThisThread() {}

void restoreStandardStreams() {
  if (consoleCodePageChanged) SetConsoleOutputCP(consoleCodePageAtStart);
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int at = 0; at < argc; ++at) arguments.push_back(utf8From(argv[at]));
  return arguments;
}

std::optional<std::string> environmentVariable(std::string_view name) {
  const std::wstring wideName(name.begin(), name.end());  // the names asked for are ASCII
  const wchar_t* const value = _wgetenv(wideName.c_str());
  if (value == nullptr) return std::nullopt;
  return utf8From(value);
}

unsigned usableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<NativeThread> startNativeThread(const std::function<void()>& run, std::size_t stackBytes) {
  // The C runtime's start, so that it readies its own state for the thread.
  const std::uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), runThread, const_cast<std::function<void()>*>(&run),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return std::nullopt;
  return NativeThread{thread};
}

void joinNativeThread(NativeThread thread) {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread.handle);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}
