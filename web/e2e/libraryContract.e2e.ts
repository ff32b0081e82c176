// The library's answers through the real plugin in kestrin-headless: the same cases the
// in-memory library passes, called from the test through the page's own bridge.
import { libraryContract } from '../test-support/library/contract';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();

libraryContract('kestrin-headless', () => async (command, payload) => {
  // A rejection comes back as a value: the test compares the bridge's own error, not a wrapper.
  const answer = await suite.page.evaluate(
    async ([c, p]) => {
      try {
        return { ok: true, value: await window.__kestrinBridge.invoke(c, p) };
      } catch (error) {
        return { ok: false, value: error };
      }
    },
    [command, payload] as const,
  );
  if (!answer.ok) throw answer.value;
  return answer.value;
});
