// The library commands' request forms and fixed vocabularies, read as the native plugin reads them.
import type { Completeness, OpKind, OpState, RestoreTarget } from '../../../src/library/types';
import {
  any,
  bool,
  FormError,
  list,
  maybe,
  need,
  obj,
  oneOf,
  str,
  u32,
  u64,
  withDefault,
  type Reader,
} from './args';
import { type KindRule } from './text';

export const PREFIX = 'plugin:vantorel-library|';
export const COMPLETENESS = ['complete', 'partial', 'unknown'] as const;
export const ON_NAME_CLASH = ['kind-rule', 'refuse'] as const;
export const OP_KINDS: readonly OpKind[] = [
  'import',
  'capture',
  'delete-to-bin',
  'restore-from-bin',
  'bin-delete',
  'bin-app-item',
  'legacy-import',
  'app-restore',
  'device-pull',
  'device-send',
  'device-delete',
  'device-rename',
  'device-restore',
];
export const OP_STATES: readonly OpState[] = [
  'planned',
  'recovery-verified',
  'writing',
  'verifying',
  'committed',
  'interrupted',
  'recovery-required',
];
export const NAME_MAX = 255;

export type Source = { file: string } | { staged: string } | { move: string };
export interface Input {
  path: string;
  role: string;
  source: Source;
}

export const source: Reader<Source> = (v) => {
  if (typeof v === 'object' && v !== null && !Array.isArray(v)) {
    const o = v as Record<string, unknown>;
    if (typeof o.file === 'string') return { file: o.file };
    if (typeof o.staged === 'string') return { staged: o.staged };
    if (typeof o.move === 'string') return { move: o.move };
  }
  throw new FormError('data did not match any variant of untagged enum MemberSource');
};

export const memberInput: Reader<Input> = (v) => {
  const o = obj(v, 'struct MemberInput');
  return {
    source: need(o, 'source', source),
    path: need(o, 'path', str),
    role: need(o, 'role', str),
  };
};

export const restoreTarget: Reader<RestoreTarget> = (v) => {
  const o = obj(v, 'struct RestoreTarget');
  const locator = maybe(o, 'locator', str);
  const slot = maybe(o, 'slot', str);
  return { ...(locator !== undefined ? { locator } : {}), ...(slot !== undefined ? { slot } : {}) };
};

export const appOrigin: Reader<{ appStore: string; recordId: string }> = (v) => {
  const o = obj(v, 'struct AppOrigin');
  return { appStore: need(o, 'appStore', str), recordId: need(o, 'recordId', str) };
};

export const kindRegistration: Reader<KindRule> = (v) => {
  const o = obj(v, 'struct KindRegistration');
  const maxNameBytes = maybe(o, 'maxNameBytes', u32);
  return {
    id: need(o, 'id', str),
    label: need(o, 'label', str),
    relocation: withDefault(
      o,
      'relocation',
      oneOf(['keep-both', 'none', 'in-place-shorter'] as const),
      'keep-both',
    ),
    ...(maxNameBytes !== undefined ? { maxNameBytes } : {}),
    caseInsensitiveNames: withDefault(o, 'caseInsensitiveNames', bool, true),
    appItemsToLibrary: withDefault(o, 'appItemsToLibrary', bool, false),
  };
};

export interface LegacyForm {
  legacyKey: string;
  kind: string;
  name: string;
  deletedAt: number;
  members: Input[];
  type: 'device-capture' | 'app-item';
  deviceInstanceId?: string;
  restoreTarget?: RestoreTarget;
  origin?: { appStore: string; recordId: string };
  pinned: boolean;
  completeness: Completeness;
  metadata: unknown;
  expiresAt?: number;
}

export const legacyEntry: Reader<LegacyForm> = (v) => {
  const o = obj(v, 'struct LegacyEntry');
  const type = need(o, 'type', oneOf(['device-capture', 'app-item'] as const));
  const form: LegacyForm = {
    legacyKey: need(o, 'legacyKey', str),
    kind: need(o, 'kind', str),
    name: need(o, 'name', str),
    deletedAt: need(o, 'deletedAt', u64),
    members: need(o, 'members', list(memberInput)),
    type,
    pinned: withDefault(o, 'pinned', bool, false),
    completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
    metadata: withDefault(o, 'metadata', any, null),
    expiresAt: maybe(o, 'expiresAt', u64),
  };
  if (type === 'device-capture') {
    form.deviceInstanceId = need(o, 'deviceInstanceId', str);
    form.restoreTarget = need(o, 'restoreTarget', restoreTarget);
  } else form.origin = need(o, 'origin', appOrigin);
  return form;
};
