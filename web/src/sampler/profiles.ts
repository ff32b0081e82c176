// The device profiles and library kinds the interface registers with the library, and the
// device sightings it records there.
import { LAST_USER_SLOT, MODEL_IDS, capabilitiesOf, modelFromName, type ModelId } from './models';

export const VENDOR_ID = 'teenage-engineering';
export const FAMILY_ID = 'ep';

export interface NamingRule {
  pattern: string;
  describe: string;
  caseInsensitive: boolean;
  nfc: boolean;
}

// Any non-empty name without "/", "\" and control characters (C0, DEL and C1).
const NAME_PATTERN = '^[^/\\\\\\u0000-\\u001F\\u007F-\\u009F]+$';

export const DEVICE_NAME_RULE: NamingRule = Object.freeze({
  pattern: NAME_PATTERN,
  describe: 'Any name the device reports, except slashes and control characters.',
  caseInsensitive: false,
  nfc: true,
});

export const ANY_NAME_RULE: NamingRule = Object.freeze({
  pattern: NAME_PATTERN,
  describe: 'Any characters except slashes and control characters.',
  caseInsensitive: false,
  nfc: true,
});

export interface FormatSpec {
  id: string;
  label: string;
  extensions: string[];
  container: 'file';
}

export const FORMATS: readonly FormatSpec[] = [
  { id: 'ep:pcm', label: 'EP sample', extensions: ['.pcm'], container: 'file' },
  { id: 'wav', label: 'WAV audio', extensions: ['.wav'], container: 'file' },
  { id: 'ep:project-tar', label: 'EP project', extensions: ['.tar'], container: 'file' },
  { id: 'ep-project', label: 'EP project pack', extensions: ['.ppak'], container: 'file' },
];

export interface KindSpec {
  id: string;
  label: string;
  category: 'sample' | 'project';
  formats: string[];
  naming: NamingRule;
  relocation: 'keep-both' | 'none';
  relocationReason?: string;
  memberRoles: string[];
  defaultCompleteness?: 'unknown';
}

export const KINDS: readonly KindSpec[] = [
  {
    id: 'ep:sample',
    label: 'Sample',
    category: 'sample',
    formats: ['ep:pcm', 'wav'],
    naming: DEVICE_NAME_RULE,
    relocation: 'keep-both',
    memberRoles: ['audio'],
  },
  {
    id: 'ep:project',
    label: 'Project',
    category: 'project',
    formats: ['ep:project-tar'],
    naming: ANY_NAME_RULE,
    relocation: 'none',
    relocationReason: 'A Library project goes back to the Library, not to a device slot.',
    memberRoles: ['record', 'project', 'audio'],
  },
  {
    id: 'ep:device-project',
    label: 'Project',
    category: 'project',
    formats: ['ep-project'],
    naming: ANY_NAME_RULE,
    relocation: 'none',
    relocationReason: 'A project pack goes back to its own slot.',
    memberRoles: ['project', 'sample', 'metadata'],
    defaultCompleteness: 'unknown',
  },
];

/** The kinds as sent with `register_kinds`, in registration order. */
export function kindsForRegistration(): {
  id: string;
  label: string;
  relocation: string;
  caseInsensitiveNames: boolean;
}[] {
  return KINDS.map((k) => ({
    id: k.id,
    label: k.label,
    relocation: k.relocation,
    caseInsensitiveNames: false,
  }));
}

export interface DeviceRoot {
  path: string;
  label: string;
  kinds: string[];
  writable: boolean;
  confidence: 'verified';
  naming?: NamingRule;
  verify?: 'existence-and-size';
  reprocessesUploads?: boolean;
  notes: string;
}

export interface DeviceProfile {
  vendorId: string;
  familyId: string;
  modelId: ModelId;
  label: string;
  profileVersion: 1;
  transport: 'midi';
  identity: 'stable';
  supportsRename: boolean;
  atomicWrites: boolean;
  formats: readonly FormatSpec[];
  kinds: readonly KindSpec[];
  roots: DeviceRoot[];
  pitfalls: string[];
  writesEnabledByDefault: boolean;
}

const PROFILE_LABELS: Record<ModelId, string> = {
  'EP-133': 'EP-133 K.O. II',
  'EP-1320': 'EP-1320 Medieval',
  'EP-40': 'EP-40 Riddim',
};

function soundsNote(model: ModelId): string {
  const caps = capabilitiesOf(model);
  const modelNote = caps.romLockedFactory
    ? `Slots 1 to ${caps.userSampleSlotStart - 1} are the factory ROM and are never written.`
    : 'Factory sounds can be overwritten.';
  return `Slots 1 to ${LAST_USER_SLOT}. ${modelNote}`;
}

export function deviceProfile(model: ModelId): DeviceProfile {
  return {
    vendorId: VENDOR_ID,
    familyId: FAMILY_ID,
    modelId: model,
    label: PROFILE_LABELS[model],
    profileVersion: 1,
    transport: 'midi',
    identity: 'stable',
    supportsRename: true,
    atomicWrites: false,
    formats: FORMATS,
    kinds: KINDS,
    roots: [
      {
        path: '/sounds',
        label: 'Sounds',
        kinds: ['ep:sample'],
        writable: true,
        confidence: 'verified',
        naming: DEVICE_NAME_RULE,
        verify: 'existence-and-size',
        reprocessesUploads: true,
        notes: soundsNote(model),
      },
      {
        path: '/projects',
        label: 'Projects',
        kinds: ['ep:device-project'],
        writable: true,
        confidence: 'verified',
        notes: 'Slots 1 to 9.',
      },
    ],
    pitfalls: [
      'Sending a sample to a slot replaces what is there. The old sample goes to the Recycle Bin first.',
    ],
    writesEnabledByDefault: true,
  };
}

/** The three profiles in registration order. */
export function deviceProfiles(): DeviceProfile[] {
  return MODEL_IDS.map(deviceProfile);
}

// Device sightings.

export interface DeviceSightingRequest {
  familyId: string;
  modelId: string;
  name: string;
  serial: string;
}

/** What a sighting needs of the library client. */
export interface SightingLibrary {
  deviceSighted(request: DeviceSightingRequest): Promise<{ id: string }>;
}

const modelsBySerial = new Map<string, ModelId>();
const sightings = new Map<string, Promise<string>>();

/** Remembers which model a serial belongs to, from a connected device's product. */
export function rememberModelForSerial(serial: string, product: string | null | undefined): void {
  const model = modelFromName(product);
  if (serial && model) modelsBySerial.set(serial, model);
}

/** The library's device-instance id for a serial; one call per serial and model, shared. */
export function sightDevice(library: SightingLibrary, serial: string): Promise<string> {
  const model = modelsBySerial.get(serial) ?? 'EP';
  const key = `${model}\u0000${serial}`;
  let sighting = sightings.get(key);
  if (!sighting) {
    sighting = library
      .deviceSighted({ familyId: FAMILY_ID, modelId: model, name: model, serial })
      .then((r) => r.id);
    sightings.set(key, sighting);
    // A failed call is forgotten so the next caller tries again.
    sighting.catch(() => {
      if (sightings.get(key) === sighting) sightings.delete(key);
    });
  }
  return sighting;
}

/** Tests start from an empty page. */
export function resetSightingsForTests(): void {
  modelsBySerial.clear();
  sightings.clear();
}
