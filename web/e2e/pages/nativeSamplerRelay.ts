// A simulated sampler behind the native MIDI plugin: the headless host's relayed device hands
// over what the app sent its ports, the sampler answers, and its replies come back in through
// the same ports, so every byte crosses the bridge and the plugin as with a real sampler.
import { SimulatedSampler } from '../../test-support/sampler';
import { samplerOptions, type PlugRequest } from './simulatedSamplerOptions';

interface Bridge {
  invoke(command: string, payload?: unknown): Promise<unknown>;
}

const bridge = () => (window as unknown as { __kestrinBridge: Bridge }).__kestrinBridge;
const hook = (name: string, payload?: unknown) =>
  bridge().invoke(`plugin:kestrin-test|${name}`, payload);

/**
 * Splits what the app sent into System Exclusive frames (F0 … F7), in order; a frame whose end
 * has not come through yet waits for the next take.
 */
function frameSplitter(): (bytes: Uint8Array) => Uint8Array[] {
  let partial: number[] | null = null;
  return (bytes) => {
    const out: Uint8Array[] = [];
    for (const b of bytes) {
      if (b === 0xf0) partial = [b];
      else if (partial) {
        partial.push(b);
        if (b === 0xf7) {
          out.push(Uint8Array.from(partial));
          partial = null;
        }
      }
    }
    return out;
  };
}

let sampler: SimulatedSampler | null = null;
let stopped = false;

async function relay(device: SimulatedSampler): Promise<void> {
  // One reply at a time, in order: two posts in flight could arrive the other way round.
  let sending = Promise.resolve();
  const frames = frameSplitter();
  while (!stopped) {
    const sent = (await hook('midi_relay_take')) as Uint8Array;
    if (sent.length === 0) {
      await new Promise((resolve) => setTimeout(resolve, 2));
      continue;
    }
    for (const frame of frames(sent))
      for (const emission of device.receive(frame))
        if ('frame' in emission) {
          const reply = emission.frame;
          sending = sending.then(() => hook('midi_relay_send', reply).then(() => undefined));
        }
    await sending;
  }
}

(window as unknown as { __nativeSampler: unknown }).__nativeSampler = {
  /** Plugs a simulated sampler in as the relayed device named `name`. */
  async plug(name: string, options: PlugRequest): Promise<void> {
    sampler = new SimulatedSampler(samplerOptions(options));
    await hook('midi_add_relay_peer', { name });
    void relay(sampler);
  },
  soundBytes(slot: number): number[] | null {
    const sound = sampler?.sound(slot);
    return sound ? [...sound.pcm] : null;
  },
  /** How many requests the sampler answered of each kind. */
  requests(): Record<string, number> {
    const counts: Record<string, number> = {};
    for (const l of sampler?.log ?? []) counts[l.op] = (counts[l.op] ?? 0) + 1;
    return counts;
  },
  stop(): void {
    stopped = true;
  },
};
