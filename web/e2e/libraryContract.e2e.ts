// The library's answers through the real plugin in kestrin-headless: the same cases the
// in-memory library passes, called from the test through the page's own bridge, with the
// library's change events heard through the page's own bridge too.
import { LIBRARY_CHANGED_EVENT } from '../src/library/client';
import { libraryContract } from '../test-support/library/contract';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: {
  __kestrinBridge: PageBridge;
  __libraryChanged: (payload: unknown) => void;
};

const suite = headlessSuite();

// One subscription in the page for the whole file, in place before the first call.
const handlers = new Set<(payload: unknown) => void>();
let subscribed: Promise<void> | undefined;
function subscribe(): Promise<void> {
  subscribed ??= (async () => {
    await suite.page.exposeFunction('__libraryChanged', (payload: unknown) => {
      for (const h of [...handlers]) h(payload);
    });
    await suite.page.evaluate(async (event) => {
      await window.__kestrinBridge.listen(event, (p) => window.__libraryChanged(p));
    }, LIBRARY_CHANGED_EVENT);
  })();
  return subscribed;
}

libraryContract('kestrin-headless', () => ({
  async invoke(command, payload) {
    await subscribe();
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
  },
  async listen(event, handler) {
    if (event !== LIBRARY_CHANGED_EVENT) return () => {};
    handlers.add(handler);
    await subscribe();
    return () => {
      handlers.delete(handler);
    };
  },
}));
