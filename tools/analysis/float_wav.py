"""32-bit float WAV files, the only kind the render tool and the plugin's hosts exchange
here: for the analysis tools and the tests, which each turn the bytes into their samples."""
import struct


def write_float_wav(path, data, channels, rate):
    """A plain float WAV of data: interleaved samples, little-endian float32 bytes."""
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
