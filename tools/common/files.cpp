#include "files.h"

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

std::string systemPath(const std::string& path) {
#if defined(_WIN32)
  std::string windows = !path.empty() && path[0] == '/' ? "Z:" + path : path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
#else
  return path;
#endif
}

#if defined(_WIN32)

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {
std::wstring systemWide(const std::string& path) { return wide(systemPath(path)); }
} // namespace

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wideArgs == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wideArgs[i]));
  LocalFree(wideArgs);
  return args;
}

std::FILE* open(const std::string& path, const char* mode) {
  return _wfopen(systemWide(path).c_str(), wide(mode).c_str());
}

bool remove(const std::string& path) { return DeleteFileW(systemWide(path).c_str()) != 0; }

bool rename(const std::string& from, const std::string& to) {
  return MoveFileExW(systemWide(from).c_str(), systemWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool isRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(systemWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         !isDevice(path);
}

bool isDevice(const std::string& path) {
  HANDLE h = CreateFileW(systemWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

void setBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool isSeekableFile(std::FILE* stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

bool seek(std::FILE* stream, uint64_t offset) {
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

uint64_t size(std::FILE* stream) { return static_cast<uint64_t>(_filelengthi64(_fileno(stream))); }

void useUtf8Console() {
  SetConsoleOutputCP(CP_UTF8);
}

uint64_t peakMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

#else

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* open(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

bool isDevice(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

void setBinary(std::FILE*) {}

bool isTerminal(std::FILE* stream) { return ::isatty(fileno(stream)) != 0; }

bool isSeekableFile(std::FILE* stream) {
  struct stat s;
  return ::fstat(fileno(stream), &s) == 0 && S_ISREG(s.st_mode);
}

bool seek(std::FILE* stream, uint64_t offset) {
  return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

uint64_t size(std::FILE* stream) {
  struct stat s;
  return ::fstat(fileno(stream), &s) == 0 ? static_cast<uint64_t>(s.st_size) : 0;
}

void useUtf8Console() {}

uint64_t peakMemory() {
  struct rusage usage;
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

#endif

} // namespace files
