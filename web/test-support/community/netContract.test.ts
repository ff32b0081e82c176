// @vitest-environment node
import { createMockService, mockNet } from './mockService';
import { netContract } from './netContract';

const service = createMockService();
const origin = 'https://community.test';

netContract('in process', () => ({
  net: mockNet(service, origin),
  service,
  origin,
  outside: 'https://elsewhere.test',
}));
