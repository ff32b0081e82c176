// The four backup archives (a full device ".pak", a project ".ppak", the all-projects ZIP and the
// sample export ZIP), their names, the tolerant reader, the quick look and the compatibility check.
// Archives come from other tools as well as ours, so they are read only through the capped ZIP
// reader: an archive that declares more than the caps is refused before anything is inflated.
import { parseWavHeader } from '../../audio/wav';
import { encodeSamplerWav, readTngeSettings, samplerWavOptions } from '../../audio/samplerWav';
import { fourCC, u32le } from '../../audio/riff';
import { BUILT_IN_VERSION } from '../../platform/appInfo';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { createZip, readZip, type ZipFile, type ZipLimits } from '../../platform/zip';

export type Metadata = Record<string, unknown>;

export interface ArchiveMeta {
  info: string;
  pak_version: number;
  pak_type: string;
  pak_release: string;
  device_name: string;
  device_sku: string;
  device_version: string;
  generated_at: string;
  author: string;
}

export interface ArchiveSound {
  slot: number;
  filename: string;
  name: string;
  size: number;
  metadata: Metadata | null;
}

export interface ArchiveManifest {
  version: string;
  deviceModel: string;
  deviceSerial: string;
  timestamp: string;
  type: string;
  projectId?: string;
  projectName?: string;
  sounds: ArchiveSound[];
  projects?: unknown[];
  appVersion: string;
  totalSampleSize: number;
}

export interface BackupSampleInput {
  slot: number;
  /** The device file name ("007.pcm"). */
  filename: string;
  /** The raw sample bytes as the device keeps them. */
  data: Uint8Array;
  metadata: Metadata | null;
}

export interface BackupArchiveInput {
  type: 'full' | 'project';
  deviceModel?: string | null;
  deviceSerial?: string | null;
  deviceSku?: string | null;
  deviceVersion?: string | null;
  samples: readonly BackupSampleInput[];
  projectId?: string;
  projectName?: string;
  projects?: unknown[];
  /** Two-digit project id to the project archive as the device sent it. */
  projectTars?: Record<string, Uint8Array>;
  appVersion?: string;
  now?: Date;
}

export interface ParsedSample {
  data: Uint8Array;
  metadata: Metadata | null;
  filename: string;
}

export interface ParsedBackup {
  manifest: ArchiveManifest;
  meta?: ArchiveMeta;
  samples: Map<number, ParsedSample>;
  projects: Map<string, Uint8Array>;
}

export type BackupInfo =
  | { isValid: true; manifest: ArchiveManifest; meta?: ArchiveMeta }
  | { isValid: false; error: string };

export interface CompatibilityReport {
  isCompatible: boolean;
  warnings: string[];
  errors: string[];
}

/**
 * What a backup archive may declare. A full EP backup is at most a few hundred megabytes in at
 * most 999 sounds and nine projects; anything far beyond is not one and is not inflated.
 */
export const BACKUP_ZIP_LIMITS: ZipLimits = {
  maxEntries: 4096,
  maxEntryBytes: 256 * 1024 * 1024,
  maxTotalBytes: 1024 * 1024 * 1024,
};

export const EP_DEVICE = 'EP Device';
const PAK_INFO = 'teenage engineering - pak file';

const pretty = (value: unknown) => new TextEncoder().encode(JSON.stringify(value, null, 2));
const isObject = (v: unknown): v is Metadata =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' && v ? v : undefined);

/** Letters, digits and "-" only: the part goes into a file name in a folder the user picked. */
export const fileNamePart = (s: string | null | undefined): string =>
  (s ?? '').replace(/[^A-Za-z0-9-]/g, '');

const utcDate = (now: Date) => now.toISOString().slice(0, 10);

export function generateBackupFilename(
  model: string | null | undefined,
  serial: string | null | undefined,
  type: string,
  projectId?: string,
  now = new Date(),
): string {
  const base = `${fileNamePart(model)}_${fileNamePart(serial)}_${utcDate(now)}`;
  return type === 'project' && projectId
    ? `${base}_P${projectId}_backup.ppak`
    : `${base}_backup.pak`;
}

