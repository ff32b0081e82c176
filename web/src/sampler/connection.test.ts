// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  crc32,
  plugSimulatedSampler,
  type SimulatedSamplerOptions,
  type SimulatedSetup,
} from '../../test-support/sampler';
import { EPDeviceConnection } from './connection';
import { MAX_PUT_DATA_PAGES, type SampleWriteOptions } from './fileSystem';
import { CounterTable } from './counters';
import {
  DeviceCheckingError,
  DeviceNeedsPowerCycleError,
  DevicePutInitError,
  TransportConnectCancelledError,
  isDeviceNeedsPowerCycleError,
  isMetadataRefusedError,
} from './errors';
import { setSessionLogSink } from './log';
import { isPartialMetadata } from './metadata';
import { MidiTransport } from './midiTransport';
import { REQUEST_TIMEOUT_MS } from './transport';

let lines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});

afterEach(() => {
  setSessionLogSink(null);
  vi.useRealTimers();
});

interface Connected extends SimulatedSetup {
  connection: EPDeviceConnection;
}

function prepare(options: SimulatedSamplerOptions = {}): Connected {
  const setup = plugSimulatedSampler({ deviceId: 0x21, ...options });
  const transport = new MidiTransport({ counters: new CounterTable(() => Date.now()) });
  transport.setAccessResolver(() => setup.access);
  // The protocol itself, without the sample write policy in front of it.
  return { ...setup, connection: new EPDeviceConnection({ transport, hooks: {} }) };
}

async function connected(options: SimulatedSamplerOptions = {}): Promise<Connected> {
  const c = prepare(options);
  await c.connection.connect(c.entry);
  return c;
}

const pcm = (n: number, seed = 1) =>
  Uint8Array.from({ length: n }, (_, i) => (i * 37 + seed * 11 + (i >> 7)) & 0xff);
const ops = (c: Connected) => c.sampler.log.map((l) => l.op);

