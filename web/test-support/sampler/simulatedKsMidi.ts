// The phone and tablet MIDI plugin `ks-midi` over simulated samplers, as fake-bridge handlers:
// its port list, input open and close, send_sysex, and the events it sends.
import type { FakeBridge } from '../fakeBridge';
import type { SimulatedSampler } from './simulatedSampler';

export interface KsMidiPort {
  id: string;
  name: string;
  direction: 'input' | 'output';
}

export interface SimulatedKsMidi {
  ports: KsMidiPort[];
  openInputs: Set<string>;
  /** Adds a sampler's two ports (input `<id>-in`, output `<id>-out`) and announces the change. */
  plug(id: string, name: string, sampler: SimulatedSampler | null): void;
  unplug(id: string): void;
}

export function installSimulatedKsMidi(bridge: FakeBridge): SimulatedKsMidi {
  const ports: KsMidiPort[] = [];
  const openInputs = new Set<string>();
  const samplers = new Map<string, { sampler: SimulatedSampler; inputId: string }>();
  const announce = () => bridge.emit('ks-midi://device-change', { devices: [...ports] });

  bridge.handle('plugin:ks-midi|list_midi_devices', () => [...ports]);
  bridge.handle('plugin:ks-midi|open_midi_input', (args) => {
    openInputs.add(String((args as { deviceId: string }).deviceId));
    return null;
  });
  bridge.handle('plugin:ks-midi|close_midi_input', (args) => {
    openInputs.delete(String((args as { deviceId: string }).deviceId));
    return null;
  });
  bridge.handle('plugin:ks-midi|send_sysex', (args) => {
    const { deviceId, data } = args as { deviceId: string; data: number[] };
    const target = samplers.get(deviceId);
    if (!target) throw `unknown output ${deviceId}`;
    target.sampler.receive(data);
    return null;
  });

  return {
    ports,
    openInputs,
    plug(id, name, sampler) {
      ports.push(
        { id: `${id}-in`, name, direction: 'input' },
        { id: `${id}-out`, name, direction: 'output' },
      );
      if (sampler) {
        samplers.set(`${id}-out`, { sampler, inputId: `${id}-in` });
        sampler.setSender((emission) => {
          if ('disconnect' in emission) return;
          const deliver = () => {
            if (openInputs.has(`${id}-in`))
              bridge.emit('ks-midi://sysex-received', {
                device_id: `${id}-in`,
                data: Array.from(emission.frame),
              });
          };
          if (emission.delayMs) setTimeout(deliver, emission.delayMs);
          else queueMicrotask(deliver);
        });
      }
      announce();
    },
    unplug(id) {
      for (let i = ports.length - 1; i >= 0; i--)
        if (ports[i].id.startsWith(`${id}-`)) ports.splice(i, 1);
      samplers.get(`${id}-out`)?.sampler.setSender(null);
      samplers.delete(`${id}-out`);
      announce();
    },
  };
}
