// @vitest-environment node
// File operations against a scripted transport, for limits no well-behaved device reaches.
import { beforeEach, describe, expect, it } from 'vitest';
import { EPDeviceConnection } from './connection';
import { isMetadataRefusedError } from './errors';
import { setSessionLogSink } from './log';
import { encodeUtf8, readU16, readU32, unpack7Bit } from './sysex';
import type { DeviceEntry, SysexTransport } from './transport';

type Reply = (body: Uint8Array) => number[];

/** Answers each request body (unpacked) with a payload built by `reply`. */
function scripted(reply: Reply): { transport: SysexTransport; bodies: Uint8Array[] } {
  const bodies: Uint8Array[] = [];
  const transport: SysexTransport = {
    deviceId: 1,
    async sendRequest(payload) {
      const body = unpack7Bit(payload, 1);
      bodies.push(body);
      if (payload[0] === 1) return Uint8Array.from([1, 0, ...encodeUtf8('product:EP-40;serial:S')]);
      if (body[0] === 1) return Uint8Array.of(5, 0, 1, 0, 0, 4, 0);
      return Uint8Array.from(reply(body));
    },
    onSysex: () => () => {},
    async connect() {},
    disconnect() {},
    isConnected: () => true,
    async inquire() {
      return 1;
    },
    setAccessResolver() {},
  };
  return { transport, bodies };
}

const entry: DeviceEntry = { id: 'in', name: 'EP-40', manufacturer: 'te' };

async function connection(reply: Reply) {
  const s = scripted(reply);
  const c = new EPDeviceConnection({ transport: s.transport, hooks: {} });
  await c.connect(entry);
  s.bodies.length = 0;
  return { c, bodies: s.bodies };
}

let lines: string[];

beforeEach(() => {
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});

describe('limits', () => {
  it('reads a folder whose pages never come back empty as 101 pages', async () => {
    const { c, bodies } = await connection(() => [5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x41, 0]);
    expect(await c.listAllFiles(0)).toHaveLength(101);
    expect(bodies).toHaveLength(101);
  });

  it.each([
    { size: 1_048_576, limit: 50_000 },
    { size: 3_750_000, limit: 65_535 },
  ])('gives up a download of $size bytes after $limit pages', async ({ size, limit }) => {
    const { c, bodies } = await connection((body) =>
      body[1] === 0
        ? [5, 0, 0, 0, 1, ...[24, 16, 8, 0].map((s) => (size >>> s) & 0xff), 0x41, 0]
        : [5, 0, 0, 0, 7],
    );
    const error = (await c.downloadFile(1).catch((e: unknown) => e)) as { reason?: string };
    expect(error.reason).toBe('a download stopped part way');
    expect(bodies.filter((b) => b[0] === 3 && b[1] === 1)).toHaveLength(limit + 1);
    expect(lines).toContain(
      `error [Device] Stopping all file traffic until the device is power-cycled: a download stopped part way (Download exceeded page limit (${limit}) at ${limit + 1}/${size} bytes. The file may be corrupted.)`,
    );
  });
});

describe('paged metadata errors', () => {
  const refuse = (text: string, status = 1) => [5, status, ...encodeUtf8(text), 0];

  it('sends every page after a refusal and keeps the first error that refuses a value', async () => {
    let page = 0;
    const { c, bodies } = await connection((body) => {
      if (body[2] === 0) return [5, 0];
      page++;
      if (page === 1) return refuse('flash busy');
      if (page === 2) return refuse('range error (sound.pitch)');
      return refuse('invalid length');
    });
    const error = await c
      .sendMetadataOnce(
        7,
        { name: 'x', regions: [{ 'sample.end': 1 }], big: 'y'.repeat(2_000) },
        { strict: true },
      )
      .catch((e: unknown) => e);
    expect(isMetadataRefusedError(error)).toBe(true);
    expect(error).toMatchObject({
      deviceMessage: 'range error (sound.pitch)',
      setting: 'sound.pitch',
    });
    // 2,000+ bytes at 879 a page: three pages and the empty final one, all sent.
    expect(bodies.filter((b) => b[2] === 1)).toHaveLength(4);
    expect(readU16(bodies.at(-1)!, 3)).toBe(3);
    expect(bodies.at(-1)!.length).toBe(5);
  });

  it('ignores a failure that refuses no value unless strict', async () => {
    const make = () => connection((body) => (body[2] === 0 ? [5, 0] : refuse('flash busy')));
    const loose = await make();
    await loose.c.sendMetadataOnce(7, { 'sample.mode': 'multi' });
    const strict = await make();
    const error = await strict.c
      .sendMetadataOnce(7, { 'sample.mode': 'multi' }, { strict: true })
      .catch((e: unknown) => e);
    expect(error).toMatchObject({ refusesValue: false, deviceMessage: 'flash busy' });
  });

  it('announces the byte length, not the character count, in the paged init', async () => {
    const { c, bodies } = await connection(() => [5, 0]);
    await c.sendMetadataOnce(7, { 'sample.mode': 'multi', name: 'ééé' });
    const init = bodies[0];
    expect(readU32(init, 5)).toBe(
      encodeUtf8(JSON.stringify({ 'sample.mode': 'multi', name: 'ééé' })).length,
    );
  });
});
