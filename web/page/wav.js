// WAV files in the page: the first channel of a dropped file as the render tool reads it,
// and the render's two outputs written as 32-bit float at the file's rate.

const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;

// {rate, channels, input: the first channel as a Float32Array, description}, or an Error
// whose message says why the file cannot be read. PCM of 8, 16, 24 and 32 bits and float
// of 32 and 64 bits, plain or extensible; values as the render tool gives them (v / 2^(n-1),
// 8-bit offset by 128; 32-bit float bit for bit, 64-bit rounded to float).
export function readWav(buffer) {
  const view = new DataView(buffer);
  const text = (at) => String.fromCharCode(...new Uint8Array(buffer, at, 4));
  if (buffer.byteLength >= 4 && text(0) === "RF64") throw new Error("an RF64 file, which the page does not read; the render tool does");
  if (buffer.byteLength < 12 || text(0) !== "RIFF" || text(8) !== "WAVE")
    throw new Error("not a WAV file (no RIFF/WAVE header)");
  let format = null;
  let data = null;
  for (let at = 12; at + 8 <= buffer.byteLength; ) {
    const id = text(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt " && size >= 16) {
      let tag = view.getUint16(body, true);
      if (tag === EXTENSIBLE && size >= 40) tag = view.getUint16(body + 24, true);
      format = {
        tag,
        channels: view.getUint16(body + 2, true),
        rate: view.getUint32(body + 4, true),
        align: view.getUint16(body + 12, true),
        bits: view.getUint16(body + 14, true),
      };
    } else if (id === "data") {
      // A header written to a pipe gives no size: the data runs to the end. A size beyond
      // the end is a file cut short: what is there is taken, and said.
      const open = size === 0 || size === 0xffffffff;
      const end = open || body + size > buffer.byteLength ? buffer.byteLength : body + size;
      data = { at: body, bytes: end - body, promised: open ? null : size };
    }
    at = body + size + (size & 1);
  }
  if (format === null) throw new Error("a WAV file without its fmt chunk");
  if (data === null) throw new Error("a WAV file without a data chunk");
  const { tag, channels, rate, align, bits } = format;
  if (channels < 1 || rate < 1 || align < 1) throw new Error("a WAV file with a broken fmt chunk");
  const read = sampleReader(view, tag, bits);
  if (read === null) throw new Error(`a WAV format the page does not read (tag ${tag}, ${bits} bits); the render tool reads more`);
  const frames = Math.floor(data.bytes / align);
  const input = new Float32Array(frames);
  const words = new Uint32Array(input.buffer);
  for (let i = 0, at = data.at; i < frames; ++i, at += align) read(at, input, words, i);
  const kind = tag === FLOAT ? `${bits}-bit float` : `${bits}-bit PCM`;
  // Frames the header promised where the file holds fewer; null when it holds them all.
  const promised = data.promised === null ? null : Math.floor(data.promised / align);
  return {
    rate,
    channels,
    input,
    promisedFrames: promised !== null && promised > frames ? promised : null,
    description: `${kind}, ${channels} channel${channels > 1 ? "s" : ""}, ${rate} Hz`,
  };
}

function sampleReader(view, tag, bits) {
  if (tag === PCM && bits === 8) return (at, out, _w, i) => { out[i] = (view.getUint8(at) - 128) / 128; };
  if (tag === PCM && bits === 16) return (at, out, _w, i) => { out[i] = view.getInt16(at, true) / 32768; };
  if (tag === PCM && bits === 24)
    return (at, out, _w, i) => {
      const v = (view.getInt8(at + 2) << 16) | (view.getUint8(at + 1) << 8) | view.getUint8(at);
      out[i] = v / 8388608;
    };
  // Exact in double, then rounded to float once.
  if (tag === PCM && bits === 32) return (at, out, _w, i) => { out[i] = view.getInt32(at, true) / 2147483648; };
  // The bits themselves, NaN payloads included.
  if (tag === FLOAT && bits === 32) return (at, _o, words, i) => { words[i] = view.getUint32(at, true); };
  if (tag === FLOAT && bits === 64) return (at, out, _w, i) => { out[i] = view.getFloat64(at, true); };
  return null;
}

// The 58-byte header of a stereo 32-bit float WAV of frames frames at rate; the samples
// follow it, interleaved. Throws for a render beyond a WAV file's 4 GB.
export function floatWavHeader(frames, rate) {
  const dataBytes = frames * 8;
  if (50 + dataBytes > 0xffffffff) throw new Error("the render is too long for a WAV file (over 4 GB)");
  const header = new ArrayBuffer(58);
  const h = new DataView(header);
  const put = (at, s) => [...s].forEach((c, k) => h.setUint8(at + k, c.charCodeAt(0)));
  put(0, "RIFF");
  h.setUint32(4, 50 + dataBytes, true);
  put(8, "WAVE");
  put(12, "fmt ");
  h.setUint32(16, 18, true);
  h.setUint16(20, FLOAT, true);
  h.setUint16(22, 2, true);
  h.setUint32(24, rate, true);
  h.setUint32(28, rate * 8, true);
  h.setUint16(32, 8, true);
  h.setUint16(34, 32, true);
  h.setUint16(36, 0, true); // no extension
  put(38, "fact");
  h.setUint32(42, 4, true);
  h.setUint32(46, frames, true);
  put(50, "data");
  h.setUint32(54, dataBytes, true);
  return header;
}

// left and right interleaved, their bits as they are, as a stereo file's samples.
export function interleaved(left, right) {
  const frames = left.length;
  const samples = new Uint32Array(frames * 2);
  const l = new Uint32Array(left.buffer, left.byteOffset, frames);
  const r = new Uint32Array(right.buffer, right.byteOffset, frames);
  for (let i = 0; i < frames; ++i) {
    samples[2 * i] = l[i];
    samples[2 * i + 1] = r[i];
  }
  return samples;
}
