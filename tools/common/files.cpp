#include "files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

// Eight hexadecimal digits that differ between processes and calls. Uniqueness comes from
// exclusive creation; these only make a clash, and another try, unlikely.
std::string randomSuffix(uint64_t process) {
  static std::atomic<uint64_t> calls{0};
  uint64_t x = process * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (calls.fetch_add(1) << 40);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(x));
  return text;
}

constexpr int TEMPORARY_TRIES = 64;

} // namespace

bool sameFile(const Identity& a, const Identity& b) {
#if defined(_WIN32)
  // Under Wine the serial follows the drive a name goes through; the index is the inode.
  return a.index == b.index &&
         (a.volume == b.volume || (a.size == b.size && a.written == b.written && a.created == b.created));
#else
  return a.volume == b.volume && a.index == b.index;
#endif
}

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

std::string lastError() {
  const DWORD e = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, e, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string words = n > 0 ? utf8(std::wstring(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return (words.empty() ? "error" : words) + ", error " + std::to_string(e);
}

bool remove(const std::string& path) { return DeleteFileW(systemWide(path).c_str()) != 0; }

bool rename(const std::string& from, const std::string& to) {
  return MoveFileExW(systemWide(from).c_str(), systemWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

// By the handle's file id where the system has it (Windows 8 on; Wine answers it for the
// standard handles it makes of Unix descriptors, where GetFileInformationByHandle fails and
// the volume reads 0), else by GetFileInformationByHandle.
bool identifyHandle(HANDLE h, Identity* identity) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  FILE_ID_INFO id;
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) &&
      GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    if (standard.Directory) return false;
    uint64_t halves[2];
    std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    identity->volume = id.VolumeSerialNumber;
    identity->index = halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull);
    identity->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    identity->written = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    identity->created = static_cast<uint64_t>(basic.CreationTime.QuadPart);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = join(info.nFileIndexHigh, info.nFileIndexLow);
  identity->size = join(info.nFileSizeHigh, info.nFileSizeLow);
  identity->written = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  identity->created = join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
  return true;
}

bool markForDeletion(HANDLE h, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

} // namespace

bool identify(const std::string& path, Identity* identity) {
  HANDLE h = CreateFileW(systemWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = identifyHandle(h, identity);
  CloseHandle(h);
  return known;
}

bool identify(std::FILE* stream, Identity* identity) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && identifyHandle(h, identity);
}

bool createTemporary(const std::string& path, Temporary* temporary) {
  *temporary = Temporary{};
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    const std::string name = path + "." + randomSuffix(GetCurrentProcessId()) + ".partial";
    HANDLE h = CreateFileW(systemWide(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      errno = e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
              : e == ERROR_ACCESS_DENIED                             ? EACCES
              : e == ERROR_DISK_FULL                                 ? ENOSPC
                                                                     : EIO;
      return false;
    }
    const bool marked = markForDeletion(h, true);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
      if (fd >= 0) _close(fd); else CloseHandle(h);
      if (!marked) DeleteFileW(systemWide(name).c_str());
      errno = EMFILE;
      return false;
    }
    *temporary = Temporary{file, name, marked};
    return true;
  }
  errno = EEXIST;
  return false;
}

bool keep(Temporary& temporary) {
  if (!temporary.removedOnClose) return true;
  if (std::fflush(temporary.file) != 0) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(temporary.file)));
  if (!markForDeletion(h, false)) return false;
  temporary.removedOnClose = false;
  return true;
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

std::string lastError() { return std::strerror(errno); }

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

namespace {
bool identifyStat(const struct stat& s, Identity* identity) {
  if (!S_ISREG(s.st_mode)) return false;
  *identity = Identity{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino),
                       static_cast<uint64_t>(s.st_size), 0, 0};
  return true;
}
} // namespace

bool identify(const std::string& path, Identity* identity) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 && identifyStat(s, identity);
}

bool identify(std::FILE* stream, Identity* identity) {
  struct stat s;
  return ::fstat(fileno(stream), &s) == 0 && identifyStat(s, identity);
}

bool createTemporary(const std::string& path, Temporary* temporary) {
  *temporary = Temporary{};
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    const std::string name = path + "." + randomSuffix(static_cast<uint64_t>(::getpid())) + ".partial";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      const int e = errno;
      ::close(fd);
      ::unlink(name.c_str());
      errno = e;
      return false;
    }
    *temporary = Temporary{file, name, false};
    return true;
  }
  errno = EEXIST;
  return false;
}

bool keep(Temporary&) { return true; }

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
