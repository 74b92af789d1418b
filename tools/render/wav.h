// WAV files for the render command, read and written a block at a time, so that memory does
// not grow with the file. Every sample encoding is one row of a table (wav.cpp), with its
// decoder (wav_read.cpp) and, for those written, its encoder (wav_write.cpp): PCM 8
// (unsigned), 16, 24 and 32 bits, IEEE float 32 and 64, A-law and µ-law, plain or as
// WAVE_FORMAT_EXTENSIBLE with fewer valid bits than the container. RIFF up to 4 GB, RF64
// beyond; files and standard input or output alike ("-").
//
// The reader takes what other programs write: chunks in any order, odd chunks with their
// pad byte, a data size of 0, 0xFFFFFFFF or 0x7FFFF000 (headers written to a pipe), a data chunk cut
// off mid-chunk or mid-frame. It reads the whole frames present and says so in warnings().
// Everything before the samples must be whole; it never reads past the bytes there are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace wav {

enum class Error {
  none,
  missingFile,    // no file at the path
  unreadable,     // the file exists but cannot be read (a folder, no permission, I/O error)
  notRiffWave,    // no "RIFF"/"RF64" ... "WAVE" header
  missingFormat,  // no "fmt " chunk
  missingData,    // no "data" chunk
  truncated,      // the file ends before its samples begin (inside a header or the fmt chunk)
  noChannels,     // the fmt chunk gives zero channels
  noSampleRate,   // the fmt chunk gives a sample rate of zero
  badBlockAlign,  // block align is not channels times the container's bytes
  unsupported,    // a format the table does not hold (compressed, odd bit depths)
  notRewindable,  // the fmt chunk follows the data on a stream that cannot go back
  writeFailed,    // the output could not be created or written
};

// How samples are stored.
enum class Encoding { pcm8, pcm16, pcm24, pcm32, float32, float64, alaw, mulaw };

// The words a message uses for an encoding, e.g. "16-bit PCM", "32-bit float".
const char* describe(Encoding encoding);

struct Format {
  Encoding encoding = Encoding::float32;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t validBits = 0; // bits that carry the sample; below the container's for e.g. 20-in-24
  size_t frameBytes() const;
};

// Where the reader's bytes come from.
class Source {
public:
  virtual ~Source() = default;
  // Up to size bytes; fewer only at the end or on an error.
  virtual size_t read(void* into, size_t size) = 0;
  virtual bool failed() const = 0;
  virtual bool canSeek() const = 0;
  virtual bool seek(uint64_t offset) = 0;
  // The whole length in bytes, or UNKNOWN_LENGTH for a stream.
  virtual uint64_t size() const = 0;
};
constexpr uint64_t UNKNOWN_LENGTH = ~uint64_t{0};

// A file, or standard input for "-". Null, with error and message set, when it cannot open.
std::unique_ptr<Source> openSource(const std::string& path, Error* error, std::string* message);
// Bytes in memory, not copied; they must outlive the source.
std::unique_ptr<Source> memorySource(const uint8_t* bytes, size_t size);

class Reader {
public:
  // Reads the headers up to the first sample. name is used in messages.
  Error open(std::unique_ptr<Source> source, const std::string& name, std::string* message);
  // The same for a path, "-" being standard input.
  Error open(const std::string& path, std::string* message);

  const Format& format() const { return format_; }
  // The frames the header announces (0 when it gives no size).
  uint64_t announcedFrames() const { return announcedFrames_; }
  // Whether the number of frames present is known before reading them, as for a file on
  // disk, and that number. A stream's header may announce anything.
  bool lengthKnown() const { return lengthKnown_; }
  uint64_t knownFrames() const { return knownFrames_; }

  // Decodes up to count frames into out: all channels interleaved, or only the first when
  // firstOnly. Returns the frames decoded; fewer than count only at the end of the samples
  // or on a read error (then failed() is true). Float samples are copied bit for bit.
  size_t read(float* out, size_t count, bool firstOnly);
  bool failed() const { return failed_; }
  uint64_t framesRead() const { return framesRead_; }

