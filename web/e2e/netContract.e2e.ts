// The network layer's answers through the native HTTP client of kestrin-headless: the same cases
// the in-process stand-in passes, against the mock service over loopback HTTP (in the host's
// fetch scope; a second loopback port is not).
import { afterAll } from 'vitest';
import { nativeNet } from '../src/community/network';
import { createMockService } from '../test-support/community/mockService';
import { netContract } from '../test-support/community/netContract';
import { startMockServer } from './communityMockServer';
import { nodeBridgeSuite } from './fixtures';

const service = createMockService();
let mock: Awaited<ReturnType<typeof startMockServer>>;

nodeBridgeSuite({
  args: async () => {
    mock = await startMockServer(service);
    return ['--allow-fetch', mock.url];
  },
});

afterAll(async () => {
  await mock?.close();
});

netContract('kestrin-headless', () => ({
  net: nativeNet,
  service,
  origin: mock.url,
  // The service's own host on another port: out of the fetch scope.
  outside: mock.url.replace(/:\d+$/, ':9'),
}));
