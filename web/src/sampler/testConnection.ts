// For tests: a real sampler connection over a simulated sampler's MIDI access, connected and ready.
import { EPDeviceConnection } from './connection';
import { CounterTable } from './counters';
import { MidiTransport } from './midiTransport';
import type { SampleWriteHooks } from './fileSystem';
import type { SimulatedSetup } from '../../test-support/sampler';

export async function connectSimulatedSampler(
  setup: SimulatedSetup,
  hooks?: SampleWriteHooks,
): Promise<EPDeviceConnection> {
  const transport = new MidiTransport({ counters: new CounterTable(() => Date.now()) });
  transport.setAccessResolver(() => setup.access);
  const connection = new EPDeviceConnection({ transport, hooks });
  await connection.connect(setup.entry);
  return connection;
}
