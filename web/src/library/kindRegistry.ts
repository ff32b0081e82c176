// The kinds, formats and device profiles the interface registers, checked before they are
// accepted, and their native form for `register_kinds`.
import { isKindId } from './constants';
import { LibraryError } from './errors';
import type { NamingRule } from './names';
import type { KindRegistration, Relocation } from './types';

export interface FormatSpec {
  id: string;
  label: string;
  extensions: readonly string[];
  container: string;
}

export interface KindSpec {
  id: string;
  label: string;
  category: string;
  formats: readonly string[];
  naming: NamingRule;
  relocation?: Relocation;
  relocationReason?: string;
  memberRoles: readonly string[];
  sendOrder?: readonly string[];
  maxNameBytes?: number;
  appItemsToLibrary?: boolean;
  defaultCompleteness?: string;
}

export interface DeviceRootSpec {
  path: string;
  kinds: readonly string[];
  writable: boolean;
  confidence: string;
  verify?: string;
  reprocessesUploads?: boolean;
}

export interface DeviceProfileSpec {
  familyId: string;
  modelId: string;
  formats: readonly FormatSpec[];
  kinds: readonly KindSpec[];
  roots: readonly DeviceRootSpec[];
  references?: readonly { label: string; targetKinds: readonly string[] }[];
}

export const WAV_FORMAT: FormatSpec = Object.freeze({
  id: 'wav',
  label: 'WAV audio',
  extensions: Object.freeze(['.wav']),
  container: 'file',
});

function invalid(detail: string): LibraryError {
  return new LibraryError('invalid', `invalid request: ${detail}`);
}

function kindProblems(kind: KindSpec, formats: Map<string, FormatSpec>): string[] {
  const id = kind.id;
  const out: string[] = [];
  if (!isKindId(id)) out.push(`kind id "${id}" isn't <namespace>:<name>`);
  if (kind.formats.length === 0) out.push(`${id} has no formats`);
  for (const f of kind.formats) if (!formats.has(f)) out.push(`${id} names unknown format ${f}`);
  const relocation = kind.relocation ?? 'keep-both';
  if (relocation !== 'keep-both' && !kind.relocationReason)
    out.push(`${id} is relocation ${relocation} without a relocationReason`);
  if (kind.memberRoles.length === 0) out.push(`${id} has no member roles`);
  const carriesSamples = kind.memberRoles.includes('sample');
  if (kind.category === 'synth-preset' && carriesSamples)
    out.push(`${id} is a synth preset but can carry samples; register it as a sample instrument`);
  if (kind.category === 'sample-instrument' && !carriesSamples)
    out.push(`${id} is a sample instrument but can't carry samples`);
  for (const role of kind.sendOrder ?? [])
    if (!kind.memberRoles.includes(role)) out.push(`${id} sendOrder names unknown role ${role}`);
  if (kind.maxNameBytes !== undefined && !(kind.maxNameBytes >= 1))
    out.push(`${id} maxNameBytes must be at least 1`);
  return out;
}

function profileProblems(profile: DeviceProfileSpec, kinds: Map<string, KindSpec>): string[] {
  const device = `${profile.familyId}/${profile.modelId}`;
  const out: string[] = [];
  for (const root of profile.roots) {
    const at = `${device} root ${root.path}`;
    if (!root.path.startsWith('/')) out.push(`${at} isn't absolute on the device`);
    for (const k of root.kinds) if (!kinds.has(k)) out.push(`${at} names unknown kind ${k}`);
    if (root.writable && (root.confidence === 'community' || root.confidence === 'unconfirmed'))
      out.push(`${at} is writable on ${root.confidence} evidence`);
    if (root.reprocessesUploads && root.verify === 'hash')
      out.push(`${at} re-encodes uploads, so it can't verify by hash`);
  }
  for (const ref of profile.references ?? [])
    for (const k of ref.targetKinds)
      if (!kinds.has(k)) out.push(`${device} reference "${ref.label}" names unknown kind ${k}`);
  return out;
}

function addFormat(table: Map<string, FormatSpec>, format: FormatSpec): void {
  const known = table.get(format.id);
  if (known === format) return;
  if (known) throw invalid(`format ${format.id} is already registered`);
  table.set(format.id, format);
}

function addKind(
  table: Map<string, KindSpec>,
  formats: Map<string, FormatSpec>,
  kind: KindSpec,
): void {
  const known = table.get(kind.id);
  if (known === kind) return;
  if (known) throw invalid(`kind ${kind.id} is already registered`);
  const problems = kindProblems(kind, formats);
  if (problems.length > 0) throw invalid(problems.join('; '));
  table.set(kind.id, kind);
}

export interface KindRegistry {
  registerFormat(format: FormatSpec): void;
  registerKind(kind: KindSpec): void;
  registerDevice(profile: DeviceProfileSpec): void;
  kind(id: string): KindSpec | undefined;
  requireKind(id: string): KindSpec;
  format(id: string): FormatSpec | undefined;
  device(familyId: string, modelId: string): DeviceProfileSpec | undefined;
  kinds(): KindSpec[];
  devices(): DeviceProfileSpec[];
  nativeKinds(): KindRegistration[];
}

export function createKindRegistry(): KindRegistry {
  const formats = new Map<string, FormatSpec>();
  const kinds = new Map<string, KindSpec>();
  const devices = new Map<string, DeviceProfileSpec>();
  return {
    registerFormat: (f) => addFormat(formats, f),
    registerKind: (k) => addKind(kinds, formats, k),
    registerDevice(profile) {
      const key = `${profile.familyId}/${profile.modelId}`;
      if (devices.has(key)) throw invalid(`device ${key} is already registered`);
      // A refused profile must change nothing: register into copies, commit at the end.
      const f = new Map(formats);
      const k = new Map(kinds);
      for (const format of profile.formats) addFormat(f, format);
      for (const kind of profile.kinds) addKind(k, f, kind);
      const problems = profileProblems(profile, k);
      if (problems.length > 0) throw invalid(problems.join('; '));
      for (const [id, v] of f) formats.set(id, v);
      for (const [id, v] of k) kinds.set(id, v);
      devices.set(key, profile);
    },
    kind: (id) => kinds.get(id),
    requireKind(id) {
      const k = kinds.get(id);
      if (!k) throw new LibraryError('unknown-kind', `unknown kind: ${id}`);
      return k;
    },
    format: (id) => formats.get(id),
    device: (familyId, modelId) => devices.get(`${familyId}/${modelId}`),
    kinds: () => [...kinds.values()],
    devices: () => [...devices.values()],
    nativeKinds: () =>
      [...kinds.values()].map((k) => {
        const maxNameBytes =
          k.maxNameBytes ?? (k.naming.lengthUnit === 'utf8-bytes' ? k.naming.maxLength : undefined);
        return {
          id: k.id,
          label: k.label,
          relocation: k.relocation ?? 'keep-both',
          caseInsensitiveNames: k.naming.caseInsensitive,
          ...(maxNameBytes !== undefined ? { maxNameBytes } : {}),
          ...(k.appItemsToLibrary ? { appItemsToLibrary: true } : {}),
        };
      }),
  };
}