describe('connecting', () => {
  it('connects a plugged EP-133 with its greeting fields and the device chunk size', async () => {
    const c = await connected({
      model: 'EP-133',
      serial: 'K0123',
      osVersion: '2.1.0',
      chunkSize: 8192,
    });
    expect(c.connection.getConnectedDevice()).toMatchObject({
      id: c.entry.id,
      name: 'EP-133',
      product: 'EP-133',
      serial: 'K0123',
      sku: 'TE032AS001',
      os_version: '2.1.0',
      mode: 'normal',
    });
    expect(c.connection.chunkSize).toBe(8192);
    expect(c.connection.transport.deviceId).toBe(0x21);
    expect(lines).toContain(
      'info [Device] Connected: product=EP-133, serial=K0123, firmware=v2.1.0, sku=TE032AS001',
    );
    expect(ops(c)).toEqual(['identity', 'greeting', 'file-init']);
  });

  it('connects with device id 0 when the identity inquiry gets no reply', async () => {
    const c = prepare({ identityReply: false });
    const connecting = c.connection.connect(c.entry);
    await vi.advanceTimersByTimeAsync(1_000);
    await connecting;
    expect(c.connection.transport.deviceId).toBe(0);
    expect(c.connection.getConnectedDevice()?.product).toBe('EP-133');
  });

  it.each([
    { step: 'the identity inquiry', op: 'identity' as const },
    { step: 'the greeting', op: 'greeting' as const },
  ])('is cancelled by a disconnect during $step', async ({ op }) => {
    const c = prepare();
    c.sampler.injectFault({ op }, { kind: 'delay', ms: 500 });
    const connecting = c.connection.connect(c.entry);
    const failure = expect(connecting).rejects.toThrow(TransportConnectCancelledError);
    await vi.advanceTimersByTimeAsync(100);
    c.connection.disconnect();
    await vi.advanceTimersByTimeAsync(1_000);
    await failure;
    expect(c.connection.isConnected()).toBe(false);
    expect(c.connection.getConnectedDevice()).toBeNull();
    expect(ops(c)).not.toContain('file-init');
  });

  it('fails with "Failed to connect to device" when the greeting times out', async () => {
    const c = prepare();
    c.sampler.injectFault({ op: 'greeting' }, { kind: 'drop' });
    const connecting = c.connection.connect(c.entry);
    const failure = expect(connecting).rejects.toThrow(
      'Failed to connect to device: Request timed out after 60 seconds',
    );
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await failure;
    expect(c.connection.isConnected()).toBe(false);
    expect(lines).toContain('error [Device] Connection failed: Request timed out after 60 seconds');
  });

  it.each([
    {
      how: 'its ports have left the MIDI access',
      fault: (c: Connected) => c.access.unplug(c.plugged),
      error: /^MIDI input \d+ no longer present in midiAccess$/,
    },
    {
      how: 'its input refuses to open',
      fault: (c: Connected) => {
        c.plugged.input.state = 'disconnected';
        c.plugged.input.connection = 'closed';
      },
      error: /is disconnected$/,
    },
  ])('is left unconnected, forgetting the earlier device, when $how', async ({ fault, error }) => {
    const c = await connected();
    fault(c);
    await expect(c.connection.connect(c.entry)).rejects.toThrow(error);
    expect(c.connection.isConnected()).toBe(false);
    expect(c.connection.getConnectedDevice()).toBeNull();
    await expect(c.connection.listFiles()).rejects.toThrow('Not connected to a device');
  });

  it('keeps the chunk size it has when the device announces one too small to carry data', async () => {
    const c = await connected({ chunkSize: 16 });
    expect(c.connection.chunkSize).toBe(1024);
    expect(lines).toContain('warn [Device] Ignoring chunk size 16; keeping 1024');
  });

  it('connects without a file session when the greeting names an unsupported product', async () => {
    const c = await connected({ greeting: { product: 'EP-136' } });
    expect(c.connection.getConnectedDevice()?.product).toBe('EP-136');
    expect(ops(c)).toEqual(['identity', 'greeting']);
    expect(lines).toContain('info [Device] Unsupported product; skipping file session');
  });

  it('still connects when the file session cannot start, with chunk size 1,024', async () => {
    const c = prepare({ chunkSize: 8192 });
    c.sampler.injectFault({ op: 'file-init' }, { kind: 'refuse', text: 'unknown command' });
    await c.connection.connect(c.entry);
    expect(c.connection.chunkSize).toBe(1024);
    expect(lines).toContainEqual(
      expect.stringMatching(
        /^warn \[Device\] File session init failed: FILE_INIT refused: The device firmware did not recognise/,
      ),
    );
  });
});

