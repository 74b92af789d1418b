"""32-bit float WAV files, the only kind the render tool and the plugin's hosts exchange
here: for the analysis tools and the tests, which each turn the bytes into their samples."""
import struct


def write_float_wav(path, data, channels, rate):
    """A plain float WAV of data: interleaved samples, little-endian float32 bytes."""
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(raw):
    """(rate, channels, data) of a 32-bit float WAV's bytes, plain or extensible: data is the
    interleaved samples' little-endian bytes. An AssertionError for any other kind."""
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", "not a WAV file"
    at, fmt, data = 12, None, None
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = body
        elif tag == b"data":
            data = body
        at += 8 + size + (size & 1)
    kind, channels, rate = struct.unpack("<HHI", fmt[:8])
    if kind == 0xFFFE:
        kind = struct.unpack("<H", fmt[24:26])[0]
    assert kind == 3 and struct.unpack("<H", fmt[14:16])[0] == 32, "not 32-bit float"
    return rate, channels, data