export function generateSamplesExportFilename(
  model: string | null | undefined,
  serial: string | null | undefined,
  now = new Date(),
): string {
  return `${fileNamePart(model)}_${fileNamePart(serial)}_${utcDate(now)}_full_sample_export.zip`;
}

export function generateProjectsArchiveFilename(
  model: string | null | undefined,
  serial: string | null | undefined,
  now = new Date(),
): string {
  return `${fileNamePart(model)}_${fileNamePart(serial)}_${utcDate(now)}_projects.zip`;
}

export const isBackupFile = (name: string): boolean => /\.(ppak|pak)$/.test(name.toLowerCase());

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const EXTENSION = /\.(pcm|wav)$/i;

/** "007 Kick.wav", or "007.wav" for a sample without a name. */
export function soundMemberName(
  slot: number,
  deviceFile: string,
  metadata: Metadata | null,
): string {
  const named = /^\d{1,3}\s+(.+)\.(pcm|wav)$/i.exec(deviceFile);
  const name =
    named?.[1] ?? text(metadata?.name) ?? deviceFile.replace(/^\d+\s*/, '').replace(EXTENSION, '');
  // A name is one member of the archive, never a folder inside it.
  const clean = name.replace(/[/\\]/g, '-');
  const nnn = String(slot).padStart(3, '0');
  return clean ? `${nnn} ${clean}.wav` : `${nnn}.wav`;
}

/** The device's raw bytes in the samplers' WAV form, carrying its settings. */
export function sampleWav(data: Uint8Array, metadata: Metadata | null): Uint8Array {
  const options = samplerWavOptions(metadata ?? {});
  const settings = options.tngeMetadata ?? {};
  // A tempo is only the sound's while its time mode is "bpm".
  if (settings['time.mode'] !== 'bpm') delete settings['sound.bpm'];
  return encodeSamplerWav(data, options);
}

function archiveMeta(input: BackupArchiveInput, now: Date): ArchiveMeta {
  return {
    info: PAK_INFO,
    pak_version: 1,
    pak_type: 'user',
    pak_release: '1.2.0',
    device_name: text(input.deviceModel) ?? EP_DEVICE,
    device_sku: text(input.deviceSku) ?? 'unknown',
    device_version: text(input.deviceVersion) ?? '1.0.0',
    generated_at: now.toISOString(),
    author: 'computer',
  };
}

export function createBackupArchive(
  input: BackupArchiveInput,
  onProgress: (percent: number) => void = () => {},
): Uint8Array {
  const now = input.now ?? new Date();
  const tars = Object.entries(input.projectTars ?? {});
  log(
    'info',
    `[Backup] Creating backup archive: type=${input.type}, fileCount=${input.samples.length}, projectTarCount=${tars.length}`,
  );
  const total = input.samples.reduce((n, s) => n + s.data.length, 0);
  log('info', `[Backup] Total sample size: ${total} bytes`);
  const sounds: ArchiveSound[] = input.samples.map((s) => ({
    slot: s.slot,
    filename: soundMemberName(s.slot, s.filename, s.metadata),
    name: text(s.metadata?.name) ?? s.filename,
    size: s.data.length,
    metadata: s.metadata ?? null,
  }));
  const manifest: ArchiveManifest = {
    version: '1.0.0',
    deviceModel: text(input.deviceModel) ?? EP_DEVICE,
    deviceSerial: input.deviceSerial ?? '',
    timestamp: now.toISOString(),
    type: input.type,
    ...(input.projectId !== undefined ? { projectId: input.projectId } : {}),
    ...(input.projectName !== undefined ? { projectName: input.projectName } : {}),
    sounds,
    ...(input.projects !== undefined ? { projects: input.projects } : {}),
    appVersion: input.appVersion ?? BUILT_IN_VERSION,
    totalSampleSize: total,
  };
  const files: ZipFile[] = [
    { name: '/meta.json', data: pretty(archiveMeta(input, now)) },
    { name: '/manifest.json', data: pretty(manifest) },
  ];
  input.samples.forEach((s, i) =>
    files.push({ name: `/sounds/${sounds[i].filename}`, data: sampleWav(s.data, s.metadata) }),
  );
  for (const [id, tar] of tars) files.push({ name: `/projects/P${id}.tar`, data: tar });
  let zip: Uint8Array;
  try {
    onProgress(0);
    zip = createZip(files, 6);
    onProgress(100);
  } catch (e) {
    log('error', `[Backup] ZIP archive creation failed: ${errorMessage(e) || 'unknown error'}`);
    throw e;
  }
  log(
    'info',
    `[Backup] Backup archive created successfully: archiveSize=${zip.length} bytes, fileCount=${input.samples.length}`,
  );
  return zip;
}