describe('the answer check after a time-out', () => {
  it('leaves the connection usable when the device answers the inquiry', async () => {
    const c = await connected();
    const heard = vi.fn();
    c.connection.onAnswerCheck(heard);
    c.sampler.injectFault({ op: 'list' }, { kind: 'drop' });
    const list = c.connection.listFiles(0);
    const failure = expect(list).rejects.toThrow(/^Request timed out/);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await failure;
    expect(heard).toHaveBeenCalledTimes(1);
    expect(await c.connection.checkAnswering()).toBe(true);
    expect(c.connection.needsPowerCycle()).toBeNull();
    expect((await c.connection.listFiles(0)).map((e) => e.name)).toEqual(['sounds', 'projects']);
  });

  it('stops all traffic when the inquiry gets no reply within 3 s', async () => {
    const c = await connected();
    c.sampler.injectFault({ op: 'list' }, { kind: 'drop' });
    c.sampler.identityReply = false;
    const failure = expect(c.connection.listFiles(0)).rejects.toThrow(/^Request timed out/);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await failure;
    // While the check runs nothing else is sent.
    await expect(c.connection.listFiles(0)).rejects.toThrow(DeviceCheckingError);
    const check = c.connection.checkAnswering();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await check).toBe(false);
    expect(c.connection.needsPowerCycle()).toBe(
      'it stopped answering after a request got no reply',
    );
    const sent = c.plugged.output.sent.length;
    const refused = (await c.connection.listFiles(0).catch((e: Error) => e)) as Error;
    expect(refused).toBeInstanceOf(DeviceNeedsPowerCycleError);
    expect(refused.message).toMatch(
      /^It stopped answering after a request got no reply, so your EP needs a restart\./,
    );
    expect(c.plugged.output.sent.length).toBe(sent);
    expect(lines).toContain(
      'error [Device] Stopping all file traffic until the device is power-cycled: it stopped answering after a request got no reply (no reply to a device inquiry within 3000 ms)',
    );
  });

  it('stays inconclusive, refusing traffic, when the inquiry cannot be sent, until the next connect', async () => {
    const c = await connected();
    c.sampler.injectFault({ op: 'list' }, { kind: 'drop' });
    const failure = expect(c.connection.listFiles(0)).rejects.toThrow(/^Request timed out/);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    c.access.unplug(c.plugged); // the check's inquiry will find no port
    await vi.advanceTimersByTimeAsync(1);
    await failure;
    expect(await c.connection.checkAnswering()).toBeNull();
    await expect(c.connection.listFiles(0)).rejects.toThrow(DeviceCheckingError);
    const again = c.access.plug(c.sampler);
    await c.connection.connect({ ...c.entry, input: again.input, output: again.output });
    expect(await c.connection.listFiles(0)).toHaveLength(2);
  });

  it('stops all traffic when the device reports an internal error', async () => {
    const c = await connected();
    c.sampler.sendInternalError('assert failed: fs.c:12');
    await vi.advanceTimersByTimeAsync(0);
    expect(c.connection.needsPowerCycle()).toBe('it reported an internal error');
    expect(lines).toContain(
      'error [Device] Stopping all file traffic until the device is power-cycled: it reported an internal error (assert failed: fs.c:12)',
    );
    await expect(c.connection.listFiles(0)).rejects.toThrow(DeviceNeedsPowerCycleError);
  });

  it('rejects a request in flight the moment the gate stops', async () => {
    const c = await connected();
    c.sampler.injectFault({ op: 'list' }, { kind: 'delay', ms: 1_000 });
    const list = c.connection.listFiles(0);
    const failure = expect(list).rejects.toThrow(DeviceNeedsPowerCycleError);
    await vi.advanceTimersByTimeAsync(10);
    c.sampler.sendInternalError('wedged');
    await vi.advanceTimersByTimeAsync(10);
    await failure;
  });
});

async function folders(connection: EPDeviceConnection) {
  const root = await connection.listAllFiles(0);
  const byName = (n: string) =>
    root.find((e) => e.isDirectory && e.name.toLowerCase() === n)!.nodeId;
  return { sounds: byName('sounds'), projects: byName('projects') };
}

