// WAV files for the render command: reads RIFF/WAVE PCM 16-bit, PCM 24-bit and IEEE float
// 32-bit (plain or WAVE_FORMAT_EXTENSIBLE) with any channel count; writes 32-bit float.
// Every malformed file is refused with an error and a message saying what is wrong; the
// reader never reads past the bytes it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wav {

enum class Error {
  none,
  missingFile,    // no file at the path
  unreadable,     // the file exists but cannot be read (a folder, no permission, I/O error)
  notRiffWave,    // no "RIFF" ... "WAVE" header
  missingFormat,  // no "fmt " chunk
  missingData,    // no "data" chunk
  truncated,      // a chunk, the fmt fields or the last frame are cut off
  noChannels,     // the fmt chunk gives zero channels
  noSampleRate,   // the fmt chunk gives a sample rate of zero
  badBlockAlign,  // block align is not channels times bytes per sample
  unsupported,    // a format or bit depth other than PCM 16/24 and float 32
  writeFailed,    // the output file could not be created or written
};

// Decoded audio: one vector per channel, all of the same length.
struct Audio {
  uint32_t sampleRate = 0;
  std::vector<std::vector<float>> channels;

  size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Decodes the bytes of a whole WAV file. On an error audio is left empty and message, if
// given, says what is wrong.
Error parse(const uint8_t* bytes, size_t size, Audio* audio, std::string* message);

// Reads and decodes the file at path.
Error read(const std::string& path, Audio* audio, std::string* message);

// Writes channels (at least one, all of one length) as a 32-bit IEEE float WAV file,
// every sample stored bit for bit.
Error writeFloat(const std::string& path, uint32_t sampleRate,
                 const std::vector<std::vector<float>>& channels, std::string* message);

} // namespace wav
