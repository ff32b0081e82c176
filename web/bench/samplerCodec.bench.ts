// Throughput of the sampler codec on an 8 MiB sample: 7-bit packing, unpacking, and building or
// reading every frame of a whole transfer. The wire (USB full speed, 12 Mbit/s) carries at most
// 1.5 MB/s, so the codec must run far above that never to be what limits a transfer.
// Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import {
  buildFileGetDataMessage,
  buildFilePutDataMessage,
  filePageSize,
  parseFileGetDataResponse,
} from '../src/sampler/fileProtocol';
import { buildSysexMessage, pack7Bit, replyPayload, unpack7Bit } from '../src/sampler/sysex';

export const SAMPLE_BYTES = 8 * 1024 * 1024;

const sample = new Uint8Array(SAMPLE_BYTES);
for (let i = 0; i < sample.length; i++) sample[i] = (i * 2654435761) >>> 24;
const packed = pack7Bit(sample);
const header = { session1: 64, session2: 121, messageCounter: 0 };

/** Every reply frame of a download, as the device would send them. */
function replyFrames(chunkSize: number): Uint8Array[] {
  const page = filePageSize(chunkSize);
  const frames: Uint8Array[] = [];
  for (let at = 0, n = 0; at < sample.length; at += page, n++) {
    const body = new Uint8Array(2 + Math.min(page, sample.length - at));
    body[0] = (n >> 8) & 0xff;
    body[1] = n & 0xff;
    body.set(sample.subarray(at, at + page), 2);
    const p = pack7Bit(body);
    const frame = new Uint8Array(11 + p.length);
    frame.set([0xf0, 0x00, 0x20, 0x76, 0x21, 0x40, 0x39, n & 0x7f, 0x05, 0x00]);
    frame.set(p, 10);
    frame[frame.length - 1] = 0xf7;
    frames.push(frame);
  }
  return frames;
}

const options = { time: 2_000, warmupTime: 200 };

describe('7-bit codec, 8 MiB', () => {
  bench('pack7Bit', () => void pack7Bit(sample), options);
  bench('unpack7Bit', () => void unpack7Bit(packed), options);
});

for (const chunkSize of [1024, 8192]) {
  const replies = replyFrames(chunkSize);
  describe(`a whole 8 MiB transfer at chunk size ${chunkSize}`, () => {
    bench(
      'build every upload frame',
      () => {
        const page = filePageSize(chunkSize);
        for (let at = 0, n = 0; at < sample.length; at += page, n++)
          buildSysexMessage(
            buildFilePutDataMessage(n & 0xffff, sample.subarray(at, at + page)),
            header,
            0x21,
          );
      },
      options,
    );
    bench(
      'read every download reply',
      () => {
        for (let n = 0; n < replies.length; n++) {
          buildSysexMessage(buildFileGetDataMessage(n & 0xffff), header, 0x21);
          parseFileGetDataResponse(replyPayload(replies[n]));
        }
      },
      options,
    );
  });
}
