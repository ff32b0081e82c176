// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  DeviceChangedError,
  DeviceCheckingError,
  DeviceConnectTimeoutError,
  DeviceDisconnectedError,
  DeviceNeedsPowerCycleError,
  MetadataRefusedError,
  StaleConfirmError,
  isConnectionError,
  isDeviceChangedError,
  isDeviceDisconnectedError,
  isMetadataRefusedError,
} from './errors';
import { DeviceSafety } from './safety';
import {
  batchOutcome,
  commonValue,
  connectFailureReason,
  createConnectFailureReporter,
  midiStartFailureReason,
  readTngeMetadata,
  replaceFromEditor,
  sampleKindOfMetadata,
  uuidOrOther,
} from './usage';

describe('device errors', () => {
  it('name themselves after their class and are recognised by their marks', () => {
    expect(new DeviceDisconnectedError('x').name).toBe('DeviceDisconnectedError');
    expect(isDeviceDisconnectedError({ isDeviceDisconnectedError: true })).toBe(true);
    expect(isMetadataRefusedError({ isMetadataRefusedError: true })).toBe(true);
    expect(new DeviceConnectTimeoutError(12_400).message).toBe(
      "The device didn't answer within 12 s",
    );
    expect(new StaleConfirmError().message).toBe(
      'The device changed before this operation could run (the device changed after the confirm opened, so nothing was written).',
    );
    expect(isDeviceChangedError(new StaleConfirmError())).toBe(true);
    expect(isDeviceChangedError(new DeviceChangedError('unplugged'))).toBe(true);
  });

  it('finds the setting a device refusal names', () => {
    expect(new MetadataRefusedError('m', 'value out of range (sound.pan)').setting).toBe(
      'sound.pan',
    );
    expect(new MetadataRefusedError('m', 'range error').setting).toBeUndefined();
  });

  it.each([
    [new DeviceDisconnectedError('gone'), true],
    [new DeviceNeedsPowerCycleError('it reported an internal error'), true],
    [new DeviceCheckingError(), true],
    [new Error('Not connected to a device'), true],
    [new Error('MIDIOutput is disconnected'), true],
    [new Error('No device connected'), true],
    [new Error('Request timed out after 60000ms'), true],
    [new Error('open failed: MIDI device not found'), true],
    [new Error('Delete failed: nope'), false],
    ['a plain string', false],
  ])('%s is a connection error: %s', (error, expected) => {
    expect(isConnectionError(error)).toBe(expected);
  });
});

describe('the safety gate', () => {
  it('shares one running check and cancels it when the ports are replaced', async () => {
    const safety = new DeviceSafety();
    let calls = 0;
    const inquire = () => {
      calls++;
      return new Promise<number | null>(() => {});
    };
    const a = safety.checkAnswering(inquire);
    const b = safety.checkAnswering(inquire);
    expect(calls).toBe(1);
    safety.portsReplaced();
    expect(await a).toBeNull();
    expect(await b).toBeNull();
    expect(() => safety.assertSafe()).toThrow(DeviceCheckingError);
    expect(await safety.checkAnswering(inquire)).toBeNull();
    safety.reset();
    expect(() => safety.assertSafe()).not.toThrow();
  });

  it('keeps the first reason and words the transfer reasons with their article', async () => {
    const safety = new DeviceSafety();
    const failing = () => Promise.reject(new Error('lost'));
    await expect(safety.transferPages('upload', failing)).rejects.toMatchObject({
      reason: 'an upload stopped part way',
    });
    await expect(safety.transferPages('download', failing)).rejects.toMatchObject({
      reason: 'an upload stopped part way',
    });
    const abort = Object.assign(new Error('stop'), { name: 'AbortError' });
    await expect(
      new DeviceSafety().transferPages('sample upload', () => Promise.reject(abort)),
    ).rejects.toBe(abort);
  });
});

describe('usage classifications', () => {
  it.each([
    [undefined, 'single'],
    [{ 'sample.mode': 'multi' }, 'tnge_multisample'],
    [{ regions: [{}] }, 'tnge_multisample'],
    [{ regions: [], 'sound.playmode': 'legato' }, 'keymode'],
    [{ 'sound.playmode': 'loop' }, 'loop'],
  ])('metadata %j is a %s sample', (metadata, kind) => {
    expect(sampleKindOfMetadata(metadata)).toBe(kind);
  });

  it('classifies values, ids, batches and failures', () => {
    expect(commonValue([])).toBeUndefined();
    expect(commonValue(['a', 'a'])).toBe('a');
    expect(commonValue(['a', 'b'])).toBe('mixed');
    expect(uuidOrOther('0F8FAD5B-D9CB-469F-A165-70867728950E')).toBe(
      '0f8fad5b-d9cb-469f-a165-70867728950e',
    );
    expect(uuidOrOther('slot-3')).toBe('other');
    expect([
      batchOutcome(0, 3),
      batchOutcome(2, 3),
      batchOutcome(3, 3, true),
      batchOutcome(3, 3),
    ]).toEqual(['failed', 'partial', 'partial', 'ok']);
    expect(midiStartFailureReason(Object.assign(new Error('x'), { name: 'SecurityError' }))).toBe(
      'midi_permission_denied',
    );
    expect(midiStartFailureReason(new Error('MIDI Access Denied by user'))).toBe(
      'midi_permission_denied',
    );
    expect(midiStartFailureReason(new Error('WebMIDI not supported in this browser'))).toBe(
      'midi_unavailable',
    );
    expect(connectFailureReason(new DeviceNeedsPowerCycleError('x'))).toBe('handshake_error');
    expect(
      connectFailureReason(
        new Error('Failed to connect to device: Request Timed Out after 60000ms'),
      ),
    ).toBe('timeout');
    expect(connectFailureReason(new Error('Failed to connect to device: bad'))).toBe(
      'handshake_error',
    );
    expect(connectFailureReason(new Error('MIDI input 5 no longer present in midiAccess'))).toBe(
      'port_open_failed',
    );
  });

  it('reports a connect failure once per reason, and only when reports may be captured', () => {
    const sent: unknown[] = [];
    let capture = false;
    const report = createConnectFailureReporter({
      canCapture: () => capture,
      track: (event, props) => sent.push([event, props]),
    });
    report('timeout');
    capture = true;
    report('timeout', { source: 'auto' });
    report('timeout', { source: 'picked' });
    report('no_ep_device', { ports_seen: 3 });
    expect(sent).toEqual([
      ['device_connect_failed', { reason: 'timeout', source: 'auto' }],
      ['device_connect_failed', { reason: 'no_ep_device', ports_seen: 3 }],
    ]);
  });
});