describe.each([1024, 8192])('round trips at chunk size %i', (chunkSize) => {
  it('lists, uploads, downloads, sets metadata and deletes, byte for byte', async () => {
    const c = await connected({ model: 'EP-40', chunkSize, seed: chunkSize });
    expect(c.connection.chunkSize).toBe(chunkSize);
    const { sounds } = await folders(c.connection);
    expect(sounds).toBe(c.sampler.soundsNode);

    const audio = pcm(3 * 7153 + 5);
    const progress: number[] = [];
    const options: SampleWriteOptions = { slot: 901, intent: 'new-upload' };
    const id = await c.connection.uploadRawFile(
      audio,
      'kick',
      sounds,
      901,
      (done) => progress.push(done),
      false,
      {
        name: 'kick',
        channels: 1,
        samplerate: 46875,
        'sound.playmode': 'loop',
      },
      options,
    );
    // The device names the node it wrote, never the slot.
    expect(id).toBe(c.sampler.soundNode(901));
    expect(id).not.toBe(901);
    expect(options.written).toMatchObject({ nodeId: id, slot: 901, size: audio.length });
    expect(c.sampler.sound(901)?.pcm).toEqual(audio);
    expect(progress.at(-1)).toBe(audio.length);

    const listing = await c.connection.listAllFiles(sounds);
    expect(listing).toContainEqual({
      nodeId: id,
      flags: 0,
      size: audio.length,
      name: '901.pcm',
      isDirectory: false,
    });

    const download = await c.connection.downloadFile(id);
    expect(download).toEqual({ data: audio, filename: '901.pcm', size: audio.length });

    const metadata = await c.connection.getFileMetadata(id);
    expect(metadata).toMatchObject({
      name: 'kick',
      channels: 1,
      'sound.playmode': 'loop',
      crc: crc32(audio),
    });
    await c.connection.setFileMetadata(id, { ...metadata, name: 'kick two', 'sound.pan': 5 });
    expect(c.sampler.sound(901)?.metadata).toMatchObject({ name: 'kick two', 'sound.pan': 5 });

    await c.connection.deleteFile(id);
    expect(c.sampler.sound(901)).toBeUndefined();
    expect((await c.connection.listAllFiles(sounds)).some((e) => e.nodeId === id)).toBe(false);
  });

  it('writes and reads back a project archive', async () => {
    const c = await connected({ chunkSize });
    const { projects } = await folders(c.connection);
    const slots = await c.connection.listAllFiles(projects);
    expect(slots.map((s) => s.name)).toEqual([
      '01',
      '02',
      '03',
      '04',
      '05',
      '06',
      '07',
      '08',
      '09',
    ]);
    const archive = pcm(12_345, 3);
    const node = slots[2].nodeId;
    expect(await c.connection.uploadRawFile(archive, '03', projects, node, undefined, true)).toBe(
      node,
    );
    expect(c.sampler.project(3)).toEqual(archive);
    expect((await c.connection.downloadFile(node)).data).toEqual(archive);
  });
});

describe('listing', () => {
  it('reads status 64 as a listing and 63 as a refusal', async () => {
    const c = await connected();
    c.sampler.injectFault({ op: 'list' }, { kind: 'status', status: 64 });
    expect(await c.connection.listFiles(0)).toHaveLength(2);
    c.sampler.injectFault({ op: 'list' }, { kind: 'refuse', status: 63, text: 'invalid id' });
    await expect(c.connection.listFiles(0, 3)).rejects.toThrow(
      'File list failed: The device does not have a file at that ID.  Refresh the device file list and try again.  (device: "invalid id")',
    );
    expect(lines).toContainEqual(
      expect.stringMatching(/^warn \[Device\] File list refused: node=0, page=3, /),
    );
  });

  it('pages a large folder until a page comes back empty', async () => {
    const sounds = Array.from({ length: 150 }, (_, i) => ({ slot: i + 1, pcm: pcm(10) }));
    const c = await connected({ sounds });
    const { sounds: node } = await folders(c.connection);
    const listing = await c.connection.listAllFiles(node);
    expect(listing.map((e) => e.name)).toEqual(
      sounds.map((s) => `${String(s.slot).padStart(3, '0')}.pcm`),
    );
    const pages = c.sampler.log.filter((l) => l.op === 'list').length - 1;
    expect(pages).toBeGreaterThan(2);
  });
});