export function createSamplesExport(input: {
  samples: readonly BackupSampleInput[];
  onProgress?: (percent: number) => void;
}): Uint8Array {
  log('info', `[Backup] Creating samples export: fileCount=${input.samples.length}`);
  let zip: Uint8Array;
  try {
    input.onProgress?.(0);
    zip = createZip(
      input.samples.map((s) => ({
        name: soundMemberName(s.slot, s.filename, s.metadata),
        data: sampleWav(s.data, s.metadata),
      })),
      6,
    );
    input.onProgress?.(100);
  } catch (e) {
    log(
      'error',
      `[Backup] Samples export ZIP creation failed: ${errorMessage(e) || 'unknown error'}`,
    );
    throw e;
  }
  log(
    'info',
    `[Backup] Samples export created successfully: archiveSize=${zip.length} bytes, fileCount=${input.samples.length}`,
  );
  return zip;
}

/** A ZIP of the given project backups side by side at its root. */
export function createProjectsArchive(backups: readonly { name: string; data: Uint8Array }[]) {
  return createZip(backups, 6);
}

// ---- reading ---------------------------------------------------------------------------------

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

function member(files: readonly ZipFile[], name: string): ZipFile | undefined {
  return files.find((f) => f.name === name || f.name === `/${name}`);
}

function parseJson(file: ZipFile | undefined): unknown {
  if (!file) return undefined;
  return JSON.parse(new TextDecoder().decode(file.data)) as unknown;
}

function madeUpManifest(meta: ArchiveMeta | undefined, appVersion: string): ArchiveManifest {
  return {
    version: '1.0.0',
    deviceModel: text(meta?.device_name) ?? 'Unknown',
    deviceSerial: 'Unknown',
    timestamp: text(meta?.generated_at) ?? new Date().toISOString(),
    type: 'full',
    sounds: [],
    appVersion,
    totalSampleSize: 0,
  };
}

function validManifest(v: unknown): ArchiveManifest | undefined {
  if (!isObject(v)) return undefined;
  const sounds = Array.isArray(v.sounds) ? v.sounds.filter(isObject) : [];
  return { ...(v as unknown as ArchiveManifest), sounds: sounds as unknown as ArchiveSound[] };
}

/** The bytes of the first "data" chunk of a RIFF file, or undefined when there is none. */
export function riffData(b: Uint8Array): Uint8Array | undefined {
  if (b.length < 12 || fourCC(b, 0) !== 'RIFF') return undefined;
  let at = 12;
  while (at + 8 <= b.length) {
    const id = fourCC(b, at);
    const size = u32le(b, at + 4);
    const body = at + 8;
    if (id === 'data') return b.slice(body, Math.min(b.length, body + size));
    at = body + size + (size & 1);
  }
  return undefined;
}

const SLOT = /^(\d{1,3})/;
const NAME = /^\d{1,3}\s+(.*)\.(wav|pcm)$/i;

function isSampleMember(path: string): boolean {
  const lower = path.toLowerCase();
  if (!lower.endsWith('.wav') && !lower.endsWith('.pcm')) return false;
  return lower.includes('sounds/') || /^\d/.test(baseName(path));
}

function slotOf(path: string): number | undefined {
  const m = SLOT.exec(baseName(path));
  const slot = m ? Number(m[1]) : NaN;
  return slot >= 1 && slot <= 999 ? slot : undefined;
}

