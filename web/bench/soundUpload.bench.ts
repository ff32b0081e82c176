// Uploading an 8 MiB sample to the simulated sampler at chunk size 8,192: the time our own code
// takes per MB (reading the WAV, conversion, the write policy, framing, the transport), with
// the simulated device's share (unpacking, storing, replying) measured and taken out.
// Run: make bench (or, in web/, npm run bench).
import { afterAll, bench, describe } from 'vitest';
import { encodeSamples, wav } from '../test-support/audio/fixtures';
import { fakeAudioBackend } from '../test-support/audio/fakeAudioBackend';
import { memoryStorageAccess } from '../test-support/memoryStorage';
import { plugSimulatedSampler } from '../test-support/sampler';
import { EPDeviceConnection } from '../src/sampler/connection';
import { CounterTable } from '../src/sampler/counters';
import { setSessionLogSink } from '../src/sampler/log';
import { MidiTransport } from '../src/sampler/midiTransport';
import { RefusalStats } from '../src/sampler/refusalStats';
import { SoundTransfers } from '../src/sampler/soundTransfers';
import { ZoneMemory } from '../src/sampler/zoneMemory';

const SAMPLE_BYTES = 8 * 1024 * 1024;
const MB = 1e6;

function source(rate: number, channels: number, bits: 16 | 24): Uint8Array {
  const values = Array.from({ length: SAMPLE_BYTES / (bits / 8) }, (_, i) =>
    Math.round(Math.sin(i / 9) * (bits === 16 ? 12_000 : 3_000_000)),
  );
  return wav(encodeSamples(bits === 16 ? 's16' : 's24', values), { rate, channels, bits });
}

interface Totals {
  runs: number;
  totalMs: number;
  deviceMs: number;
}

const totals = new Map<string, Totals>();

async function rig() {
  setSessionLogSink(() => {});
  const setup = plugSimulatedSampler({ model: 'EP-133', chunkSize: 8_192 });
  const receive = setup.sampler.receive.bind(setup.sampler);
  const device = { ms: 0 };
  setup.sampler.receive = (frame) => {
    const start = performance.now();
    try {
      return receive(frame);
    } finally {
      device.ms += performance.now() - start;
    }
  };
  const transport = new MidiTransport({ counters: new CounterTable(() => Date.now()) });
  transport.setAccessResolver(() => setup.access);
  const connection = new EPDeviceConnection({ transport });
  await connection.connect(setup.entry);
  const transfers = new SoundTransfers({
    fs: connection.fileSystem,
    product: () => 'EP-133',
    zones: new ZoneMemory({ access: memoryStorageAccess() }),
    stats: new RefusalStats(),
    addConversion: () => {},
    addSettingsChange: () => {},
    backend: fakeAudioBackend(),
  });
  return { transfers, device, soundsNode: setup.sampler.soundsNode };
}

const cases = [
  { label: '16-bit mono at 46,875 Hz, sent as it is', bytes: source(46_875, 1, 16) },
  { label: '24-bit stereo at 44.1 kHz, converted', bytes: source(44_100, 2, 24) },
];

describe('uploading an 8 MiB sample at chunk size 8,192', () => {
  for (const c of cases) {
    let slot = 0;
    bench(
      c.label,
      async () => {
        const r = await rig();
        r.device.ms = 0;
        const start = performance.now();
        slot = (slot % 900) + 1;
        await r.transfers.uploadFile(
          { name: 'Bench.wav', type: 'audio/wav', arrayBuffer: async () => c.bytes.slice().buffer },
          r.soundsNode,
          slot,
          undefined,
          undefined,
          { slot, intent: 'new-upload' },
        );
        const t = totals.get(c.label) ?? { runs: 0, totalMs: 0, deviceMs: 0 };
        t.runs++;
        t.totalMs += performance.now() - start;
        t.deviceMs += r.device.ms;
        totals.set(c.label, t);
      },
      { iterations: 5, time: 0, warmupIterations: 1 },
    );
  }
});

afterAll(() => {
  for (const [label, t] of totals) {
    const ours = (t.totalMs - t.deviceMs) / t.runs;
    console.log(
      `${label}: ${(ours / (SAMPLE_BYTES / MB)).toFixed(1)} ms per MB in our code ` +
        `(${(t.deviceMs / t.runs).toFixed(0)} ms of ${(t.totalMs / t.runs).toFixed(0)} ms per upload in the simulated device)`,
    );
  }
});
