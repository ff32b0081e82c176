import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridgeTransport } from './bridge';
import { createFakeBridge, type FakeBridge } from '../../test-support/fakeBridge';
import { installFakeStore, type FakeStoreFolder } from '../../test-support/fakeNativeStore';
import { createPreferencesStore, errorNameForReport } from './preferences';
import { NOT_SAVED } from './preferencesStore';
import { setAnalyticsClient } from './analytics';
import { localStorageAccess } from './keyValueStorage';

let bridge: FakeBridge;
let folder: FakeStoreFolder;
const errors: string[] = [];

function nativeStore(files: Record<string, string> = {}) {
  bridge = createFakeBridge();
  folder = installFakeStore(bridge, files);
  setBridgeTransport(bridge);
  return createPreferencesStore({ flushOnHide: false, now: () => 1700000000000 });
}

const stored = (name = 'preferences.dat') => JSON.parse(folder.files.get(name) ?? 'null');

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  errors.length = 0;
  setAnalyticsClient({
    track: () => {},
    trackError: (name, _module, details) => errors.push(`${name}:${details?.message}`),
    canCapture: () => true,
    settings: async () => null,
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setBridgeTransport(null);
  setAnalyticsClient(null);
  window.localStorage.clear();
});

describe('preferences in the native store file', () => {
  it('starts a missing file empty and writes the schema version after the delay', async () => {
    const p = nativeStore();
    await p.init();
    expect(p.status).toBe('ready');
    expect(p.get('autoSamplerVelocity')).toBe(100);
    expect(folder.saves).toBe(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(stored()).toEqual({ __schemaVersion: 1 });
  });

  it('stores fields under their snake_case keys', async () => {
    const p = nativeStore();
    await p.init();
    p.set('backupReminderEnabled', false);
    await p.save();
    expect(stored()).toEqual({ __schemaVersion: 1, backup_reminder_enabled: false });
    expect(p.storedKey('backupReminderEnabled')).toBe('backup_reminder_enabled');
  });

  it('reads but never writes data of a newer schema, and a save says so', async () => {
    const text = JSON.stringify({ __schemaVersion: 2, auto_sampler_velocity: 64 });
    const p = nativeStore({ 'preferences.dat': text });
    await p.init();
    expect(p.status).toBe('readonly');
    expect(p.get('autoSamplerVelocity')).toBe(64);
    p.set('autoSamplerVelocity', 90);
    expect(p.get('autoSamplerVelocity')).toBe(90);
    await expect(p.save()).rejects.toThrow(NOT_SAVED);
    await vi.advanceTimersByTimeAsync(1000);
    expect(folder.files.get('preferences.dat')).toBe(text);
    expect(folder.saves).toBe(0);
  });

  it('batches ten changes within 250 ms into one write', async () => {
    const p = nativeStore({ 'preferences.dat': '{"__schemaVersion":1}' });
    await p.init();
    for (let i = 0; i < 10; i++) {
      p.set('autoSamplerVelocity', 100 + i);
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(folder.saves).toBe(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(folder.saves).toBe(1);
    expect(stored().auto_sampler_velocity).toBe(109);
  });

  it('lets a change made while loading win over the stored value', async () => {
    const p = nativeStore({
      'preferences.dat': JSON.stringify({ __schemaVersion: 1, auto_sampler_velocity: 10 }),
    });
    const loading = p.init();
    expect(p.status).toBe('loading');
    p.set('autoSamplerVelocity', 77);
    await loading;
    expect(p.get('autoSamplerVelocity')).toBe(77);
    await vi.advanceTimersByTimeAsync(250);
    expect(stored().auto_sampler_velocity).toBe(77);
  });

  it('sets a damaged file aside, verified, and starts empty', async () => {
    const p = nativeStore({ 'preferences.dat': '{"auto_sampler_velocity": 5,,' });
    await p.init();
    expect(p.status).toBe('recovered');
    expect(folder.files.get('preferences.dat.corrupt-1700000000000')).toBe(
      '{"auto_sampler_velocity": 5,,',
    );
    expect(p.get('autoSamplerVelocity')).toBe(100);
    expect(errors).toEqual(['preferences_load_failed:Error']);
    await vi.advanceTimersByTimeAsync(250);
    expect(stored()).toEqual({ __schemaVersion: 1 });
  });

  it('stays in memory when the damaged copy cannot be written', async () => {
    const p = nativeStore({ 'preferences.dat': 'garbage' });
    folder.failing.set('plugin:fs|write_file', 'Permission denied (os error 13)');
    await p.init();
    expect(p.status).toBe('memory');
    expect(errors).toEqual(['preferences_load_failed:Error', 'preferences_recover_failed:Error']);
    p.set('verboseLogging', true);
    await expect(p.save()).rejects.toThrow(NOT_SAVED);
    expect(folder.files.get('preferences.dat')).toBe('garbage');
  });

  it('does not take a missing-file error text for a missing file', async () => {
    const p = nativeStore();
    bridge.handle('plugin:store|reload', () => {
      throw 'No such file or directory (os error 2)';
    });
    await p.init();
    expect(p.status).toBe('memory');
  });

  it('keeps failed writes queued and rejects the save that saw the failure', async () => {
    const p = nativeStore({ 'preferences.dat': '{"__schemaVersion":1}' });
    await p.init();
    folder.failing.set('plugin:store|save', 'disk full');
    p.set('autoPreviewOnSelect', false);
    await expect(p.save()).rejects.toThrow(NOT_SAVED);
    folder.failing.clear();
    await p.save();
    expect(stored().auto_preview_on_select).toBe(false);
  });

  it.each([
    ['auto_sampler_midi_channel', '1', 'autoSamplerMidiChannel', 1],
    ['auto_sampler_midi_channel', 3, 'autoSamplerMidiChannel', 3],
    ['auto_sampler_velocity', Infinity, 'autoSamplerVelocity', 100],
    ['file_manager_tab_names', ['a'], 'fileManagerTabNames', {}],
    ['file_manager_tab_names', null, 'fileManagerTabNames', {}],
    ['file_manager_tab_names', { d: { t: 'x' } }, 'fileManagerTabNames', { d: { t: 'x' } }],
    ['auto_sampler_audio_input_device_id', 5, 'autoSamplerAudioInputDeviceId', null],
    ['auto_sampler_audio_input_device_id', 'mic', 'autoSamplerAudioInputDeviceId', 'mic'],
    ['auto_sampler_midi_output_device_id', null, 'autoSamplerMidiOutputDeviceId', null],
    ['verbose_logging', 'yes', 'verboseLogging', false],
  ] as const)('stored %s = %j reads as %j', async (key, value, field, expected) => {
    const p = nativeStore({
      'preferences.dat': JSON.stringify({ __schemaVersion: 1, [key]: value }),
    });
    await p.init();
    expect(p.get(field)).toEqual(expected);
  });

  it('keeps unknown keys as raw entries and tells subscribers of changes', async () => {
    const p = nativeStore({
      'preferences.dat': JSON.stringify({ __schemaVersion: 1, 'tour_seen:x': true }),
    });
    await p.init();
    expect(p.getRaw('tour_seen:x')).toBe(true);
    const seen: unknown[] = [];
    p.subscribe('autoSamplerVelocity', (v, old) => seen.push([v, old]));
    p.set('autoSamplerVelocity', 5);
    p.set('autoSamplerVelocity', 5);
    p.reset('autoSamplerVelocity');
    expect(seen).toEqual([
      [5, 100],
      [100, 5],
    ]);
    expect(p.has('autoSamplerVelocity')).toBe(false);
    await expect(p.readPersisted('tour_seen:x')).resolves.toBe(true);
  });
});

describe('preferences in local storage', () => {
  function localStore() {
    return createPreferencesStore({
      flushOnHide: false,
      access: localStorageAccess('kestrin_preferences'),
      now: () => 42,
    });
  }

  it('stores fields under their own names', async () => {
    const p = localStore();
    await p.init();
    p.set('betaTesterMode', true);
    await p.save();
    expect(JSON.parse(window.localStorage.getItem('kestrin_preferences')!)).toEqual({
      __schemaVersion: 1,
      betaTesterMode: true,
    });
  });

  it('numbers two set-aside copies made in the same millisecond', async () => {
    window.localStorage.setItem('kestrin_preferences', 'not json');
    await localStore().init();
    window.localStorage.setItem('kestrin_preferences', '[1]');
    const p = localStore();
    await p.init();
    expect(p.status).toBe('recovered');
    expect(window.localStorage.getItem('kestrin_preferences.corrupt-42')).toBe('not json');
    expect(window.localStorage.getItem('kestrin_preferences.corrupt-42-1')).toBe('[1]');
  });

  it('lives in memory when local storage cannot be reached', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const p = localStore();
    await p.init();
    expect(p.status).toBe('memory');
    p.set('verboseLogging', true);
    expect(p.get('verboseLogging')).toBe(true);
    await expect(p.save()).rejects.toThrow(NOT_SAVED);
  });
});

it.each([
  [new TypeError('x'), 'TypeError'],
  [Object.assign(new Error('x'), { name: 'Type Error' }), 'Error'],
  [Object.assign(new Error('x'), { name: 'Error2' }), 'Error'],
  ['text', 'Error'],
])('reports error name of %s as %s', (e, name) => {
  expect(errorNameForReport(e)).toBe(name);
});

it('a partial Auto-Sampler setter writes only the members given', async () => {
  const { resetPreferencesForTests, setAutoSamplerDeviceSettings, getAutoSamplerDeviceSettings } =
    await import('./preferences');
  const p = createPreferencesStore({
    flushOnHide: false,
    access: localStorageAccess('kestrin_preferences'),
  });
  resetPreferencesForTests(p);
  await setAutoSamplerDeviceSettings({ velocity: 90, midiChannel: undefined });
  expect(JSON.parse(window.localStorage.getItem('kestrin_preferences')!)).toEqual({
    __schemaVersion: 1,
    autoSamplerVelocity: 90,
  });
  expect(await getAutoSamplerDeviceSettings()).toEqual({
    audioInputDeviceId: null,
    midiOutputDeviceId: null,
    midiChannel: 1,
    velocity: 90,
  });
  resetPreferencesForTests(null);
});
