// A tiny PNG encoder for the demo shop's logo (drawn in code, no image files).
import zlib from 'node:zlib';

/** @param {string} type @param {Buffer} data */
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(td) >>> 0);
  return Buffer.concat([len, td, crc]);
}

/**
 * @param {number} w
 * @param {number} h
 * @param {(x: number, y: number) => [number, number, number, number]} pixel RGBA 0..255
 */
export function encodePng(w, h, pixel) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (w * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < w; x++) {
      const [r, g, b, a] = pixel(x, y);
      raw.set([r, g, b, a], row + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A pharmacy sign: a white cross on a rounded square of the given colour. */
export function crossLogo(size = 96, rgb = /** @type {[number, number, number]} */ ([237, 154, 26])) {
  const r = size * 0.22;
  const arm = size * 0.14;
  const c = size / 2;
  return encodePng(size, size, (x, y) => {
    const px = x + 0.5;
    const py = y + 0.5;
    const dx = Math.max(r - px, px - (size - r), 0);
    const dy = Math.max(r - py, py - (size - r), 0);
    if (dx * dx + dy * dy > r * r) return [0, 0, 0, 0];
    const inCross = (Math.abs(px - c) < arm && Math.abs(py - c) < size * 0.32)
      || (Math.abs(py - c) < arm && Math.abs(px - c) < size * 0.32);
    return inCross ? [255, 255, 255, 255] : [rgb[0], rgb[1], rgb[2], 255];
  });
}