export function parseBackupArchive(
  bytes: Uint8Array,
  options: { appVersion?: string; limits?: ZipLimits } = {},
): ParsedBackup {
  log('info', `[Backup] Parsing backup archive: size=${bytes.length} bytes`);
  const files = readZip(bytes, options.limits ?? BACKUP_ZIP_LIMITS);
  let meta: ArchiveMeta | undefined;
  try {
    const v = parseJson(member(files, 'meta.json'));
    meta = isObject(v) ? (v as unknown as ArchiveMeta) : undefined;
  } catch {
    log('warn', '[Backup] Failed to parse meta.json in archive');
  }
  let manifest: ArchiveManifest | undefined;
  try {
    manifest = validManifest(parseJson(member(files, 'manifest.json')));
  } catch {
    log('warn', '[Backup] Failed to parse manifest.json in archive');
  }
  manifest ??= madeUpManifest(meta, options.appVersion ?? BUILT_IN_VERSION);
  const listed = new Map<number, ArchiveSound>();
  for (const s of manifest.sounds) if (typeof s.slot === 'number') listed.set(s.slot, s);

  const samples = new Map<number, ParsedSample>();
  const appended: ArchiveSound[] = [];
  for (const f of files) {
    if (!isSampleMember(f.name)) continue;
    const slot = slotOf(f.name);
    if (slot === undefined) continue;
    const riff = riffData(f.data);
    const data = riff ?? f.data;
    const name = NAME.exec(baseName(f.name))?.[1].trim() || undefined;
    const fromManifest = listed.get(slot)?.metadata;
    let metadata: Metadata | null = isObject(fromManifest) ? { ...fromManifest } : null;
    if (riff) {
      const header = f.data.length >= 12 ? quietHeader(f.data) : undefined;
      if (header && header.audioFormat === 1) {
        const tnge = readTngeSettings(f.data) ?? {};
        metadata = {
          ...tnge,
          ...(metadata ?? {}),
          channels: header.channels,
          samplerate: header.sampleRate,
          format: header.formatString,
        };
      }
    }
    if (name !== undefined) {
      if (!metadata) metadata = { name };
      else if (!('name' in metadata)) metadata.name = name;
    }
    samples.set(slot, { data, metadata, filename: f.name });
    if (!listed.has(slot)) {
      const sound: ArchiveSound = {
        slot,
        filename: baseName(f.name),
        name:
          name ??
          baseName(f.name)
            .replace(/^\d+\s*/, '')
            .replace(EXTENSION, ''),
        size: data.length,
        metadata,
      };
      listed.set(slot, sound);
      appended.push(sound);
    }
  }
  if (appended.length > 0) manifest = { ...manifest, sounds: [...manifest.sounds, ...appended] };
  if (!manifest.totalSampleSize) {
    let total = 0;
    for (const s of samples.values()) total += s.data.length;
    manifest = { ...manifest, totalSampleSize: total };
  }
  const projects = new Map<string, Uint8Array>();
  for (const f of files) {
    if (!f.name.includes('projects/') || !f.name.endsWith('.tar')) continue;
    const m = /P(\d+)\.tar$/i.exec(f.name);
    if (m) projects.set(m[1], f.data);
  }
  log(
    'info',
    `[Backup] Backup archive parsed successfully: sampleCount=${samples.size}, projectCount=${projects.size}, totalSampleSize=${manifest.totalSampleSize} bytes`,
  );
  return { manifest, ...(meta ? { meta } : {}), samples, projects };
}

/** A WAV header that reads, without the header reader's log line for files that are not WAV. */
function quietHeader(b: Uint8Array) {
  return fourCC(b, 8) === 'WAVE' ? parseWavHeader(b) : undefined;
}

