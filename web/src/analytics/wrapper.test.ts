import { afterEach, describe, expect, it } from 'vitest';
import { memoryRecord, recordingService, testWrapper } from '../../test-support/recordingAnalytics';
import { sessionLog } from '../platform/log';
import { acceptWelcome, welcomeAccepted } from './welcome';
import { deviceContextOf } from './wrapper';

afterEach(() => {
  window.localStorage.clear();
  sessionLog.clear();
});

const CONSENTED = { enabled: true, consentAskedAt: '2026-01-01T00:00:00.000Z', machineId: 'm-1' };

describe('consent', () => {
  it('loads a record that is enabled but was never asked as disabled, and sends nothing', async () => {
    const record = memoryRecord({ enabled: true, consentAskedAt: null, machineId: 'm-1' });
    const service = recordingService();
    const a = testWrapper(record, service);
    await a.initialize();
    a.track('page_viewed', { page: 'device-info' });
    a.trackError('TypeError', 'route', { message: 'boom' });
    expect(a.hasConsent()).toBe(false);
    expect(a.canCapture()).toBe(false);
    expect((await a.settings()).enabled).toBe(false);
    expect(service.starts).toEqual([]);
    expect(service.sent).toEqual([]);
  });

  it('starts the client once at start when consent holds, with the identity and the system', async () => {
    const service = recordingService();
    const a = testWrapper(memoryRecord(CONSENTED), service);
    await Promise.all([a.initialize(), a.initialize()]);
    await a.initialize();
    a.track('page_viewed', { page: 'home' });
    expect(service.starts).toEqual([{ distinctId: 'm-1', appVersion: '1.9.0', os: 'linux' }]);
    expect(service.sent).toEqual([
      { kind: 'event', name: 'page_viewed', properties: { page: 'home' } },
    ]);
    expect(a.canCapture()).toBe(true);
  });

  it('ticking the box on the welcome sends the pending app_opened, then first_run_completed', async () => {
    const record = memoryRecord();
    const service = recordingService();
    const a = testWrapper(record, service);
    await a.initialize();
    a.trackAppOpened(true);
    a.track('page_viewed', { page: 'device-info' });
    expect(service.sent).toEqual([]);

    await acceptWelcome(true, a, new Date('2026-03-01T10:00:00Z'));
    expect(service.sent.map((s) => [s.name, s.properties])).toEqual([
      ['app_opened', { first_run: true }],
      ['first_run_completed', { analytics_enabled: true }],
    ]);
    expect(record.stored).toMatchObject({
      enabled: true,
      consentAskedAt: '2026-03-01T10:00:00.000Z',
    });
    expect(await welcomeAccepted()).toBe(true);
    expect(JSON.parse(window.localStorage.getItem('kestrin_tos_accepted_at')!)).toBe(
      '2026-03-01T10:00:00.000Z',
    );
  });

  it('leaving the box unticked records the question as asked and sends nothing, ever', async () => {
    const record = memoryRecord();
    const service = recordingService();
    const a = testWrapper(record, service);
    await a.initialize();
    a.trackAppOpened(true);
    await acceptWelcome(false, a);
    a.track('page_viewed', { page: 'x' });
    a.trackAppOpened(false);
    expect(record.stored).toMatchObject({ enabled: false });
    expect(record.stored?.consentAskedAt).not.toBeNull();
    expect(service.starts).toEqual([]);
    expect(service.sent).toEqual([]);
  });

  it('turning usage data off and on again keeps the identity and starts the client once', async () => {
    const record = memoryRecord(CONSENTED);
    const service = recordingService();
    const a = testWrapper(record, service);
    await a.initialize();
    await a.setEnabled(false);
    a.track('lost', {});
    await a.setEnabled(true);
    a.track('kept', {});
    expect(record.stored?.machineId).toBe('m-1');
    expect(service.starts).toHaveLength(1);
    expect(service.sent.map((s) => s.kind + ':' + s.name)).toEqual([
      'opt-out:',
      'opt-in:',
      'event:kept',
    ]);
  });

  it('calls the consent listeners only when consent begins, ignoring their failures', async () => {
    const a = testWrapper(memoryRecord(), recordingService());
    await a.initialize();
    const calls: string[] = [];
    a.onConsentGranted(() => {
      throw new Error('listener failed');
    });
    const remove = a.onConsentGranted(() => calls.push('second'));
    await a.setEnabled(true);
    await a.setEnabled(true);
    remove();
    await a.setEnabled(false);
    await a.setEnabled(true);
    expect(calls).toEqual(['second']);
  });

  it('a record that cannot be saved fails setEnabled and leaves consent as it was', async () => {
    const record = memoryRecord({ machineId: 'm-1' });
    const service = recordingService();
    const a = testWrapper(record, service);
    await a.initialize();
    record.failSaves = true;
    await expect(a.setEnabled(true)).rejects.toThrow('disk full');
    expect(a.hasConsent()).toBe(false);
    expect(service.starts).toEqual([]);
  });
});