  // What the reader had to guess at, once the samples are read to their end: a size
  // missing from the header, a chunk or a frame cut off.
  std::vector<std::string> warnings() const;

private:
  std::unique_ptr<Source> source_;
  std::string name_;
  Format format_;
  uint64_t dataBytes_ = 0;     // bytes of the data chunk still to read, when known
  bool toEnd_ = false;         // the header gives no size: read up to the end
  bool lengthKnown_ = false;
  uint64_t announcedFrames_ = 0;
  uint64_t knownFrames_ = 0;
  uint64_t framesRead_ = 0;
  uint64_t remainderBytes_ = 0; // bytes of an unfinished frame at the end
  bool cutOff_ = false;         // the data ended before its announced size
  bool ended_ = false;          // no samples are left
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
};

// A whole file decoded: one vector per channel. For tests and small files.
struct Audio {
  uint32_t sampleRate = 0;
  std::vector<std::vector<float>> channels;
  std::vector<std::string> warnings;

  size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};
Error parse(const uint8_t* bytes, size_t size, Audio* audio, std::string* message);
Error read(const std::string& path, Audio* audio, std::string* message);

// Where the writer's bytes go: a file it may rewind to finish the header, or a stream.
struct Sink {
  std::FILE* file = nullptr;
  bool canSeek = false;
};

// Whether a header can hold this format honestly: a sample rate from 1 to 2^31 - 1 Hz (readers
// take the field as signed) whose byte rate, the rate times the frame's bytes, fits its 32
// bits. False with the reason in message.
bool headerFits(Encoding encoding, uint16_t channels, uint32_t sampleRate, std::string* message);

class Writer {
public:
  // Past this many bytes after the RIFF size field the file is finished as RF64.
  static constexpr uint64_t RIFF_LIMIT = 0xFFFFFFFFull;

  // Writes the header. On a sink that cannot seek the data size is sox's mark of a stream,
  // 0x7FFFF000, which sox and this reader take as "up to the end" (the RIFF size and the
  // fact chunk's frames follow from it); otherwise finish() fills the sizes in.
  // Supported encodings: pcm16, pcm24, pcm32, float32, float64.
  Error begin(Sink sink, Encoding encoding, uint16_t channels, uint32_t sampleRate,
              std::string* message, uint64_t riffLimit = RIFF_LIMIT);
  // Writes frames of interleaved samples. Integer PCM rounds to the nearest step and clips
  // at full scale (infinities too); NaN becomes 0. Both are counted.
  Error write(const float* interleaved, size_t frames, std::string* message);
  // The same for two channels given apart, as a stereo writer's fast path: the bytes and
  // counts are those of write() on the interleaved samples.
  Error writeStereo(const float* left, const float* right, size_t frames, std::string* message);
  // writeStereo without vector code, as builds for other processors than x86 always write;
  // for the tests, which hold the two paths to the same bytes on x86.
  void usePortableStereo(bool portable) { portableStereo_ = portable; }
  // Completes the header: RIFF, or RF64 once the data passes the limit.
  Error finish(std::string* message);

  uint64_t frames() const { return frames_; }
  uint64_t clipped() const { return clipped_; } // beyond full scale, in integer PCM
  uint64_t zeroed() const { return zeroed_; }   // NaN written as 0, in integer PCM
  bool isRf64() const { return rf64_; }

private:
  Sink sink_;
  Encoding encoding_ = Encoding::float32;
  uint16_t channels_ = 0;
  uint64_t riffLimit_ = RIFF_LIMIT;
  uint64_t headerBytes_ = 0;
  uint64_t frames_ = 0;
  uint64_t clipped_ = 0;
  uint64_t zeroed_ = 0;
  bool rf64_ = false;
  bool portableStereo_ = false;
  size_t factAt_ = 0; // offset of the fact chunk's frame count, 0 without one
  std::vector<uint8_t> buffer_;
};

// Writes channels (at least one, all of one length) to path as a 32-bit float file.
Error writeFloat(const std::string& path, uint32_t sampleRate,
                 const std::vector<std::vector<float>>& channels, std::string* message);

} // namespace wav
