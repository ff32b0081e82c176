// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  capabilitiesOf,
  deviceLabel,
  isRomLockedSlot,
  modelDisplayName,
  modelFromName,
  modelFromNameOrTags,
  soundRangesFor,
  STANDARD_SOUND_RANGES,
  userSlotRange,
  WIDE_SOUND_RANGES,
  autoSyncsProjects,
} from './models';
import {
  isSamplerPortName,
  matchOutputPort,
  normalisePortName,
  unsupportedDeviceLabel,
} from './ports';
import {
  deviceProfiles,
  kindsForRegistration,
  rememberModelForSerial,
  resetSightingsForTests,
  sightDevice,
} from './profiles';

describe('modelFromName', () => {
  it.each([
    ['TE032AS005', 'EP-1320'],
    ['te032as005', 'EP-1320'],
    ['TE032AS001', 'EP-133'],
    ['TE032AS006', 'EP-40'],
    ['EP-133 K.O. II', 'EP-133'],
    ['K.O. II', 'EP-133'],
    ['ko-ii', 'EP-133'],
    ['EP-1320 Medieval', 'EP-1320'],
    ['medieval', 'EP-1320'],
    ['EP-40', 'EP-40'],
    ['Riddim', 'EP-40'],
    ['EP-136 K.O. Sidekick', null],
    ['EP-2350', null],
    ['  ', null],
    ['', null],
    ['Launchpad', null],
  ])('%s → %s', (name, model) => {
    expect(modelFromName(name)).toBe(model);
  });

  it('falls back to an exact model token among the tags', () => {
    expect(modelFromNameOrTags('my kit', ['drums', ' ep40 '])).toBe('EP-40');
    expect(modelFromNameOrTags('my kit', ['EP-1320'])).toBe('EP-1320');
    expect(modelFromNameOrTags('my kit', ['ep-40 kit', 'ep-999'])).toBeNull();
  });
});

describe('isRomLockedSlot', () => {
  it.each([
    ['EP-1320', 1, true],
    ['EP-1320', 220, true],
    ['EP-1320', 0, false],
    ['EP-1320', 221, false],
    ['EP-1320 Medieval', 100, true],
    ['EP-133', 1, false],
    ['EP-133', 220, false],
    ['EP-40', 1, false],
    ['EP-40', 898, false],
    ['Launchpad', 5, false],
  ] as const)('%s slot %d → %s', (model, slot, locked) => {
    expect(isRomLockedSlot(model, slot)).toBe(locked);
  });
});

describe('model data', () => {
  it('uses wide ranges for the EP-1320, standard ones for the others and for unknown names', () => {
    expect(soundRangesFor('EP-1320 Medieval')).toEqual(WIDE_SOUND_RANGES);
    expect(soundRangesFor('EP-133')).toEqual(STANDARD_SOUND_RANGES);
    expect(soundRangesFor('Launchpad')).toEqual(STANDARD_SOUND_RANGES);
  });

  it('starts user slots where each model says, 900 without a model', () => {
    expect(userSlotRange('EP-1320')).toEqual({ first: 221, last: 999 });
    expect(userSlotRange(null)).toEqual({ first: 900, last: 999 });
    expect(capabilitiesOf('EP-40').supportedUploadPlaymodes).toEqual([
      'oneshot',
      'key',
      'loop',
      'legato',
    ]);
    expect(autoSyncsProjects('EP-1320')).toBe(false);
    expect(autoSyncsProjects('something else')).toBe(true);
  });

  it('displays names', () => {
    expect(modelDisplayName('EP-2350')).toBe('FX-MIC');
    expect(modelDisplayName(undefined)).toBe('EP Device');
    expect(deviceLabel('EP-40')).toBe('EP-40 Riddim');
    expect(deviceLabel('EP-40 Riddim')).toBe('EP-40 Riddim');
    expect(deviceLabel('Launchpad')).toBe('Launchpad');
  });
});

