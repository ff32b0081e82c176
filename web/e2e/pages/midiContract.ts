// The web MIDI contract in the app's page: its web MIDI over the bridge and the native MIDI
// plugin, with devices plugged into the test build's MIDI system by the test hooks.
import {
  MIDI_CASES,
  type MidiAccessLike,
  type MidiWorld,
} from '../../test-support/sampler/midiContract';

interface Bridge {
  invoke(command: string, payload?: unknown): Promise<unknown>;
}

// An identity reply long enough that the fake system hands it over in several packets.
const IDENTITY_REPLY = [
  0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x20, 0x76, 0x13, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04,
  0xf7,
];

const hook = (name: string, payload: unknown) =>
  (window as unknown as { __kestrinBridge: Bridge }).__kestrinBridge.invoke(
    `plugin:kestrin-test|${name}`,
    payload,
  );

let world: Promise<MidiWorld> | undefined;
const nativeWorld = () =>
  (world ??= (async () => ({
    access: (await navigator.requestMIDIAccess({ sysex: true })) as unknown as MidiAccessLike,
    async plug(name: string) {
      const { id } = (await hook('midi_add_peer', { name, reply: IDENTITY_REPLY })) as {
        id: string;
      };
      return { input: id, output: id };
    },
    async unplug(name: string) {
      await hook('midi_remove_peer', { name });
    },
  }))());

(window as unknown as { __midiContract: unknown }).__midiContract = {
  /** The problems one case found. */
  async run(name: string): Promise<string[]> {
    const c = MIDI_CASES.find((x) => x.name === name);
    if (!c) return [`no case ${name}`];
    try {
      return await c.run(await nativeWorld());
    } catch (e) {
      return [`threw ${e instanceof Error ? `${e.name}: ${e.message}` : String(e)}`];
    }
  },
};
