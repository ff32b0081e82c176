// Takes the projects out of a backup (".pak", ".ppak") or a project archive (".tar") into the
// Project Library, with the samples their pads use when the backup holds them.
import { errorMessage } from '../../platform/errors';
import { extractTar, TAR_DIRECTORY } from '../../platform/tar';
import { readZip, type ZipFile } from '../../platform/zip';
import { decodeProject, type GroupSummary } from '../../projects/codec';
import { usedSoundIds } from '../../projects/store/missingSounds';
import type { NewProject, ProjectSample } from '../../projects/store/types';
import { BACKUP_ZIP_LIMITS, riffData, sampleWav, type Metadata } from './archive';

export interface ImportTarget {
  add(project: NewProject): Promise<unknown>;
}

export interface ImportOptions {
  library: ImportTarget;
  onProgress?: (status: string) => void;
  extraTags?: string[];
}

export interface ImportResult {
  imported: number;
  names: string[];
  skipped: string[];
}

export const NO_PROJECTS = 'It has no projects in it.';

export class PartialImportError extends Error {
  constructor(
    readonly cause: unknown,
    readonly imported: number,
    readonly names: string[],
    readonly skipped: string[],
  ) {
    super(errorMessage(cause));
    this.name = 'PartialImportError';
  }
}

/** "P01, P02 and P03". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/** The backup library's text for an import that stopped after adding some projects. */
export function partialImportText(e: PartialImportError): string {
  let cause = errorMessage(e.cause).replace(/\.$/, '');
  cause = cause.charAt(0).toLowerCase() + cause.slice(1);
  const one = e.imported === 1;
  let out = `Added ${e.imported} project${one ? '' : 's'}, then stopped: ${cause}. Loading it again adds ${one ? 'that one' : 'those'} a second time.`;
  if (e.skipped.length > 0)
    out += ` Left out ${joinNames(e.skipped)}, which ${e.skipped.length === 1 ? 'has' : 'have'} no project data.`;
  return out;
}

interface Source {
  name: string;
  tar: Uint8Array;
}

interface ArchiveSample {
  name: string;
  bytes: Uint8Array;
  metadata?: Metadata;
}

const base = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const isObject = (v: unknown): v is Metadata =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const DATA_MEMBER =
  /^(pads\/[a-d]\/p(0[1-9]|1[0-2])|patterns\/.+|settings|scenes|fx_settings|live)$/;

/** Whether one of the archive's files with content is a pad, a pattern or a project record. */
export function holdsProjectData(tar: Uint8Array): boolean {
  return extractTar(tar).some(
    (e) =>
      e.typeflag !== TAR_DIRECTORY &&
      e.buffer.length > 0 &&
      DATA_MEMBER.test(e.name.replace(/^\.?\//, '')),
  );
}

function jsonOf(files: ZipFile[], name: string): unknown {
  const f = files.find((x) => x.name === name || x.name === `/${name}`);
  if (!f) return undefined;
  try {
    return JSON.parse(new TextDecoder().decode(f.data)) as unknown;
  } catch {
    return undefined;
  }
}

function fromBackup(bytes: Uint8Array, fileName: string, project: boolean) {
  const files = readZip(bytes, BACKUP_ZIP_LIMITS);
  const meta = jsonOf(files, 'meta.json');
  const model = isObject(meta) && typeof meta.device_name === 'string' ? meta.device_name : '';
  const manifest = jsonOf(files, 'manifest.json');
  const bySlot = new Map<number, Metadata>();
  if (isObject(manifest) && Array.isArray(manifest.sounds))
    for (const s of manifest.sounds)
      if (isObject(s) && typeof s.slot === 'number' && isObject(s.metadata))
        bySlot.set(s.slot, s.metadata);
  const tars = files.filter(
    (f) => /^\/?projects\//.test(f.name) && f.name.toLowerCase().endsWith('.tar'),
  );
  if (tars.length === 0) throw new Error(NO_PROJECTS);
  const sources: Source[] = tars.map((f) => {
    const stem = base(f.name).replace(/\.tar$/i, '');
    const m = /^[Pp]?(\d{1,2})$/.exec(stem);
    const name = project
      ? fileName.replace(/\.ppak$/i, '')
      : m
        ? `P${m[1].padStart(2, '0')}`
        : stem;
    return { name, tar: f.data };
  });
  const samples = new Map<number, ArchiveSample>();
  for (const f of files) {
    const lower = f.name.toLowerCase();
    if (!lower.includes('sounds/') || !/\.(wav|pcm)$/.test(lower)) continue;
    const m = /^(\d{1,3})/.exec(base(f.name));
    const slot = m ? Number(m[1]) : 0;
    if (slot < 1 || slot > 999) continue;
    const name =
      base(f.name)
        .replace(/^\d{1,3}/, '')
        .replace(/\.(wav|pcm)$/i, '')
        .trim() || `Sound ${slot}`;
    samples.set(slot, { name, bytes: f.data, metadata: bySlot.get(slot) });
  }
  return { sources, samples, model };
}

function groupSummaries(tar: Uint8Array, name: string) {
  const project = decodeProject(tar, name);
  return { project, groups: project.groupSummaries as GroupSummary[] };
}

export async function importProjectArchive(
  bytes: Uint8Array,
  fileName: string,
  options: ImportOptions,
): Promise<ImportResult> {
  const report = options.onProgress ?? (() => {});
  const lower = fileName.toLowerCase();
  let sources: Source[];
  let samples = new Map<number, ArchiveSample>();
  let model = '';
  if (lower.endsWith('.ppak') || lower.endsWith('.pak')) {
    const project = lower.endsWith('.ppak');
    report(
      project ? 'Extracting project from backup...' : 'Extracting all projects from backup...',
    );
    ({ sources, samples, model } = fromBackup(bytes, fileName, project));
  } else if (lower.endsWith('.tar')) {
    sources = [{ name: fileName.replace(/\.tar$/i, ''), tar: bytes }];
  } else {
    throw new Error('Unsupported file type. Please import a .tar, .ppak, or .pak file.');
  }
  const names: string[] = [];
  const skipped: string[] = [];
  for (const source of sources) {
    report(`Importing ${source.name} (${names.length + 1}/${sources.length})...`);
    try {
      if (!holdsProjectData(source.tar)) {
        skipped.push(source.name);
        continue;
      }
      const { project, groups } = groupSummaries(source.tar, source.name);
      const tags = [...(options.extraTags ?? [])];
      if (model && !tags.includes(model)) tags.push(model);
      const carried: ProjectSample[] = [];
      if (samples.size > 0)
        for (const slot of usedSoundIds(project).sort((a, b) => a - b)) {
          const s = samples.get(slot);
          if (!s) continue;
          const wav = riffData(s.bytes) ? s.bytes : sampleWav(s.bytes, s.metadata ?? null);
          carried.push({
            soundId: slot,
            wavData: wav,
            name: s.name,
            ...(s.metadata ? { metadata: s.metadata } : {}),
          });
        }
      await options.library.add({
        name: project.name || source.name,
        bpm: project.settings.bpm,
        groups,
        tags,
        ...(model ? { sourceDeviceModel: model } : {}),
        tarData: source.tar,
        samples: carried,
      });
      names.push(project.name || source.name);
    } catch (e) {
      if (names.length > 0) throw new PartialImportError(e, names.length, names, skipped);
      throw e;
    }
  }
  if (names.length === 0) throw new Error(NO_PROJECTS);
  return { imported: names.length, names, skipped };
}
