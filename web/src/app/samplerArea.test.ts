// The sampler protocol's lines and debug switch, plugged into the interface's session logger.
import { afterEach, expect, it } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { setBridgeTransport } from '../platform/bridge';
import { sessionLog as pageLog, setDebugLogging } from '../platform/log';
import { settingsServices } from '../pages/settings/settingsServices';
import { isDebugLogging as protocolDebug, sessionLog } from '../sampler/log';
import { installSamplerArea, resetSamplerAreaForTests } from './samplerArea';

const defaultProtocolDebug = settingsServices.setProtocolDebug;

afterEach(() => {
  resetSamplerAreaForTests();
  settingsServices.setProtocolDebug = defaultProtocolDebug;
  setBridgeTransport(null);
  setDebugLogging(false);
  pageLog.clear();
  localStorage.removeItem('DEBUG');
});

it("writes the protocol's lines into the session log and on to the native log", async () => {
  const bridge = createFakeBridge({ 'plugin:log|log': () => null });
  setBridgeTransport(bridge);
  installSamplerArea();
  sessionLog('info', '[Device] connected');
  sessionLog('warn', '[Transport] slow reply');
  sessionLog('error', '[DeviceConnectionManager] gone');
  sessionLog('debug', '[Transport] frame 3');
  expect(pageLog.entries().map((e) => [e.level, e.message])).toEqual([
    ['info', '[Device] connected'],
    ['warn', '[Transport] slow reply'],
    ['error', '[DeviceConnectionManager] gone'],
    ['log', '[Transport] frame 3'],
  ]);
  await Promise.resolve();
  expect(bridge.calls.map((c) => (c.payload as { level: number }).level)).toEqual([3, 4, 5, 2]);
});

it("turns the protocol's traces on and off with Settings' switch and the console functions", () => {
  installSamplerArea();
  const w = window as unknown as { enableDebug: () => void; disableDebug: () => void };
  const cases: [string, () => void, boolean][] = [
    ['settings on', () => settingsServices.setProtocolDebug(true), true],
    ['settings off', () => settingsServices.setProtocolDebug(false), false],
    ['enableDebug', () => w.enableDebug(), true],
    ['disableDebug', () => w.disableDebug(), false],
  ];
  for (const [name, act, on] of cases) {
    act();
    expect(protocolDebug(), name).toBe(on);
  }
  // An explicit switch beats the stored key.
  localStorage.setItem('DEBUG', 'true');
  expect(protocolDebug()).toBe(false);
});