describe('uploads', () => {
  it('sends 1,762 bytes at chunk size 1,024 as pages 0 and 1 of 881 bytes and an empty page 2', async () => {
    const c = await connected({ chunkSize: 1024 });
    const { sounds } = await folders(c.connection);
    await c.connection.uploadRawFile(
      pcm(1762),
      'two pages',
      sounds,
      900,
      undefined,
      false,
      undefined,
      {
        slot: 900,
      },
    );
    const pages = c.sampler.log
      .filter((l) => l.op === 'put-data')
      .map((l) => ({
        page: (l.request!.args[2] << 8) | l.request!.args[3],
        bytes: l.request!.args.length - 4,
      }));
    expect(pages).toEqual([
      { page: 0, bytes: 881 },
      { page: 1, bytes: 881 },
      { page: 2, bytes: 0 },
    ]);
    // The session opens again after the end page, then the slot is read back.
    const after = ops(c).slice(ops(c).lastIndexOf('put-data') + 1);
    expect(after[0]).toBe('file-init');
    expect(after).toContain('list');
    expect(after.at(-1)).toBe('metadata-get');
  });

  it('refuses a file needing more pages than their 16-bit numbers reach, before PUT_INIT', async () => {
    const c = await connected({ chunkSize: 64 });
    const { sounds } = await folders(c.connection);
    const pageSize = 41; // filePageSize(64)
    const before = ops(c).length;
    const error = await c.connection
      .uploadRawFile(new Uint8Array(pageSize * MAX_PUT_DATA_PAGES + 1), 'huge', sounds, 900)
      .catch((e: unknown) => e);
    expect((error as Error).message).toBe(
      `This file is too large for your EP: ${pageSize * MAX_PUT_DATA_PAGES + 1} bytes need more than 65535 pages. Use a shorter file.`,
    );
    expect(ops(c).slice(before)).toEqual([]);
    expect(c.connection.getConnectedDevice()).not.toBeNull();
  });

  it('passes a PUT_INIT refusal on with the device text', async () => {
    const c = await connected({ model: 'EP-1320' });
    const { sounds } = await folders(c.connection);
    const error = await c.connection.fileSystem
      .putFile({
        data: pcm(10),
        name: 'rom',
        parentNode: sounds,
        targetFileId: 12,
        project: false,
        label: 'upload',
      })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DevicePutInitError);
    expect((error as Error).message).toBe('Device rejected upload (status 1): slot is read-only');
  });

  it('lets the device choose the slot when none is given', async () => {
    const c = await connected({ model: 'EP-1320' });
    const { sounds } = await folders(c.connection);
    const options: SampleWriteOptions = {};
    const id = await c.connection.uploadRawFile(
      pcm(10),
      'any',
      sounds,
      0,
      undefined,
      false,
      undefined,
      options,
    );
    expect(options.written).toMatchObject({ slot: 221, nodeId: id });
    expect(id).toBe(c.sampler.soundNode(221));
  });

  it('shrinks the free space the device reports', async () => {
    const c = await connected({ capacity: 1_000_000 });
    const { sounds } = await folders(c.connection);
    expect(await c.connection.getStorageInfo()).toEqual({
      maxCapacity: 1_000_000,
      freeSpace: 1_000_000 - c.sampler.usedSpace,
      usedSpace: c.sampler.usedSpace,
    });
    const before = (await c.connection.getStorageInfo())!.freeSpace;
    await c.connection.uploadRawFile(pcm(40_000), 'big', sounds, 950, undefined, false, undefined, {
      slot: 950,
    });
    expect((await c.connection.getStorageInfo())!.freeSpace).toBe(before - 40_000);
  });

  it('stops all traffic when the device goes away part way', async () => {
    const c = await connected();
    const { sounds } = await folders(c.connection);
    c.sampler.injectFault({ op: 'put-data', page: 3 }, { kind: 'disconnect' });
    c.plugged.input.addEventListener('statechange', () => c.connection.disconnect());
    const error = await c.connection
      .uploadRawFile(pcm(10_000), 'cut', sounds, 910, undefined, false, undefined, { slot: 910 })
      .catch((e: unknown) => e);
    expect(isDeviceNeedsPowerCycleError(error)).toBe(true);
    expect((error as DeviceNeedsPowerCycleError).reason).toBe('an upload stopped part way');
  });
});

