// Files and the console for the tools, the same on Linux and under Windows (or Wine). Every
// path is UTF-8: on Windows it goes through the wide-character API, so any name works, and
// an absolute Unix path names the same file on Wine's Z: drive.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace files {

// The path as this build's system calls want it: on Windows an absolute Unix path (as the
// build and the tests pass them under Wine) names the same file on Wine's Z: drive, and
// separators become backslashes, which LoadLibrary insists on. Elsewhere the path as it is.
std::string systemPath(const std::string& path);

#if defined(_WIN32)
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
#endif

// The program's arguments (without its name) in UTF-8: on Windows from the wide command
// line, since argv holds them in the ANSI code page, which loses most characters.
std::vector<std::string> arguments(int argc, char** argv);

// fopen with a UTF-8 path; errno is set on failure.
std::FILE* open(const std::string& path, const char* mode);
bool remove(const std::string& path);
// Renames from over to, replacing it.
bool rename(const std::string& from, const std::string& to);
bool isRegularFile(const std::string& path);
// The system's words for why the last call failed (errno, or GetLastError on Windows).
std::string lastError();
// Something exists at path that is not a regular file or folder: a device such as
// /dev/null or NUL, or a named pipe. Written in place, never through a temporary file.
bool isDevice(const std::string& path);

// What makes a file the same file whatever name reaches it: natively its device and inode;
// on Windows its volume serial and file id, with its size and times: Wine gives a file met
// through two drive letters (Z: over drive_c, a hard link into it) two volume serials, and
// its standard handles made of Unix descriptors a volume of 0, so an equal id with equal
// size and times counts as the same file too.
struct Identity {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  uint64_t written = 0; // last write and creation times, on Windows
  uint64_t created = 0;
};
// False when nothing can be opened at path, or stream is not a regular file.
bool identify(const std::string& path, Identity* identity);
bool identify(std::FILE* stream, Identity* identity);
bool sameFile(const Identity& a, const Identity& b);

// A new file beside an output, written first and renamed over the output once complete.
struct Temporary {
  std::FILE* file = nullptr;
  std::string name;
  bool removedOnClose = false; // the system removes it when it is closed, however that happens
};
// Creates it exclusively, under a name no file had: PATH.XXXXXXXX.partial (eight random
// hexadecimal digits), open for writing. False with errno set on failure. On Windows it is
// marked for deletion at once, so that however the process ends (a terminating signal
// under Wine, TerminateProcess, a crash) the system removes it; keep lifts the mark.
bool createTemporary(const std::string& path, Temporary* temporary);
bool keep(Temporary& temporary);

// Standard input and output carry binary data (no newline translation on Windows).
void setBinary(std::FILE* stream);
bool isTerminal(std::FILE* stream);
// A regular file that can be rewound (not a pipe, a terminal or a device).
bool isSeekableFile(std::FILE* stream);
bool seek(std::FILE* stream, uint64_t offset);
// The length of an open regular file in bytes.
uint64_t size(std::FILE* stream);

// Makes the console, if any, show UTF-8 text.
void useUtf8Console();

// The largest working set the process has had, in bytes; 0 where it cannot be known.
uint64_t peakMemory();

} // namespace files
