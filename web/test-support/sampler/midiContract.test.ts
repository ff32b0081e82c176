// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MIDI_CASES, type MidiWorld } from './midiContract';
import { SimulatedMidiAccess, type PluggedDevice } from './simulatedMidi';
import { SimulatedSampler } from './simulatedSampler';

function simulatedWorld(): MidiWorld {
  const access = new SimulatedMidiAccess();
  const devices = new Map<string, PluggedDevice>();
  return {
    access,
    async plug(name) {
      const device = access.plug(new SimulatedSampler({ model: 'EP-133' }), { name });
      devices.set(name, device);
      return { input: device.input.id, output: device.output.id };
    },
    async unplug(name) {
      access.unplug(devices.get(name)!);
    },
  };
}

describe("web MIDI's answers: the simulated access", () => {
  it.each(MIDI_CASES.map((c) => [c.name, c] as const))('%s', async (_, c) => {
    expect(await c.run(simulatedWorld())).toEqual([]);
  });
});