describe('downloads', () => {
  it.each([
    {
      name: 'an empty data chunk',
      fault: { kind: 'empty-data' } as const,
      log: 'error [Device] Download stalled: fileId=NODE, page=2, ',
      detail: 'Download stalled at page 2: received empty chunk',
    },
    {
      name: 'a truncated data reply',
      fault: { kind: 'truncate', bytes: 3 } as const,
      log: 'error [Device] Download chunk failed: fileId=NODE, page=2',
      detail: 'Failed to receive chunk 2',
    },
  ])('turns $name part way into a restart', async ({ fault, log, detail }) => {
    const c = await connected();
    c.sampler.setSound(905, pcm(5_000));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault({ op: 'get-data', page: 2 }, fault);
    const error = await c.connection.downloadFile(node).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DeviceNeedsPowerCycleError);
    expect((error as Error).message).toMatch(
      /^A download stopped part way, so your EP needs a restart\./,
    );
    expect(lines.some((l) => l.startsWith(log.replace('NODE', String(node))))).toBe(true);
    expect(lines.some((l) => l.includes(`a download stopped part way (${detail}`))).toBe(true);
  });

  it('fails cleanly, without a restart, when the GET_INIT reply is truncated', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(100));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault({ op: 'get-init' }, { kind: 'truncate', bytes: 6 });
    await expect(c.connection.downloadFile(node)).rejects.toThrow(
      'Failed to initialize download - invalid response',
    );
    expect(c.connection.needsPowerCycle()).toBeNull();
  });

  it('accepts data pages with status 16 or 64', async () => {
    const c = await connected();
    const audio = pcm(3_000);
    c.sampler.setSound(905, audio);
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault({ op: 'get-data', page: 0 }, { kind: 'status', status: 16 });
    c.sampler.injectFault({ op: 'get-data', page: 1 }, { kind: 'status', status: 64 });
    expect((await c.connection.downloadFile(node)).data).toEqual(audio);
  });

  it('turns a lost port part way into a restart', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(5_000));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault({ op: 'get-data', page: 1 }, { kind: 'disconnect' });
    c.plugged.input.addEventListener('statechange', () => c.connection.disconnect());
    const error = await c.connection.downloadFile(node).catch((e: unknown) => e);
    expect((error as DeviceNeedsPowerCycleError).reason).toBe('a download stopped part way');
  });

  it('stops on an abort, notes the dropped read and needs no restart', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(5_000));
    const node = c.sampler.soundNode(905)!;
    const controller = new AbortController();
    await expect(c.connection.downloadFile(node, undefined, AbortSignal.abort())).rejects.toThrow(
      'Download aborted',
    );
    expect(ops(c)).not.toContain('get-init');
    const download = c.connection.downloadFile(
      node,
      (done) => done > 1_000 && controller.abort(),
      controller.signal,
    );
    await expect(download).rejects.toMatchObject({
      name: 'AbortError',
      message: 'Download aborted',
    });
    expect(c.connection.needsPowerCycle()).toBeNull();
    expect(c.connection.safety.lastDroppedRead).toMatch(
      new RegExp(`^fileId=${node}, \\d+/5000 bytes$`),
    );
  });
});

