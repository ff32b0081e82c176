import { describe, expect, it } from 'vitest';
import { headlessSuite, type PageBridge } from './fixtures';

// Web MIDI in the page, through the bridge script and the midi plugin, against a fake device
// plugged into the test build's MIDI system.
declare const window: { __kestrinBridge: PageBridge };
declare const navigator: { requestMIDIAccess(options?: unknown): Promise<MIDIAccess> };

const IDENTITY_REQUEST = [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7];
// An identity reply long enough to arrive in several packets.
const IDENTITY_REPLY = [
  0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x20, 0x76, 0x13, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04,
  0xf7,
];

const suite = headlessSuite();

describe('web MIDI through kestrin-headless', () => {
  it('lists a plugged-in device and receives its identity reply unchanged', async () => {
    const result = await suite.page.evaluate(
      async ({ request, reply }) => {
        const { id } = (await window.__kestrinBridge.invoke('plugin:kestrin-test|midi_add_peer', {
          name: 'EP-133',
          reply,
        })) as { id: string };
        const access = await navigator.requestMIDIAccess({ sysex: true });
        // The port appears with the next report of the port poll (once a second).
        if (!access.inputs.has(id) || !access.outputs.has(id)) {
          await new Promise<void>((resolve) => {
            access.addEventListener('statechange', () => {
              if (access.inputs.has(id) && access.outputs.has(id)) resolve();
            });
          });
        }
        const input = access.inputs.get(id)!;
        const output = access.outputs.get(id)!;
        const answer = new Promise<number[]>((resolve) => {
          input.onmidimessage = (e) => resolve(Array.from((e as MIDIMessageEvent).data!));
        });
        // The app's own connection attempt may ask the same device first, so its reply can arrive
        // before our send's implicit open is answered: wait for the open rather than race it.
        const opened = new Promise<void>((resolve) => {
          output.addEventListener('statechange', () => {
            if (output.connection === 'open') resolve();
          });
        });
        await input.open();
        output.send(request);
        const bytes = await answer;
        await opened;
        return {
          name: input.name,
          sysex: access.sysexEnabled,
          bytes,
          outputOpen: output.connection,
        };
      },
      { request: IDENTITY_REQUEST, reply: IDENTITY_REPLY },
    );
    expect(result).toEqual({
      name: 'EP-133',
      sysex: true,
      bytes: IDENTITY_REPLY,
      outputOpen: 'open',
    });
  });

  // Unplugged and plugged back between two polls: the page never saw it go and still holds its
  // ports open, so the plugin must follow the device to its new ports by itself.
  it('keeps answering through open ports when the device is plugged back at once', async () => {
    const bytes = await suite.page.evaluate(
      async ({ request, reply }) => {
        const invoke = window.__kestrinBridge.invoke;
        const { id } = (await invoke('plugin:kestrin-test|midi_add_peer', {
          name: 'EP-40',
          reply,
        })) as { id: string };
        const access = await navigator.requestMIDIAccess({ sysex: true });
        if (!access.inputs.has(id) || !access.outputs.has(id)) {
          await new Promise<void>((resolve) => {
            access.addEventListener('statechange', () => {
              if (access.inputs.has(id) && access.outputs.has(id)) resolve();
            });
          });
        }
        const input = access.inputs.get(id)!;
        const output = access.outputs.get(id)!;
        const ask = () =>
          new Promise<number[]>((resolve) => {
            input.onmidimessage = (e) => resolve(Array.from((e as MIDIMessageEvent).data!));
            output.send(request);
          });
        await input.open();
        await output.open();
        await ask();
        await invoke('plugin:kestrin-test|midi_remove_peer', { name: 'EP-40' });
        await invoke('plugin:kestrin-test|midi_add_peer', { name: 'EP-40', reply });
        const answer = await ask();
        await invoke('plugin:kestrin-test|midi_remove_peer', { name: 'EP-40' });
        return answer;
      },
      { request: IDENTITY_REQUEST, reply: IDENTITY_REPLY },
    );
    expect(bytes).toEqual(IDENTITY_REPLY);
  });

  it('drops an unplugged device from the lists with a statechange', async () => {
    const state = await suite.page.evaluate(async () => {
      const access = await navigator.requestMIDIAccess();
      const port = [...access.inputs.values()].find((p) => p.name === 'EP-133')!;
      // The access object first announces the ports it starts with.
      const gone = new Promise<string>((resolve) => {
        access.onstatechange = (e) => {
          const event = e as MIDIConnectionEvent;
          if (event.port === port && port.state === 'disconnected') resolve(event.port.state);
        };
      });
      await window.__kestrinBridge.invoke('plugin:kestrin-test|midi_remove_peer', {
        name: 'EP-133',
      });
      return { state: await gone, listed: access.inputs.has(port.id) };
    });
    expect(state).toEqual({ state: 'disconnected', listed: false });
  });
});
