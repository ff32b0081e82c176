// What web MIDI answers about a plugged device, held against the simulated access by Vitest
// (`midiContract.test.ts`) and against the page's web MIDI over the bridge and the native MIDI
// plugin in kestrin-headless (`e2e/midiContract.e2e.ts`, run in the page), so the access the
// sampler tests use cannot drift from the one the app has. Each case answers the problems it
// found; it imports no test runner, since the page runs it as a script. Cases may share one
// access: each plugs a device of its own name.

/** The parts of web MIDI the cases use, as both accesses have them. */
export interface MidiPortLike {
  readonly id: string;
  readonly name: string | null;
  readonly type: string;
  readonly state: string;
  readonly connection: string;
  open(): Promise<unknown>;
  addEventListener(type: 'statechange', listener: (event: unknown) => void): void;
  removeEventListener(type: 'statechange', listener: (event: unknown) => void): void;
}
// Method-style, so a handler typed for a fuller event (the simulator's) still fits.
type MidiMessageHandler = {
  handle(event: { data: Uint8Array | null }): void;
}['handle'];
export interface MidiInputLike extends MidiPortLike {
  onmidimessage: MidiMessageHandler | null;
}
export interface MidiOutputLike extends MidiPortLike {
  send(data: number[] | Uint8Array): void;
}
export interface MidiAccessLike {
  readonly inputs: ReadonlyMap<string, MidiInputLike>;
  readonly outputs: ReadonlyMap<string, MidiOutputLike>;
  readonly sysexEnabled: boolean;
  addEventListener(type: 'statechange', listener: (event: unknown) => void): void;
  removeEventListener(type: 'statechange', listener: (event: unknown) => void): void;
}

export interface MidiWorld {
  access: MidiAccessLike;
  /** Plugs in a device named `name` that answers the identity inquiry; its port ids. */
  plug(name: string): Promise<{ input: string; output: string }>;
  unplug(name: string): Promise<void>;
}

export interface MidiCase {
  name: string;
  run(world: MidiWorld): Promise<string[]>;
}

const IDENTITY_REQUEST = [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7];
let made = 0;
const fresh = () => `Contract ${++made}${Math.random().toString(36).slice(2, 6)}`;

/** Resolves once `reached` holds, looking again at every statechange of the access. */
function until(access: MidiAccessLike, reached: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const look = () => {
      if (!reached()) return;
      access.removeEventListener('statechange', look);
      resolve();
    };
    access.addEventListener('statechange', look);
    look();
  });
}

/** Plugs a device and waits until both its ports are listed. */
async function plugged(world: MidiWorld) {
  const name = fresh();
  const ids = await world.plug(name);
  const { access } = world;
  await until(access, () => access.inputs.has(ids.input) && access.outputs.has(ids.output));
  return { name, input: access.inputs.get(ids.input)!, output: access.outputs.get(ids.output)! };
}

export const MIDI_CASES: MidiCase[] = [
  {
    name: 'a plugged device shows an input and an output of its name, connected',
    async run(world) {
      const problems: string[] = [];
      const { name, input, output } = await plugged(world);
      if (!world.access.sysexEnabled) problems.push('sysex is not enabled');
      for (const [port, type] of [
        [input, 'input'],
        [output, 'output'],
      ] as const) {
        if (port.name !== name) problems.push(`${type} named ${port.name}`);
        if (port.type !== type) problems.push(`${type} of type ${port.type}`);
        if (port.state !== 'connected') problems.push(`${type} ${port.state}`);
      }
      await world.unplug(name);
      return problems;
    },
  },
  {
    name: 'an opened input hears the identity reply whole, and sending opens the output',
    async run(world) {
      const problems: string[] = [];
      const { name, input, output } = await plugged(world);
      const reply = new Promise<number[]>((resolve) => {
        input.onmidimessage = (e) => resolve(Array.from(e.data ?? []));
      });
      await input.open();
      output.send(IDENTITY_REQUEST);
      // Web MIDI opens an output on its first send; the port says so with a statechange.
      const opened = new Promise<void>((resolve) => {
        const look = () => {
          if (output.connection !== 'open') return;
          output.removeEventListener('statechange', look);
          resolve();
        };
        output.addEventListener('statechange', look);
        look();
      });
      const bytes = await reply;
      await opened;
      if (bytes[0] !== 0xf0 || bytes.at(-1) !== 0xf7 || bytes[3] !== 0x06 || bytes[4] !== 0x02)
        problems.push(`the reply was ${bytes.map((b) => b.toString(16)).join(' ')}`);
      if (input.connection !== 'open') problems.push(`the input is ${input.connection}`);
      await world.unplug(name);
      return problems;
    },
  },
  {
    name: 'an unplugged device leaves both lists with its ports disconnected',
    async run(world) {
      const problems: string[] = [];
      const { name, input, output } = await plugged(world);
      const { access } = world;
      await world.unplug(name);
      await until(access, () => !access.inputs.has(input.id) && !access.outputs.has(output.id));
      if (input.state !== 'disconnected') problems.push(`the input is ${input.state}`);
      if (output.state !== 'disconnected') problems.push(`the output is ${output.state}`);
      return problems;
    },
  },
];

/** Every case against one world: the problems of each, by name. */
export async function runMidiContract(world: MidiWorld): Promise<Record<string, string[]>> {
  const out: Record<string, string[]> = {};
  for (const c of MIDI_CASES) {
    try {
      out[c.name] = await c.run(world);
    } catch (e) {
      out[c.name] = [`threw ${e instanceof Error ? `${e.name}: ${e.message}` : String(e)}`];
    }
  }
  return out;
}
