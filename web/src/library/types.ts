// The library's records and the request and result forms of its commands, as they cross the
// bridge (compact JSON, camelCase keys, in the order the native side writes them).

export type Completeness = 'complete' | 'partial' | 'unknown';
export type ProvenanceMethod = 'imported' | 'pulled' | 'created' | 'restored';
export type OnNameClash = 'kind-rule' | 'refuse';
export type AssetSort = 'name' | 'created' | 'updated';
export type Relocation = 'keep-both' | 'none' | 'in-place-shorter';
export type OnSlotTaken = 'refuse' | 'next-free-slot' | 'replace';
export type DeviceIdentity = 'verified' | 'user-bound' | 'unresolved';

export interface Member {
  path: string;
  hash: string;
  bytes: number;
  role: string;
}

export interface Provenance {
  method: ProvenanceMethod;
  at: number;
  appId: string;
  appVersion: string;
  deviceInstanceId?: string;
  sourceLocator?: string;
}

export interface AssetManifest {
  schemaVersion: number;
  id: string;
  kind: string;
  name: string;
  members: Member[];
  metadata: unknown;
  tags: string[];
  completeness: Completeness;
  provenance: Provenance;
  createdAt: number;
  updatedAt: number;
}

export interface AssetResult {
  asset: AssetManifest;
  renamedFrom?: string;
}

export interface AssetPage {
  items: AssetManifest[];
  total: number;
}

export interface RestoreTarget {
  locator?: string;
  slot?: string;
}

export interface DeviceCapture {
  deviceInstanceId: string;
  restoreTarget: RestoreTarget;
  members: Member[];
  metadata: unknown;
  completeness: Completeness;
}

export interface AppOrigin {
  appStore: string;
  recordId: string;
}

export interface AppItem {
  origin: AppOrigin;
  members: Member[];
  metadata: unknown;
  completeness: Completeness;
}

interface EntryBase {
  schemaVersion: number;
  id: string;
  kind: string;
  name: string;
  deletedAt: number;
  expiresAt: number;
  importExpiresAt?: number;
  pinned: boolean;
  useGeneration: number;
  legacyKey?: string;
}

export type LibraryEntry = EntryBase & { type: 'library'; asset: AssetManifest };
export type CaptureEntry = EntryBase & { type: 'device-capture'; capture: DeviceCapture };
export type AppItemEntry = EntryBase & { type: 'app-item'; item: AppItem };
export type RecycleEntry = LibraryEntry | CaptureEntry | AppItemEntry;

/** A new bin entry and the token that undoes its deletion for a short while. */
export type DeletedEntry = RecycleEntry & { undoToken: string };

export type OpKind =
  | 'import'
  | 'capture'
  | 'delete-to-bin'
  | 'restore-from-bin'
  | 'bin-delete'
  | 'bin-app-item'
  | 'legacy-import'
  | 'app-restore'
  | 'device-pull'
  | 'device-send'
  | 'device-delete'
  | 'device-rename'
  | 'device-restore';

export type OpState =
  | 'planned'
  | 'recovery-verified'
  | 'writing'
  | 'verifying'
  | 'committed'
  | 'interrupted'
  | 'recovery-required';

export type Resolution = 'committed' | 'interrupted';

export interface MoveRecord {
  index: number;
  from: string;
  hash: string;
  bytes: number;
}

export interface OpTransition {
  state: OpState;
  at: number;
}

export interface Op {
  schemaVersion: number;
  id: string;
  kind: OpKind;
  state: OpState;
  destructive: boolean;
  assetId?: string;
  entryId?: string;
  entryGeneration?: number;
  recoveryEntryId?: string;
  deviceInstanceId?: string;
  target?: RestoreTarget;
  objects: string[];
  moves?: MoveRecord[];
  detail: unknown;
  error?: string;
  history: OpTransition[];
  createdAt: number;
  updatedAt: number;
}

export interface DeviceInstance {
  schemaVersion: number;
  id: string;
  familyId: string;
  modelId: string;
  name: string;
  serial?: string;
  identity: DeviceIdentity;
  createdAt: number;
  lastSeenAt: number;
}

export interface DeviceSighting {
  familyId: string;
  modelId: string;
  name: string;
  serial?: string | null;
}

export type MemberSource = { file: string } | { staged: string } | { move: string };

export interface MemberInput {
  path: string;
  role: string;
  source: MemberSource;
}

export interface ProvenanceInput {
  method: ProvenanceMethod;
  appId: string;
  appVersion: string;
  deviceInstanceId?: string | null;
  sourceLocator?: string | null;
}

