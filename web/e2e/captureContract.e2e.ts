// The capture plugin's answers through kestrin-headless, on its scripted audio layer (inputs
// plugged with the `audio_add_input` test hook deliver a tone in real time): the same cases the
// fake capture client passes, called from the test through the page's own bridge.
import { nativeCaptureClient } from '../src/recorder/captureClient';
import { captureContract } from '../test-support/recorder/captureContract';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();

async function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  // A rejection comes back as a value: the client reads the plugin's own text.
  const answer = await suite.page.evaluate(
    async ([c, a]) => {
      try {
        return { ok: true, value: await window.__kestrinBridge.invoke(c, a) };
      } catch (error) {
        return { ok: false, value: error };
      }
    },
    [command, args] as const,
  );
  if (!answer.ok) throw answer.value;
  return answer.value;
}

captureContract('kestrin-headless', () => ({
  client: nativeCaptureClient(invoke),
  async plug(name, channels = 2) {
    await invoke('plugin:kestrin-test|audio_add_input', { name, channels });
    return name;
  },
}));
