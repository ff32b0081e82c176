// Init script of the sampler end-to-end test: stands a simulated MIDI access in for the page's
// `navigator.requestMIDIAccess` before any page script runs, as the native bridge script does
// in the desktop program. The test plugs simulated samplers in through `window.__simulatedMidi`.
import { decodeRequest } from '../../test-support/sampler/simulatedSampler';
import {
  SimulatedMidiAccess,
  SimulatedSampler,
  type FaultAction,
  type FaultMatch,
  type SimulatedSamplerOptions,
} from '../../test-support/sampler';

const access = new SimulatedMidiAccess();
const plugged = new Map<string, ReturnType<SimulatedMidiAccess['plug']>>();

Object.defineProperty(navigator, 'requestMIDIAccess', {
  configurable: true,
  value: (options?: { sysex?: boolean }) => access.requestMIDIAccess(options),
});

function tone(length: number, seed: number): Uint8Array {
  const pcm = new Uint8Array(length);
  for (let i = 0; i < length; i++) pcm[i] = (i * seed) & 0xff;
  return pcm;
}

(window as unknown as { __simulatedMidi: unknown }).__simulatedMidi = {
  plug(
    name: string,
    options: SimulatedSamplerOptions & {
      soundNames?: Record<number, string>;
      /** Project archives as byte lists, since a test hands them over as JSON. */
      projectBytes?: Record<number, number[]>;
      /** The audio of some slots as byte lists, in place of the generated tone. */
      soundPcm?: Record<number, number[]>;
      /** Settings every sound has besides its name. */
      soundSettings?: Record<string, unknown>;
      /** Settings of some slots on top of those (a multisample's zones). */
      slotSettings?: Record<number, Record<string, unknown>>;
    },
  ) {
    const sounds = Object.entries(options.soundNames ?? {}).map(([slot, soundName]) => ({
      slot: Number(slot),
      pcm: options.soundPcm?.[Number(slot)]
        ? Uint8Array.from(options.soundPcm[Number(slot)])
        : tone(4_000 + Number(slot), Number(slot)),
      metadata: {
        name: soundName,
        ...options.soundSettings,
        ...options.slotSettings?.[Number(slot)],
      },
    }));
    const projects = options.projectBytes
      ? Object.fromEntries(
          Object.entries(options.projectBytes).map(([n, b]) => [Number(n), new Uint8Array(b)]),
        )
      : options.projects;
    plugged.set(
      name,
      access.plug(new SimulatedSampler({ ...options, sounds, projects }), { name }),
    );
  },
  /** The bytes a plugged sampler holds in a sound slot, or null. */
  soundBytes(name: string, slot: number): number[] | null {
    const sound = plugged.get(name)?.sampler?.sound(slot);
    return sound ? [...sound.pcm] : null;
  },
  /** The archive a plugged sampler holds in project slot `n` (1 to 9), or null. */
  projectBytes(name: string, n: number): number[] | null {
    const sampler = plugged.get(name)?.sampler;
    return sampler ? [...sampler.project(n)] : null;
  },
  /** The sound slots a plugged sampler holds, ascending. */
  soundSlots(name: string): number[] {
    return plugged.get(name)?.sampler?.soundSlots() ?? [];
  },
  /** The next matching request of a plugged sampler meets `action` (see `injectFault`). */
  injectFault(name: string, match: FaultMatch, action: FaultAction, times = 1) {
    plugged.get(name)?.sampler?.injectFault(match, action, times);
  },
  /** The requests a plugged sampler has answered so far: operation and node, in order. */
  requests(name: string): { op: string; node: number | null }[] {
    return (plugged.get(name)?.sampler?.log ?? []).map((l) => {
      const decoded = l.request ? decodeRequest(l.request) : null;
      return { op: l.op, node: decoded && 'node' in decoded ? decoded.node : null };
    });
  },
  /**
   * Puts a sound into `slot` right after the next request matching `match` is carried out, as
   * another tool writing to the device in the middle of a run would.
   */
  fillSlotAfter(name: string, match: FaultMatch, slot: number, soundName: string) {
    const sampler = plugged.get(name)?.sampler;
    sampler?.after(match, () =>
      sampler.setSound(slot, tone(4_000 + slot, slot), { name: soundName }),
    );
  },
  /** Takes back every fault injected into a plugged sampler. */
  clearFaults(name: string) {
    plugged.get(name)?.sampler?.clearFaults();
  },
  unplug(name: string) {
    const device = plugged.get(name);
    if (device) access.unplug(device);
  },
};
