// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEVICE_PREFS_KEY, DevicePreferences, type KeyValue } from './devicePreferences';

function store(initial: Record<string, string> = {}): KeyValue & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

describe('device preferences', () => {
  it('keeps a trimmed nickname per serial, "unknown" for none, and drops an empty one', () => {
    const s = store();
    const prefs = new DevicePreferences(s);
    prefs.setNickname(' K1 ', '  Studio  ');
    prefs.setNickname(null, 'Spare');
    expect(JSON.parse(s.data.get(DEVICE_PREFS_KEY)!)).toEqual({
      K1: { nickname: 'Studio' },
      unknown: { nickname: 'Spare' },
    });
    expect(prefs.nickname('K1')).toBe('Studio');
    prefs.setNickname('K1', '   ');
    expect(prefs.nickname('K1')).toBeNull();
    expect(JSON.parse(s.data.get(DEVICE_PREFS_KEY)!)).toEqual({ unknown: { nickname: 'Spare' } });
  });

  it('ignores stored values it cannot read', () => {
    const prefs = new DevicePreferences(
      store({
        kestrin_preferred_device_v1: '{not json',
        kestrin_device_ports_v1: '{"K1": {"id": 5}}',
        kestrin_device_prefs_v1: '[]',
      }),
    );
    expect(prefs.preferredSerial()).toBeNull();
    expect(prefs.portOf('K1')).toBeNull();
    expect(prefs.nickname('K1')).toBeNull();
  });
});
