// Init script of the sampler end-to-end test: stands a simulated MIDI access in for the page's
// `navigator.requestMIDIAccess` before any page script runs, as the native bridge script does
// in the desktop program. The test plugs simulated samplers in through `window.__simulatedMidi`.
import { decodeRequest } from '../../test-support/sampler/simulatedSampler';
import {
  SimulatedMidiAccess,
  SimulatedSampler,
  type FaultAction,
  type FaultMatch,
} from '../../test-support/sampler';
import { samplerOptions, tone, type PlugRequest } from './simulatedSamplerOptions';

const access = new SimulatedMidiAccess();
const plugged = new Map<string, ReturnType<SimulatedMidiAccess['plug']>>();

Object.defineProperty(navigator, 'requestMIDIAccess', {
  configurable: true,
  value: (options?: { sysex?: boolean }) => access.requestMIDIAccess(options),
});

(window as unknown as { __simulatedMidi: unknown }).__simulatedMidi = {
  plug(name: string, options: PlugRequest) {
    plugged.set(name, access.plug(new SimulatedSampler(samplerOptions(options)), { name }));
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
  /** The node id of the sound a plugged sampler holds in `slot` (never the slot itself). */
  soundNode(name: string, slot: number): number | null {
    return plugged.get(name)?.sampler?.soundNode(slot) ?? null;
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
  /** Records a sound into a slot of a plugged sampler, as a user on the device would. */
  setSound(name: string, slot: number, pcm: number[], metadata: Record<string, unknown>) {
    plugged.get(name)?.sampler?.setSound(slot, Uint8Array.from(pcm), metadata);
  },
  /** Saves a project archive into slot `n` of a plugged sampler, as a user on the device would. */
  setProject(name: string, n: number, archive: number[]) {
    plugged.get(name)?.sampler?.setProject(n, Uint8Array.from(archive));
  },
  /** Changes a sound's settings on a plugged sampler, as a user on the device would. */
  changeSettings(name: string, slot: number, changes: Record<string, unknown>) {
    plugged.get(name)?.sampler?.changeSettings(slot, changes);
  },
  /** A plugged sampler's sound in a slot: its bytes and settings (zones included), or null. */
  sound(name: string, slot: number) {
    const sound = plugged.get(name)?.sampler?.sound(slot);
    return sound ? { pcm: [...sound.pcm], metadata: sound.metadata } : null;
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