export interface ImportRequest {
  kind: string;
  name: string;
  members: MemberInput[];
  metadata?: unknown;
  tags?: string[];
  completeness?: Completeness;
  provenance: ProvenanceInput;
  onNameClash?: OnNameClash;
}

export interface CaptureRequest {
  kind: string;
  name: string;
  deviceInstanceId: string;
  restoreTarget: RestoreTarget;
  members: MemberInput[];
  metadata?: unknown;
  completeness?: Completeness;
}

export interface AppItemRequest {
  kind: string;
  name: string;
  origin: AppOrigin;
  members: MemberInput[];
  metadata?: unknown;
  completeness?: Completeness;
}

export interface AssetQuery {
  kind?: string | null;
  search?: string | null;
  tag?: string | null;
  deviceInstanceId?: string | null;
  sort?: AssetSort;
  descending?: boolean;
  offset?: number;
  limit?: number | null;
}

export interface AssetUpdate {
  metadata?: unknown;
  tags?: string[] | null;
  completeness?: Completeness | null;
}

export interface KindRegistration {
  id: string;
  label: string;
  relocation?: Relocation;
  maxNameBytes?: number | null;
  caseInsensitiveNames?: boolean;
  appItemsToLibrary?: boolean;
}

export interface OpBegin {
  kind: OpKind;
  destructive: boolean;
  assetId?: string | null;
  entryId?: string | null;
  deviceInstanceId?: string | null;
  target?: RestoreTarget | null;
  detail?: unknown;
}

export interface SlotBank {
  id: string;
  slots: string[];
  readOnly?: boolean;
}

export interface RestoreContext {
  occupiedLocators?: string[];
  occupiedSlots?: string[];
  connectedDeviceInstanceId?: string | null;
  slotBanks?: SlotBank[] | null;
  onSlotTaken?: OnSlotTaken;
}

export type RefusalReason =
  | 'slot-occupied'
  | 'name-taken'
  | 'no-target'
  | 'unknown-kind'
  | 'device-not-connected'
  | 'no-free-slot';

export type RestorePlan =
  | { outcome: 'original'; name: string; target: RestoreTarget }
  | { outcome: 'keep-both'; target: RestoreTarget }
  | { outcome: 'next-free-slot'; name: string; target: RestoreTarget; fromReadOnly: boolean }
  | { outcome: 'replace'; name: string; target: RestoreTarget }
  | { outcome: 'refused'; reason: RefusalReason; nextFreeSlot?: string };

export interface StagedUpload {
  id: string;
  hash: string;
  bytes: number;
}

export interface BinDeleteReport {
  deleted: string[];
  held: string[];
  pinned: string[];
  notFound: string[];
  objectsRemoved: number;
  bytesFreed: number;
}

export interface PurgeReport {
  purged: string[];
  held: string[];
}

export interface LegacyEntryBase {
  legacyKey: string;
  kind: string;
  name: string;
  deletedAt: number;
  members: MemberInput[];
  pinned?: boolean;
  completeness?: Completeness;
  metadata?: unknown;
  expiresAt?: number;
}

export type LegacyEntry =
  | (LegacyEntryBase & {
      type: 'device-capture';
      deviceInstanceId: string;
      restoreTarget: RestoreTarget;
    })
  | (LegacyEntryBase & { type: 'app-item'; origin: AppOrigin });

export interface LegacyResult {
  legacyKey: string;
  outcome: 'imported' | 'already-imported' | 'failed';
  entryId?: string;
  error?: { code: string; message: string };
}

export interface OpenReport {
  libraryId: string;
  recovered: { id: string; kind: OpKind; from: OpState; to: OpState }[];
  recoveryRequired: string[];
  corrupt: string[];
  pruned: number;
}

export interface GcReport {
  objectsRemoved: number;
  bytesFreed: number;
  stagingRemoved: number;
  skipped?: string;
}

export interface ExportResult {
  files: string[];
}

export type SaveCopyResult =
  | { outcome: 'saved'; files: string[] }
  | { outcome: 'shared'; count: number }
  | { outcome: 'cancelled' }
  | { outcome: 'unavailable' };

export type EntryCopy =
  | { status: 'saved'; entryId: string; files: string[] }
  | { status: 'failed'; entryId: string; error: { code: string; message: string } };

export type SaveCopyEntriesResult =
  | { outcome: 'saved'; entries: EntryCopy[] }
  | { outcome: 'shared'; count: number; failed: EntryCopy[] }
  | { outcome: 'cancelled' }
  | { outcome: 'unavailable' };
