// A recording of the screen as an animated GIF, made as the frames come. The machine's
// pictures have at most 256 colours (16 in text mode, the DAC's 256 in mode 0x13), so each
// frame keeps its colours exactly in a table of its own. Frames of 320 x 200 are doubled, so
// that a program that changes mode keeps one size. A recording is bounded: it ends itself at
// the first of MAX_FRAMES, MAX_SECONDS or MAX_BYTES.

const MAX_FRAMES = 1500;
const MAX_SECONDS = 60;
const MAX_BYTES = 32 << 20;
const MIN_DELAY_MS = 20; // browsers show shorter delays as 100 ms

// The frame's pixels as indices into a table of its colours (RGB, 3 bytes each).
function indexed(frame) {
  const double = frame.width * 2 <= 656 && frame.height * 2 <= 416;
  const scale = double ? 2 : 1;
  const width = frame.width * scale;
  const height = frame.height * scale;
  const colours = new Map();
  const table = [];
  const pixels = new Uint8Array(width * height);
  const data = frame.data;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = ((y / scale | 0) * frame.width + (x / scale | 0)) * 4;
      let rgb = (data[at] << 16) | (data[at + 1] << 8) | data[at + 2];
      // A picture of more colours than a table holds (none of the machine's): 3-3-2 bits.
      if (colours.size === 256 && !colours.has(rgb)) rgb &= 0xe0e0c0;
      let index = colours.get(rgb);
      if (index === undefined) {
        index = colours.size < 256 ? colours.size : 0;
        colours.set(rgb, index);
        table.push(rgb >> 16, (rgb >> 8) & 255, rgb & 255);
      }
      pixels[y * width + x] = index;
    }
  }
  return { width, height, pixels, table };
}

// GIF's LZW, codes packed from the low bit, in sub-blocks of at most 255 bytes.
function lzw(pixels, minCodeSize, out) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  let size = minCodeSize + 1;
  let next = end + 1;
  let codes = new Map();
  let bits = 0;
  let held = 0;
  const block = [];
  const put = (code) => {
    held |= code << bits;
    bits += size;
    while (bits >= 8) {
      block.push(held & 255);
      held >>>= 8;
      bits -= 8;
      if (block.length === 255) {
        out.push(255, ...block);
        block.length = 0;
      }
    }
  };
  put(clear);
  let prefix = pixels[0];
  for (let i = 1; i < pixels.length; i++) {
    const k = pixels[i];
    const key = (prefix << 8) | k;
    const known = codes.get(key);
    if (known !== undefined) {
      prefix = known;
      continue;
    }
    put(prefix);
    if (next === 4096) {
      put(clear);
      codes = new Map();
      size = minCodeSize + 1;
      next = end + 1;
    } else {
      codes.set(key, next++);
      if (next > (1 << size) && size < 12) size++;
    }
    prefix = k;
  }
  put(prefix);
  put(end);
  if (bits > 0) block.push(held & 255);
  if (block.length) out.push(block.length, ...block);
  out.push(0);
}

const word = (v) => [v & 255, v >> 8];

function encodeImage({ width, height, pixels, table }) {
  let bits = 1;
  while ((1 << bits) < table.length / 3) bits++;
  const out = [0x2c, ...word(0), ...word(0), ...word(width), ...word(height), 0x80 | (bits - 1)];
  out.push(...table);
  for (let i = table.length; i < 3 * (1 << bits); i++) out.push(0);
  const minCodeSize = Math.max(2, bits);
  out.push(minCodeSize);
  lzw(pixels, minCodeSize, out);
  return new Uint8Array(out);
}

export class GifRecorder {
  // onFull is told once the recording reached a bound; onFrame(frames, seconds) of each frame.
  constructor({ onFull, onFrame } = {}) {
    this.onFull = onFull;
    this.onFrame = onFrame;
    this.parts = [];
    this.bytes = 0;
    this.frames = 0;
    this.started = performance.now();
    this.pending = null; // { image, at }: its delay is known once the next frame comes
    this.full = false;
  }

  add(frame, at = performance.now()) {
    if (this.full) return;
    if (!this.parts.length) {
      const { width, height } = indexed(frame);
      this.width = width;
      this.height = height;
      // The header, the screen's size and a loop for ever (NETSCAPE2.0).
      const head = [...'GIF89a'].map((c) => c.charCodeAt(0));
      head.push(...word(width), ...word(height), 0, 0, 0);
      head.push(0x21, 0xff, 11, ...[...'NETSCAPE2.0'].map((c) => c.charCodeAt(0)), 3, 1, 0, 0, 0);
      this.push(new Uint8Array(head));
    }
    const image = indexed(frame);
    if (image.width !== this.width || image.height !== this.height) return; // no such screen
    // A frame that follows the last one too soon to be shown replaces it.
    if (this.pending && at - this.pending.at < MIN_DELAY_MS) {
      this.pending.image = encodeImage(image);
      return;
    }
    this.flush(at);
    this.pending = { image: encodeImage(image), at };
    this.frames++;
    const seconds = (at - this.started) / 1000;
    this.onFrame?.(this.frames, seconds);
    if (this.frames >= MAX_FRAMES || seconds >= MAX_SECONDS || this.bytes >= MAX_BYTES) {
      this.full = true;
      this.onFull?.();
    }
  }

  push(bytes) {
    this.parts.push(bytes);
    this.bytes += bytes.length;
  }

  // Writes the pending frame, shown until `until`.
  flush(until) {
    if (!this.pending) return;
    const delay = Math.max(2, Math.round((until - this.pending.at) / 10));
    // Graphic control: the frame stays (disposal 1) for `delay` hundredths of a second.
    this.push(new Uint8Array([0x21, 0xf9, 4, 1 << 2, ...word(Math.min(delay, 65535)), 0, 0]));
    this.push(this.pending.image);
    this.pending = null;
  }

  // The GIF, its last frame shown for a second.
  finish() {
    if (this.pending) this.flush(this.pending.at + 1000);
    this.push(new Uint8Array([0x3b]));
    return new Blob(this.parts, { type: 'image/gif' });
  }
}
