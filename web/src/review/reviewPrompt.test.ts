// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { installFakeStore } from '../../test-support/fakeNativeStore';
import { setBridgeTransport } from '../platform/bridge';
import { reviewPrompt, reviewStorage, startReviewBookkeeping } from './index';
import {
  ReviewPrompt,
  counter,
  rulesPass,
  type ReviewEnv,
  type ReviewRecord,
} from './reviewPrompt';

const DAY = 86_400_000;
const NOW = 1_000 * DAY;

afterEach(() => setBridgeTransport(null));

describe('the rules', () => {
  const ready: ReviewRecord = {
    launchCount: '2',
    successCount: '3',
    firstLaunchAt: String(NOW - 3 * DAY),
    lastLaunchVersion: '1.9.0',
  };
  it.each<[string, ReviewRecord, boolean, boolean]>([
    ['all met', ready, false, true],
    ['one start', { ...ready, launchCount: '1' }, false, false],
    ['two successes', { ...ready, successCount: '2' }, false, false],
    ['under three days', { ...ready, firstLaunchAt: String(NOW - 3 * DAY + 1) }, false, false],
    ['already asked for this version', { ...ready, lastPromptedVersion: '1.9.0' }, false, false],
    [
      'asked for this version 91 days ago',
      { ...ready, lastPromptedVersion: '1.9.0', lastPromptedAt: String(NOW - 91 * DAY) },
      false,
      false,
    ],
    [
      'asked for 1.8.0 89 days ago',
      { ...ready, lastPromptedVersion: '1.8.0', lastPromptedAt: String(NOW - 89 * DAY) },
      false,
      false,
    ],
    [
      'asked for 1.8.0 90 days ago',
      { ...ready, lastPromptedVersion: '1.8.0', lastPromptedAt: String(NOW - 90 * DAY) },
      false,
      true,
    ],
    ['the first start after an update', ready, true, false],
    ['counters that are not positive integers', { ...ready, launchCount: '2.5' }, false, false],
  ])('%s: %s', (_name, record, updateStart, passes) => {
    expect(rulesPass({ record, now: NOW, version: '1.9.0', updateStart })).toBe(passes);
  });

  it.each([
    [undefined, 0],
    ['', 0],
    ['0', 0],
    ['-3', 0],
    ['07', 0],
    ['abc', 0],
    ['12', 12],
  ])('counter %j reads %i', (text, n) => expect(counter(text)).toBe(n));
});

function memory(initial: ReviewRecord = {}) {
  const data: ReviewRecord = { ...initial };
  const env: ReviewEnv & { data: ReviewRecord; asks: number; clock: number } = {
    data,
    asks: 0,
    clock: NOW,
    storage: {
      read: async () => ({ ...data }),
      write: async (c) => void Object.assign(data, c),
    },
    appVersion: async () => '1.9.0',
    now: () => env.clock,
    whenIdle: async () => true,
    requestReview: async () => {
      env.asks++;
      return { requested: true };
    },
  };
  return env;
}

describe('the prompt', () => {
  it('the third success on the first day asks nothing', async () => {
    const env = memory({
      launchCount: '1',
      lastLaunchVersion: '1.9.0',
      firstLaunchAt: String(NOW),
    });
    const p = new ReviewPrompt(env);
    await p.init();
    for (let i = 0; i < 3; i++) void p.requestAfterSuccess('send');
    expect(await p.askedThisSession()).toBe(false);
    expect(env.data.successCount).toBe('3');
    expect(env.asks).toBe(0);
  });

  it('the first start after an update asks nothing, the next start does, once', async () => {
    const earlier = { launchCount: '5', successCount: '9', firstLaunchAt: String(NOW - 30 * DAY) };
    const env = memory({ ...earlier, lastLaunchVersion: '1.8.0' });
    const first = new ReviewPrompt(env);
    await first.init();
    await first.requestAfterSuccess('export');
    expect(env.asks).toBe(0);
    expect(env.data.lastLaunchVersion).toBe('1.9.0');

    const second = new ReviewPrompt(env);
    await second.init();
    await second.requestAfterSuccess('stems');
    await second.requestAfterSuccess('stems');
    expect(await second.askedThisSession()).toBe(true);
    expect(env.asks).toBe(1);
    expect(env.data).toMatchObject({ lastPromptedVersion: '1.9.0', lastPromptedAt: String(NOW) });
  });

  it('a prompt shown for 1.9.0 is not shown again for 1.9.0, even 100 days later', async () => {
    const env = memory({
      launchCount: '9',
      successCount: '9',
      firstLaunchAt: String(NOW - 200 * DAY),
      lastLaunchVersion: '1.9.0',
      lastPromptedVersion: '1.9.0',
      lastPromptedAt: String(NOW - 100 * DAY),
    });
    const p = new ReviewPrompt(env);
    await p.init();
    await p.requestAfterSuccess('send');
    expect(env.asks).toBe(0);
  });

  it('a wait that gives up, or a refused command, counts as not shown', async () => {
    const base = {
      launchCount: '9',
      successCount: '9',
      firstLaunchAt: '1',
      lastLaunchVersion: '1.9.0',
    };
    const busy = memory(base);
    busy.whenIdle = async () => false;
    const a = new ReviewPrompt(busy);
    await a.init();
    await a.requestAfterSuccess('send');
    expect(busy.asks).toBe(0);
    expect(await a.askedThisSession()).toBe(false);

    const refused = memory(base);
    refused.requestReview = () => Promise.reject('Command request_review not allowed by ACL');
    const b = new ReviewPrompt(refused);
    await b.init();
    await b.requestAfterSuccess('send');
    expect(await b.askedThisSession()).toBe(false);
    expect(refused.data.lastPromptedVersion).toBeUndefined();
  });

  it('tells listeners how many requests are queued', async () => {
    const env = memory({ lastLaunchVersion: '1.9.0' });
    const p = new ReviewPrompt(env);
    await p.init();
    const seen: number[] = [];
    p.onPendingChange((n) => seen.push(n));
    const a = p.requestAfterSuccess('send');
    const b = p.requestAfterSuccess('send');
    expect(p.pending).toBe(2);
    await Promise.all([a, b]);
    expect(seen).toEqual([1, 2, 1, 0]);
  });
});

describe('on the desktop', () => {
  it('counts nothing and asks nothing', async () => {
    const bridge = createFakeBridge();
    const folder = installFakeStore(bridge);
    setBridgeTransport(bridge);
    startReviewBookkeeping('linux');
    await reviewPrompt.requestAfterSuccess('send');
    expect(bridge.calls).toEqual([]);
    expect(folder.files.size).toBe(0);
  });
});

describe('review.dat', () => {
  it('keeps each counter as text under its prefixed key', async () => {
    const bridge = createFakeBridge();
    const folder = installFakeStore(bridge, {
      'review.dat': JSON.stringify({ 'vantorel-review.successCount': '4', other: 1 }),
    });
    setBridgeTransport(bridge);
    await reviewStorage.write({ launchCount: '2', lastLaunchVersion: '1.9.0' });
    expect(JSON.parse(folder.files.get('review.dat')!)).toEqual({
      'vantorel-review.successCount': '4',
      other: 1,
      'vantorel-review.launchCount': '2',
      'vantorel-review.lastLaunchVersion': '1.9.0',
    });
    expect(await reviewStorage.read()).toEqual({
      successCount: '4',
      launchCount: '2',
      lastLaunchVersion: '1.9.0',
    });
  });
});
