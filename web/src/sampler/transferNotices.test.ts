// @vitest-environment node
// The batched transfer notices and their wording.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EP1320_RATE_NOTICE_KEY,
  NOTICE_BATCH_MS,
  conversionNotice,
  conversionNotices,
  flushTransferNotices,
  kilohertzText,
  setTransferNoticeSink,
  settingsNotices,
  showEp1320RateNotice,
  type ConversionRecord,
  type Notice,
} from './transferNotices';

const record = (name: string, toRate = 46_875, product = 'EP-133'): ConversionRecord => ({
  name,
  product,
  fromRate: 44_100,
  toRate,
});

let shown: Notice[];

beforeEach(() => {
  vi.useFakeTimers();
  shown = [];
  setTransferNoticeSink((n) => shown.push(n));
});

afterEach(() => {
  flushTransferNotices();
  setTransferNoticeSink(null);
  vi.useRealTimers();
});

describe('batching', () => {
  it('shows one notice 1,500 ms after the last of the reports that kept arriving', () => {
    conversionNotices.add(record('Kick'));
    vi.advanceTimersByTime(NOTICE_BATCH_MS - 1);
    conversionNotices.add(record('Snare'));
    vi.advanceTimersByTime(NOTICE_BATCH_MS - 1);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([
      {
        id: 'sampler-rate-conversion',
        title: 'Converted for the K.O. II',
        message: 'Kick and Snare were converted to 46.875 kHz so they play at the right pitch.',
        color: 'blue',
        autoClose: 8_000,
      },
    ]);
  });

  it('shows what is pending when the owner ends, and nothing twice', () => {
    settingsNotices.add({ name: 'Pad', product: 'EP-40', changes: [] });
    conversionNotices.add(record('Kick', 46_875, 'EP-1320'));
    flushTransferNotices();
    vi.advanceTimersByTime(NOTICE_BATCH_MS);
    // A settings list without changes says nothing.
    expect(shown.map((n) => n.title)).toEqual(['Converted for the Medieval']);
  });

  it('never lets a failing sink reach the transfer', () => {
    setTransferNoticeSink(() => {
      throw new Error('no toasts');
    });
    conversionNotices.add(record('Kick'));
    expect(() => vi.advanceTimersByTime(NOTICE_BATCH_MS)).not.toThrow();
  });
});

describe('the conversion notice', () => {
  it.each([
    [[record('Kick')], 'Kick was converted to 46.875 kHz so it plays at the right pitch.'],
    [
      [record(' '), record('Hat', 48_000)],
      'A sample and Hat were converted to the rate it plays at so they play at the right pitch.',
    ],
    [
      [record('A'), record('B'), record('C'), record('D')],
      'A, B and 2 more were converted to 46.875 kHz so they play at the right pitch.',
    ],
  ])('for %j says %j', (records, message) => {
    expect(conversionNotice(records)?.message).toBe(message);
  });

  it.each([
    [46_875, '46.875 kHz'],
    [44_100, '44.1 kHz'],
    [48_000, '48 kHz'],
    [22_050.4, '22.05 kHz'],
  ])('writes %d Hz as %j', (rate, text) => {
    expect(kilohertzText(rate)).toBe(text);
  });
});

describe('the EP-1320 rate notice', () => {
  it('comes once per install, and again when the mark cannot be stored', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    const show = vi.fn<(n: Notice) => void>();
    expect(showEp1320RateNotice('EP-133', show, storage)).toBe(false);
    expect(showEp1320RateNotice('EP-1320', show, storage)).toBe(true);
    expect(show.mock.calls[0][0]).toMatchObject({
      title: 'EP-1320 Sample Pitch',
      color: 'blue',
      autoClose: false,
    });
    expect(showEp1320RateNotice('EP-1320', show, storage)).toBe(true);
    show.mock.calls[0][0].onClose!();
    expect(store.get(EP1320_RATE_NOTICE_KEY)).toBe('true');
    expect(showEp1320RateNotice('EP-1320', show, storage)).toBe(false);

    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(showEp1320RateNotice('EP-1320', show, broken)).toBe(true);
    expect(() => show.mock.calls.at(-1)![0].onClose!()).not.toThrow();
  });
});