describe('TNGE settings in a WAV file', () => {
  const chunk = (id: string, body: Uint8Array) => {
    const out = new Uint8Array(8 + body.length + (body.length & 1));
    out.set(new TextEncoder().encode(id));
    new DataView(out.buffer).setUint32(4, body.length, true);
    out.set(body, 8);
    return out;
  };
  const join = (...parts: Uint8Array[]) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  };
  const info = (json: string) =>
    chunk(
      'LIST',
      join(
        new TextEncoder().encode('INFO'),
        chunk('TNGE', new TextEncoder().encode(json + '\0\0')),
      ),
    );
  const wav = (...chunks: Uint8Array[]) => {
    const body = join(new TextEncoder().encode('WAVE'), ...chunks);
    return new Blob([join(new TextEncoder().encode('RIFF'), new Uint8Array(4), body)]);
  };
  const fmt = chunk('fmt ', new Uint8Array(16));

  it('reads the settings before the data', async () => {
    expect(
      await readTngeMetadata(
        wav(fmt, info('{"sound.playmode":"loop"}'), chunk('data', new Uint8Array(11))),
      ),
    ).toEqual({
      'sound.playmode': 'loop',
    });
  });

  it('reads the settings after the data when they lie within 65,536 bytes of its end', async () => {
    const near = wav(fmt, chunk('data', new Uint8Array(100_001)), info('{"sample.mode":"multi"}'));
    expect(await readTngeMetadata(near)).toEqual({ 'sample.mode': 'multi' });
    const far = wav(
      fmt,
      chunk('data', new Uint8Array(1000)),
      chunk('junk', new Uint8Array(70_000)),
      info('{"a":1}'),
    );
    expect(await readTngeMetadata(far)).toBeNull();
  });

  it('gives nothing for a file that is not a WAV or whose settings are not an object', async () => {
    expect(await readTngeMetadata(new Blob(['RIFF....AVI LIST']))).toBeNull();
    expect(
      await readTngeMetadata(wav(fmt, info('[1,2]'), chunk('data', new Uint8Array(2)))),
    ).toBeNull();
  });
});

describe('the usage report of a replace from the sample editor', () => {
  const loopWav = () => {
    const enc = new TextEncoder();
    const json = enc.encode('{"sound.playmode":"loop"}');
    const tnge = new Uint8Array(8 + json.length + (json.length & 1));
    tnge.set(enc.encode('TNGE'));
    new DataView(tnge.buffer).setUint32(4, json.length, true);
    tnge.set(json, 8);
    const list = new Uint8Array(12 + tnge.length);
    list.set(enc.encode('LIST'));
    new DataView(list.buffer).setUint32(4, 4 + tnge.length, true);
    list.set(enc.encode('INFO'), 8);
    list.set(tnge, 12);
    return new Blob([enc.encode('RIFF'), new Uint8Array(4), enc.encode('WAVE'), list]);
  };

  it.each([
    {
      name: 'an accepted replace is reported once, with the kind of the bytes sent',
      replace: async () => 'written',
      accept: true,
      reports: [{ fileCount: 1, source: 'editor_replace', product: 'EP-40', sampleKind: 'loop' }],
      outcome: 'written',
    },
    {
      name: 'a result the caller does not accept is not reported',
      replace: async () => 'written',
      accept: false,
      reports: [],
      outcome: 'written',
    },
    {
      name: 'a failed replace is not reported and its error goes up',
      replace: async () => Promise.reject(new Error('Delete failed')),
      accept: true,
      reports: [],
      outcome: 'Delete failed',
    },
  ])('$name', async ({ replace, accept, reports, outcome }) => {
    const sent: unknown[] = [];
    const result = await replaceFromEditor(replace, {
      accept: () => accept,
      bytes: loopWav(),
      product: 'EP-40',
      report: (properties) => sent.push(properties),
    }).catch((e: Error) => e.message);
    expect(result).toBe(outcome);
    expect(sent).toEqual(reports);
  });

  it.each([
    {
      name: 'throws',
      report: () => {
        throw new Error('offline');
      },
    },
    { name: 'rejects', report: () => Promise.reject(new Error('offline')) },
  ])('returns the result when the report $name', async ({ report }) => {
    const result = await replaceFromEditor(async () => 42, {
      accept: () => true,
      bytes: new Blob(['not a wav']),
      product: null,
      report,
    });
    expect(result).toBe(42);
  });
});