describe('port names', () => {
  it.each([
    ['EP-133', true],
    ['K.O. II MIDI 1', true],
    ['EP-40', true],
    ['EP 99', true],
    ['ep-2024 port', true],
    ['EP99X', false],
    ['Step 12', false],
    ['Riddim', false],
    ['EP-136 K.O. Sidekick', false],
    ['', false],
  ])('%s is a sampler port: %s', (name, sampler) => {
    expect(isSamplerPortName(name)).toBe(sampler);
  });

  it('normalises in/out suffixes so the two ports of one device pair', () => {
    expect(normalisePortName('EP-133 MIDI In')).toBe('ep-133');
    expect(normalisePortName('  EP-133   midi   OUTPUT ')).toBe('ep-133');
    expect(normalisePortName('K.O. II')).toBe('k.o. ii');
    expect(normalisePortName(' in ')).toBe('in');
    expect(normalisePortName('   ')).toBeNull();
  });

  it('prefers the output of the input maker when two outputs share a name', () => {
    const outputs = [
      { id: 'a', name: 'EP-40 Out', manufacturer: 'other' },
      { id: 'b', name: 'EP-40 Out', manufacturer: 'teenage engineering' },
    ];
    expect(
      matchOutputPort({ name: 'EP-40 In', manufacturer: 'teenage engineering' }, outputs)?.id,
    ).toBe('b');
    expect(matchOutputPort({ name: 'EP-40 In', manufacturer: null }, outputs)?.id).toBe('a');
    expect(matchOutputPort({ name: 'EP-133 In' }, outputs)).toBeNull();
  });

  it('labels a Sidekick as EP-136', () => {
    expect(unsupportedDeviceLabel('EP-136 K.O. Sidekick MIDI')).toBe('EP-136');
    expect(unsupportedDeviceLabel('Other')).toBe('Other');
  });
});

describe('library profiles and kinds', () => {
  it('registers the three profiles in order with their roots', () => {
    const profiles = deviceProfiles();
    expect(profiles.map((p) => p.label)).toEqual([
      'EP-133 K.O. II',
      'EP-1320 Medieval',
      'EP-40 Riddim',
    ]);
    expect(profiles.map((p) => p.roots[0].notes)).toEqual([
      'Slots 1 to 999. Factory sounds can be overwritten.',
      'Slots 1 to 999. Slots 1 to 220 are the factory ROM and are never written.',
      'Slots 1 to 999. Factory sounds can be overwritten.',
    ]);
    expect(profiles[0].roots[1]).toMatchObject({ path: '/projects', notes: 'Slots 1 to 9.' });
    expect(kindsForRegistration()).toEqual([
      { id: 'ep:sample', label: 'Sample', relocation: 'keep-both', caseInsensitiveNames: false },
      { id: 'ep:project', label: 'Project', relocation: 'none', caseInsensitiveNames: false },
      {
        id: 'ep:device-project',
        label: 'Project',
        relocation: 'none',
        caseInsensitiveNames: false,
      },
    ]);
  });

  it('accepts names without slashes and control characters', () => {
    const rule = new RegExp(deviceProfiles()[0].roots[0].naming!.pattern);
    expect(rule.test('Kick 01 é')).toBe(true);
    for (const bad of ['a/b', 'a\\b', 'a\u0007', 'a\u0085', '']) expect(rule.test(bad)).toBe(false);
  });
});

describe('device sightings', () => {
  afterEach(() => resetSightingsForTests());

  it('sights an unknown serial as "EP", then once more under the model once it is known', async () => {
    const deviceSighted = vi.fn(async (r: { modelId: string }) => ({ id: `dev-${r.modelId}` }));
    const library = { deviceSighted };
    expect(await Promise.all([sightDevice(library, 'S1'), sightDevice(library, 'S1')])).toEqual([
      'dev-EP',
      'dev-EP',
    ]);
    rememberModelForSerial('S1', 'EP-40');
    expect(await sightDevice(library, 'S1')).toBe('dev-EP-40');
    expect(deviceSighted.mock.calls.map((c) => c[0])).toEqual([
      { familyId: 'ep', modelId: 'EP', name: 'EP', serial: 'S1' },
      { familyId: 'ep', modelId: 'EP-40', name: 'EP-40', serial: 'S1' },
    ]);
  });

  it('forgets a failed sighting so the next caller tries again', async () => {
    const deviceSighted = vi
      .fn()
      .mockRejectedValueOnce(new Error('library closed'))
      .mockResolvedValueOnce({ id: 'dev-1' });
    await expect(sightDevice({ deviceSighted }, 'S2')).rejects.toThrow('library closed');
    expect(await sightDevice({ deviceSighted }, 'S2')).toBe('dev-1');
  });
});
