// Ready-made presets the editor can load into a slot, the factory names of the four slots, and
// the preset a slot switched to Custom starts with.
import type { JsonObject } from './config';

export interface Starter {
  id: string;
  name: string;
  preset: JsonObject;
}

export const FACTORY_NAMES = ['Echo', 'Echo + Spring', 'Pixie', 'Robot'];

const starter = (
  id: string,
  name: string,
  comment: string,
  list: JsonObject[],
  modulation: JsonObject,
  triggerRow: number,
): Starter => ({
  id,
  name,
  preset: { name, comment, list, ...modulation, trigger: { row: triggerRow } },
});

const SAMPLE = { effect: 'SAMPLE' };

export const STARTERS: Starter[] = [
  starter(
    'slapback',
    'SLAPBACK',
    'A single short echo that thickens a voice. The handle adds repeats.',
    [{ effect: 'DELAY', time: 0.12, echo: 0.15, 'wet-level': 0.45, 'lowpass-cutoff': 0.7 }, SAMPLE],
    { handle: { row: 0, param: 'echo', depth: 0.5 } },
    1,
  ),
  starter(
    'tin-can',
    'TIN CAN',
    'Thin and boxy, like a voice down a phone line. The handle opens it up.',
    [{ effect: 'HIGHPASS', cutoff: 0.35 }, { effect: 'LOWPASS', cutoff: 0.55 }, SAMPLE],
    { handle: { row: 1, param: 'cutoff', depth: 0.4 } },
    2,
  ),
  starter(
    'grit',
    'GRIT',
    'Warm crunch with the harsh top rolled off. The handle pushes the drive.',
    [{ effect: 'DIST', amount: 8, mix: 0.7, 'lowpass-cutoff': 0.6 }, SAMPLE],
    { handle: { row: 0, param: 'amount', depth: 0.6 } },
    1,
  ),
  starter(
    'robot',
    'ROBOT',
    'A metallic ring on the voice. Shake it to change the pitch of the ring.',
    [{ effect: 'RING', frequency: 180, mix: 0.6 }, SAMPLE],
    { shake: { row: 0, param: 'frequency', depth: 0.3 } },
    1,
  ),
  starter(
    'wide-hall',
    'WIDE HALL',
    'A big, soft room with a little of the dry voice kept in front.',
    [
      {
        effect: 'REVERB',
        time: 0.8,
        'wet-level': 0.55,
        'dry-level': 0.8,
        'highpass-cutoff': 0.15,
      },
      SAMPLE,
    ],
    { handle: { row: 0, param: 'wet-level', depth: 0.4 } },
    1,
  ),
  starter(
    'doubler',
    'DOUBLER',
    'A second voice a touch above the first, with a short room behind it.',
    [
      { effect: 'HARMONY', pitch: 1.05, 'dry-level': 0.9 },
      { effect: 'REVERB', time: 0.25, 'wet-level': 0.25 },
      SAMPLE,
    ],
    { shake: { row: 0, param: 'pitch', depth: 0.1 } },
    2,
  ),
  starter(
    'wobble',
    'WOBBLE',
    'A low-pass filter that sways slowly on its own. The handle closes it.',
    [{ effect: 'LOWPASS', cutoff: 0.5 }, SAMPLE],
    {
      handle: { row: 0, param: 'cutoff', depth: 0.5 },
      lfo: { row: 0, param: 'cutoff', depth: 0.25, shape: 'sine', speed: 0.3 },
    },
    1,
  ),
  starter(
    'broken-radio',
    'BROKEN RADIO',
    'Gritty and band-limited, with the filter drifting at random like a station losing its signal.',
    [
      { effect: 'DIST', amount: 14, mix: 0.8 },
      { effect: 'HIGHPASS', cutoff: 0.3 },
      { effect: 'LOWPASS', cutoff: 0.6 },
      SAMPLE,
    ],
    { lfo: { row: 2, param: 'cutoff', depth: 0.15, shape: 'random', speed: 0.5 } },
    3,
  ),
];

export const newCustomPreset = (slot: number): JsonObject => ({
  pos: slot,
  name: 'NEW',
  list: [{ effect: 'SAMPLE' }],
  trigger: { row: 0 },
});
