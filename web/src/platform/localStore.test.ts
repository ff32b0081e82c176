import { afterEach, describe, expect, it, vi } from 'vitest';
import { localKeys, readLocal, removeLocal, writeLocal } from './localStore';
import { valueStore } from './valueStore';

describe('local storage that cannot throw', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    window.localStorage.clear();
  });

  it('reads, writes, lists and removes what storage holds', () => {
    expect(writeLocal('a', '1')).toBeUndefined();
    expect(readLocal('a')).toBe('1');
    expect(localKeys()).toEqual(['a']);
    removeLocal('a');
    expect(readLocal('a')).toBeNull();
  });

  it('turns a refusing storage into values instead of exceptions', () => {
    const refuse = () => {
      throw new DOMException('quota', 'QuotaExceededError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(refuse);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(refuse);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(refuse);
    vi.spyOn(Storage.prototype, 'key').mockImplementation(refuse);
    expect(readLocal('a')).toBeNull();
    expect(writeLocal('a', '1')).toBeInstanceOf(Error);
    expect(() => removeLocal('a')).not.toThrow();
    expect(localKeys()).toEqual([]);
  });
});

describe('a value store', () => {
  it('tells its listeners of changes only, and stops telling those that left', () => {
    const s = valueStore<readonly string[]>([]);
    const seen: (readonly string[])[] = [];
    const off = s.subscribe(() => seen.push(s.get()));
    const one = ['x'];
    s.set(one);
    s.set(one);
    off();
    s.set([]);
    expect(seen).toEqual([['x']]);
    expect(s.get()).toEqual([]);
  });
});