describe('metadata', () => {
  it('joins a text sent over several pages', async () => {
    const c = await connected({ chunkSize: 1024 });
    const long = 'x'.repeat(2_000);
    c.sampler.setSound(905, pcm(10), { name: 'long', comment: long });
    const node = c.sampler.soundNode(905)!;
    const metadata = await c.connection.getFileMetadata(node);
    expect(metadata?.comment).toBe(long);
    expect(c.sampler.log.filter((l) => l.op === 'metadata-get')).toHaveLength(3);
  });

  it.each([
    {
      name: 'ends at balanced braces without a NUL',
      text: '{"name":"kick","channels":1}',
      nul: false,
      result: { name: 'kick', channels: 1 },
      partial: false,
    },
    {
      name: 'saves a text cut inside its third key',
      text: '{"name":"kick","channels":1,"sampler',
      nul: true,
      result: { name: 'kick', channels: 1 },
      partial: true,
    },
  ])('$name', async ({ text, nul, result, partial }) => {
    const c = await connected();
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault({ op: 'metadata-get' }, { kind: 'broken-metadata', text, nul });
    const metadata = await c.connection.getFileMetadata(node);
    expect(metadata).toEqual(result);
    expect(isPartialMetadata(metadata)).toBe(partial);
    expect(c.sampler.log.filter((l) => l.op === 'metadata-get')).toHaveLength(1);
  });

  it('gives nothing for unreadable text, or UnreadableMetadataError when asked', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault(
      { op: 'metadata-get' },
      { kind: 'broken-metadata', text: '\u0001garbage' },
      2,
    );
    expect(await c.connection.getFileMetadata(node)).toBeUndefined();
    await expect(c.connection.getFileMetadata(node, { failOnUnreadable: true })).rejects.toThrow(
      `Metadata for node ${node} could not be read`,
    );
    expect(lines).toContain(`error [Device] Metadata parse failed for fileId=${node}`);
  });

  it('stops reading a text still open after page 10', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault(
      { op: 'metadata-get' },
      { kind: 'broken-metadata', text: '{"a":[', nul: false },
      20,
    );
    expect(await c.connection.getFileMetadata(node)).toBeUndefined();
    expect(c.sampler.log.filter((l) => l.op === 'metadata-get')).toHaveLength(11);
    expect(lines).toContain(`warn [Device] Metadata page limit reached for fileId=${node}`);
  });

  it('never sends device-computed keys, and sends short metadata in one METADATA_SET', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    const read = (await c.connection.getFileMetadata(node))!;
    expect(read).toHaveProperty('crc');
    await c.connection.setFileMetadata(node, {
      ...read,
      type: 'sample',
      name: 'a much longer name than sixteen',
    });
    const set = c.sampler.log.filter((l) => l.op === 'metadata-set');
    expect(set).toHaveLength(1);
    const sent = JSON.parse(
      new TextDecoder().decode(Uint8Array.from(set[0].request!.args.slice(4, -1))),
    );
    for (const key of ['crc', 'type', 'sound.loopstart', 'sound.loopend'])
      expect(sent).not.toHaveProperty(key);
    expect(sent.name).toBe('a much longer na');
    expect(ops(c).slice(-3)).toEqual(['file-init', 'metadata-set', 'file-init']);
  });

  it('sends a multisample paged, zones with their loop points, ending with an empty page', async () => {
    const c = await connected({ model: 'EP-40' });
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    const regions = [
      { 'sample.start': 0, 'sample.end': 5, 'sound.loopstart': 1, 'sound.loopend': 4 },
    ];
    await c.connection.setFileMetadata(node, { name: 'multi', 'sample.mode': 'multi', regions });
    expect(ops(c).slice(-5)).toEqual([
      'file-init',
      'metadata-paged-init',
      'metadata-paged-page',
      'metadata-paged-page',
      'file-init',
    ]);
    expect(c.sampler.sound(905)?.metadata.regions).toEqual(regions);
  });

  it.each(['text-up-to-chunk', 'frame-fits-chunk'] as const)(
    'writes long metadata to a device that limits one write by %s',
    async (singleMetadataWrite) => {
      const c = await connected({ chunkSize: 1024, singleMetadataWrite });
      c.sampler.setSound(905, pcm(10));
      const node = c.sampler.soundNode(905)!;
      const note = 'n'.repeat(950);
      await c.connection.setFileMetadata(node, { name: 'long', note });
      expect(c.sampler.sound(905)?.metadata.note).toBe(note);
    },
  );

  it('refuses a setting the model does not take with MetadataRefusedError', async () => {
    const c = await connected({ model: 'EP-133' });
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    const error = await c.connection
      .setFileMetadata(node, { 'sound.pan': 40 })
      .catch((e: unknown) => e);
    expect(isMetadataRefusedError(error)).toBe(true);
    expect(error).toMatchObject({
      setting: 'sound.pan',
      refusesValue: true,
      deviceMessage: 'range error (sound.pan)',
    });
    expect((error as Error).message).toMatch(
      /^METADATA_SET failed: A sound setting is outside the range/,
    );
  });

  it('sends the same settings once more when an EP-40 turns down only the tempo', async () => {
    const c = await connected({ model: 'EP-40' });
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    c.sampler.injectFault(
      { op: 'metadata-set' },
      { kind: 'refuse', text: 'range error (sound.bpm)' },
    );
    await c.connection.setFileMetadata(node, { 'sound.bpm': 120, 'time.mode': 'bpm' });
    expect(c.sampler.sound(905)?.metadata).toMatchObject({ 'sound.bpm': 120, 'time.mode': 'bpm' });
    expect(lines).toContain(
      `warn [Device] METADATA_SET refused over sound.bpm for fileId=${node}; sending the same settings once more`,
    );
  });

  it('reads the sound format once per connection', async () => {
    const c = await connected({
      soundFormats: [
        {
          type: 'pcm',
          formats: [{ 'samplerate.native': 46875, 'samplerate.range': [8000, 48000] }],
        },
      ],
    });
    const [a, b] = await Promise.all([
      c.connection.getSoundFormat(),
      c.connection.getSoundFormat(),
    ]);
    expect(a).toEqual({ nativeRate: 46875, rateRange: [8000, 48000] });
    expect(b).toEqual(a);
    await c.connection.getSoundFormat();
    expect(c.sampler.log.filter((l) => l.op === 'list')).toHaveLength(1);
  });
});