describe('identity', () => {
  it('concurrent callers of getMachineId share one new identity and one save', async () => {
    const record = memoryRecord();
    const a = testWrapper(record, recordingService());
    const ids = await Promise.all([a.getMachineId(), a.getMachineId(), a.getMachineId()]);
    expect(new Set(ids).size).toBe(1);
    expect(record.saves).toBe(1);
    expect(record.stored?.machineId).toBe(ids[0]);
    expect(await a.getMachineId()).toBe(ids[0]);
  });

  it('a failed start is logged, leaves the wrapper uninitialised, and the next call tries again', async () => {
    let fail = true;
    const a = testWrapper(memoryRecord(CONSENTED), recordingService(), {
      appVersion: async () => {
        if (fail) throw new Error('no version');
        return '1.9.0';
      },
    });
    await expect(a.initialize()).rejects.toThrow('no version');
    expect(a.isInitialized()).toBe(false);
    expect(
      sessionLog.entries().some((e) => e.message.startsWith('Failed to initialize analytics:')),
    ).toBe(true);
    fail = false;
    await a.initialize();
    expect(a.canCapture()).toBe(true);
  });

  it('an operating system that cannot be read is "unknown"', async () => {
    const service = recordingService();
    const a = testWrapper(memoryRecord(CONSENTED), service, {
      osName: () => Promise.reject(new Error('no os')),
    });
    await a.initialize();
    expect(service.starts[0].os).toBe('unknown');
  });
});

describe('error reports', () => {
  it('scrub paths from messages and stacks, cut the component stack and add the device', async () => {
    const service = recordingService();
    const a = testWrapper(memoryRecord(CONSENTED), service);
    await a.initialize();
    a.setDeviceContext({ product: 'EP-133 K.O. II', osVersion: '1.3.2' });
    a.trackError(
      'TypeError',
      'route',
      {
        message: 'cannot open /home/ada/Samples/kick.wav',
        stack: 'TypeError: x\n    at load (/home/ada/app.js:1:2)',
        componentStack: 'C:\\Users\\ada\\x ' + 'y'.repeat(3000),
      },
      { extra: 1 },
    );
    const [report] = service.sent;
    expect(report.kind).toBe('exception');
    expect(report.error).toEqual({
      name: 'TypeError',
      message: 'cannot open <path>',
      stack: 'TypeError: x\n    at load (<path>)',
    });
    expect(report.properties).toMatchObject({
      module: 'route',
      current_view: 'device-info',
      device_model: 'EP-133',
      device_firmware: '1.3.2',
      extra: 1,
    });
    const cs = report.properties.component_stack as string;
    expect(cs.startsWith('<path> yyy')).toBe(true);
    expect(cs).toHaveLength(2000);
    expect(JSON.stringify(service.sent)).not.toContain('ada');
  });

  it('a client that throws never reaches the caller', async () => {
    const a = testWrapper(memoryRecord(CONSENTED), {
      ...recordingService(),
      factory: () => ({
        capture: () => {
          throw new Error('network');
        },
        captureException: () => {
          throw new Error('network');
        },
        optIn: () => {},
        optOut: () => {},
        flush: () => Promise.reject(new Error('network')),
      }),
    } as never);
    await a.initialize();
    expect(() => a.track('x')).not.toThrow();
    expect(() => a.trackError('E', 'm')).not.toThrow();
    await expect(a.flush()).resolves.toBeUndefined();
  });
});

describe('device context', () => {
  it.each([
    [{ product: 'EP-40 Riddim', osVersion: '2.0.1' }, 'EP-40', '2.0.1'],
    [{ name: 'EP-1320', osVersion: '1' }, 'EP-1320', '1'],
    [{ product: 'EP-133', osVersion: '1.2.3.4' }, 'EP-133', '1.2.3.4'],
    [{ product: 'EP-133', osVersion: '1.2.3.4.5' }, 'EP-133', 'unknown'],
    [{ product: 'EP-133', osVersion: '12345.1' }, 'EP-133', 'unknown'],
    [{ product: 'Sidekick', osVersion: 'beta' }, 'other', 'unknown'],
    [{ product: null, osVersion: null }, 'other', 'unknown'],
  ])('%o is %s with firmware %s', (device, model, firmware) => {
    expect(deviceContextOf(device)).toEqual({ device_model: model, device_firmware: firmware });
  });
});

describe('uncaught errors', () => {
  const uncaught = (target: EventTarget, error: unknown) =>
    target.dispatchEvent(Object.assign(new Event('error'), { error, message: String(error) }));
  const rejected = (target: EventTarget, reason: unknown) =>
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));

  it('are reported with consent, paths scrubbed, each distinct error once', async () => {
    const target = new EventTarget();
    const service = recordingService();
    const a = testWrapper(memoryRecord(CONSENTED), service, { uncaughtErrors: target });
    await a.initialize();
    await a.initialize();
    const e = new TypeError('cannot read /home/ada/Music/kick.wav');
    uncaught(target, e);
    uncaught(target, e);
    rejected(target, 'quota exceeded');
    const exceptions = service.sent.filter((s) => s.kind === 'exception');
    expect(exceptions.map((s) => [s.name, s.properties.module])).toEqual([
      ['TypeError', 'uncaught'],
      ['Error', 'uncaught'],
    ]);
    expect(exceptions[0].error?.message).not.toContain('ada');
    expect(exceptions[1].error?.message).toBe('quota exceeded');
  });

  it('are not reported without consent', async () => {
    const target = new EventTarget();
    const service = recordingService();
    const a = testWrapper(memoryRecord(), service, { uncaughtErrors: target });
    await a.initialize();
    uncaught(target, new Error('boom'));
    expect(service.sent).toEqual([]);
  });
});