export function getBackupInfo(
  bytes: Uint8Array,
  options: { appVersion?: string; limits?: ZipLimits } = {},
): BackupInfo {
  log('info', `[Backup] Getting backup info: size=${bytes.length} bytes`);
  try {
    const limits = options.limits ?? BACKUP_ZIP_LIMITS;
    // Only the two small records are inflated; the sounds are listed by name.
    const names: string[] = [];
    const files = readZip(bytes, limits, (e) => {
      if (!e.isDirectory) names.push(e.name);
      return ['meta.json', '/meta.json', 'manifest.json', '/manifest.json'].includes(e.name);
    });
    const metaFile = member(files, 'meta.json');
    const manifestFile = member(files, 'manifest.json');
    if (!metaFile && !manifestFile) {
      log('warn', '[Backup] Format validation failed: missing metadata files');
      return { isValid: false, error: 'Not a valid backup file (missing metadata)' };
    }
    const metaValue = parseJson(metaFile);
    const meta = isObject(metaValue) ? (metaValue as unknown as ArchiveMeta) : undefined;
    let manifest = manifestFile ? validManifest(parseJson(manifestFile)) : undefined;
    if (!manifest) {
      manifest = madeUpManifest(meta, options.appVersion ?? BUILT_IN_VERSION);
      for (const name of names) {
        const m = /sounds\/(.+)$/.exec(name);
        if (!m || !/\.(wav|pcm)$/.test(m[1].toLowerCase())) continue;
        const slot = slotOf(m[1]);
        if (slot === undefined) continue;
        manifest.sounds.push({
          slot,
          filename: m[1],
          name: m[1].replace(/^\d+\s*/, '').replace(EXTENSION, ''),
          size: 0,
          metadata: null,
        });
      }
    }
    log(
      'info',
      `[Backup] Backup info retrieved: soundCount=${manifest.sounds.length}, type=${manifest.type}`,
    );
    return { isValid: true, manifest, ...(meta ? { meta } : {}) };
  } catch (e) {
    log('error', `[Backup] Failed to read backup info: ${errorMessage(e)}`);
    return { isValid: false, error: errorMessage(e) || 'Failed to read backup file' };
  }
}

export function validateBackupCompatibility(
  manifest: ArchiveManifest,
  connectedModel: string,
  connectedSerial?: string | null,
  projectCount = Array.isArray(manifest.projects) ? manifest.projects.length : 0,
): CompatibilityReport {
  log(
    'info',
    `[Backup] Validating backup compatibility: soundCount=${manifest.sounds.length}, type=${manifest.type}`,
  );
  const warnings: string[] = [];
  const errors: string[] = [];
  if (manifest.deviceModel !== connectedModel && manifest.deviceModel !== 'Unknown')
    warnings.push(
      `Backup was created on ${manifest.deviceModel}, restoring to ${connectedModel}. Some features may not be compatible.`,
    );
  if (
    connectedSerial &&
    manifest.deviceSerial !== connectedSerial &&
    manifest.deviceSerial !== 'Unknown'
  )
    warnings.push(
      `Backup was created on a different device (${manifest.deviceSerial}). Restoring to ${connectedSerial}.`,
    );
  if (manifest.sounds.length === 0 && projectCount === 0)
    errors.push('Backup contains no samples or projects.');
  if (errors.length > 0)
    log(
      'warn',
      `[Backup] Backup validation failed: errorCount=${errors.length}, warningCount=${warnings.length}`,
    );
  else log('info', `[Backup] Backup validation passed: warningCount=${warnings.length}`);
  return { isCompatible: errors.length === 0, warnings, errors };
}

/** What a library project brings to its `.ppak`. */
export interface LibraryProjectForArchive {
  name: string;
  sourceDeviceModel?: string;
  tarData: Uint8Array;
  samples: readonly { soundId: number; wavData: Uint8Array; name?: string; metadata?: unknown }[];
}

/**
 * A library project as a `.ppak` for slot `slot` (1 to 9): its archive under "/projects" and its
 * sounds under "/sounds". The serial of the device it came from stays out of a copy.
 */
export function createLibraryProjectArchive(
  project: LibraryProjectForArchive,
  slot: number,
  now = new Date(),
): Uint8Array {
  const id = String(slot).padStart(2, '0');
  const samples: BackupSampleInput[] = project.samples.map((s) => {
    const own = isObject(s.metadata) ? s.metadata : {};
    const name = s.name ?? text(own.name);
    return {
      slot: s.soundId,
      filename: `${String(s.soundId).padStart(3, '0')}.pcm`,
      data: riffData(s.wavData) ?? new Uint8Array(0),
      metadata: { ...own, ...(name ? { name } : {}) },
    };
  });
  return createBackupArchive({
    type: 'project',
    deviceModel: project.sourceDeviceModel ?? null,
    samples,
    projectId: id,
    projectName: project.name,
    projectTars: { [id]: project.tarData },
    now,
  });
}