describe('playback and experimental commands', () => {
  it('plays and stops a sound, and reports a refusal', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(10));
    const node = c.sampler.soundNode(905)!;
    await c.connection.auditionSlot(node);
    expect(c.sampler.playing).toBe(node);
    await expect(c.connection.deleteFile(node)).rejects.toThrow(
      /^Delete failed: The device refused to delete this slot\./,
    );
    await c.connection.stopPlayback(node);
    expect(c.sampler.playing).toBeNull();
    await expect(c.connection.startPlayback(906)).rejects.toThrow(
      /^Playback start failed: The device does not have a file/,
    );
  });

  it('keeps the project switch and group dump switched off, sending nothing', async () => {
    const c = await connected();
    const before = c.sampler.log.length;
    await expect(c.connection.switchActiveProject(3)).rejects.toThrow(
      'switchActiveProject is gated behind SYSEX_EXPERIMENTAL_FLAGS.projectSwitch',
    );
    await expect(c.connection.dumpGroup(1)).rejects.toThrow(
      'dumpGroup is gated behind SYSEX_EXPERIMENTAL_FLAGS.groupDump until the response layout is hardware-verified',
    );
    expect(c.sampler.log.length).toBe(before);
  });
});

describe('exclusive sessions', () => {
  it('keeps other operations out until the session ends, and the view dies with it', async () => {
    const c = await connected();
    c.sampler.setSound(905, pcm(3_000));
    const node = c.sampler.soundNode(905)!;
    const order: string[] = [];
    let view: Parameters<Parameters<EPDeviceConnection['withExclusiveSession']>[0]>[0] | undefined;
    const session = c.connection.withExclusiveSession(async (s) => {
      view = s;
      order.push('session start');
      await s.downloadFile(node);
      order.push('session end');
      return 'done';
    });
    const outside = c.connection.listFiles(0).then(() => order.push('outside'));
    await vi.advanceTimersByTimeAsync(1_200);
    expect(await session).toBe('done');
    await outside;
    expect(order).toEqual(['session start', 'session end', 'outside']);
    await expect(view!.listFiles(0)).rejects.toThrow('The device session has ended');
  });

  it('lets a download asked to abort carry on while a write waits for the device', async () => {
    const c = await connected();
    const audio = pcm(5_000);
    c.sampler.setSound(905, audio);
    const node = c.sampler.soundNode(905)!;
    const controller = new AbortController();
    const download = c.connection.downloadFile(
      node,
      (done) => done > 1_000 && controller.abort(),
      controller.signal,
    );
    const session = c.connection.withExclusiveSession(async () => 'wrote');
    await vi.advanceTimersByTimeAsync(1_200);
    expect((await download).data).toEqual(audio);
    expect(await session).toBe('wrote');
  });

  it('refuses to start while the device needs a restart', async () => {
    const c = await connected();
    c.connection.safety.markNeedsPowerCycle('it reported an internal error');
    await expect(c.connection.withExclusiveSession(async () => 1)).rejects.toThrow(
      DeviceNeedsPowerCycleError,
    );
    expect(c.connection.safety.writeHolds).toBe(0);
  });
});
