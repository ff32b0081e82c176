// The simulated sampler and its web MIDI access, shared by every area that talks to a sampler.
import { SimulatedMidiAccess, type PlugOptions, type PluggedDevice } from './simulatedMidi';
import { SimulatedSampler, type SimulatedSamplerOptions } from './simulatedSampler';

export * from './simulatedSampler';
export * from './simulatedMidi';
export { crc32 } from './codec';

export interface SimulatedSetup {
  sampler: SimulatedSampler;
  access: SimulatedMidiAccess;
  plugged: PluggedDevice;
  /** A device entry as a device manager lists it. */
  entry: {
    id: string;
    name: string;
    manufacturer: string;
    input: PluggedDevice['input'];
    output: PluggedDevice['output'];
  };
}

/** One simulated sampler plugged into a fresh MIDI access. */
export function plugSimulatedSampler(
  options: SimulatedSamplerOptions = {},
  plug: PlugOptions = {},
  access = new SimulatedMidiAccess(),
): SimulatedSetup {
  const sampler = new SimulatedSampler(options);
  const plugged = access.plug(sampler, plug);
  return {
    sampler,
    access,
    plugged,
    entry: {
      id: plugged.input.id,
      name: plugged.input.name,
      manufacturer: plugged.input.manufacturer,
      input: plugged.input,
      output: plugged.output,
    },
  };
}
export * from './simulatedKsMidi';
