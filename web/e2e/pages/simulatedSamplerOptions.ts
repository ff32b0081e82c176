// How an end-to-end test describes a simulated sampler to plug in: sounds by name, their audio
// and settings, and project archives, all as plain JSON a test hands to its page.
import type { SimulatedSamplerOptions } from '../../test-support/sampler';

export interface PlugRequest extends SimulatedSamplerOptions {
  soundNames?: Record<number, string>;
  /** Project archives as byte lists, since a test hands them over as JSON. */
  projectBytes?: Record<number, number[]>;
  /** The audio of some slots as byte lists, in place of the generated tone. */
  soundPcm?: Record<number, number[]>;
  /** Settings every sound has besides its name. */
  soundSettings?: Record<string, unknown>;
  /** Settings of some slots on top of those (a multisample's zones). */
  slotSettings?: Record<number, Record<string, unknown>>;
}

export function tone(length: number, seed: number): Uint8Array {
  const pcm = new Uint8Array(length);
  for (let i = 0; i < length; i++) pcm[i] = (i * seed) & 0xff;
  return pcm;
}

export function samplerOptions(options: PlugRequest): SimulatedSamplerOptions {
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
  return { ...options, sounds, projects };
}
