// A real sampler connection over a simulated sampler's MIDI access, connected and ready: the
// production protocol code driven over the double (the double itself never imports it).
import { EPDeviceConnection } from '../../src/sampler/connection';
import { CounterTable } from '../../src/sampler/counters';
import type { SampleWriteHooks } from '../../src/sampler/fileSystem';
import { MidiTransport } from '../../src/sampler/midiTransport';
import type { SimulatedSetup } from '../sampler';

export async function connectSimulatedSampler(
  setup: SimulatedSetup,
  hooks?: SampleWriteHooks,
): Promise<EPDeviceConnection> {
  // Counters of its own, on the clock fake timers move, so no test inherits another's.
  const transport = new MidiTransport({ counters: new CounterTable(() => Date.now()) });
  transport.setAccessResolver(() => setup.access);
  const connection = new EPDeviceConnection({ transport, hooks });
  await connection.connect(setup.entry);
  return connection;
}
