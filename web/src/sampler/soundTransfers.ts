// A sound on its way to a slot: any audio file becomes 16-bit PCM at a rate the device plays at
// the right pitch, its settings are fitted to the model, the audio goes first and the settings
// after it (repaired when the device turns one down), a multisample is read back until its
// zones are seen to have landed, and the slot is read back (size, crc, settings) before the
// write counts as done. Every sample write of the interface goes through here.
import { audioBackend, type AudioBackend } from '../audio/backend';
import { prepareWavForDevice } from '../audio/sampleForms';
import { sampleNameWithin } from '../audio/sampleName';
import { readTngeSettings } from '../audio/samplerWav';
import { convertWavTo16Bit, parseWavFile, wavDataBytes } from '../audio/wav';
import { resampleSinc } from '../audio/resample';
import { errorMessage } from '../platform/errors';
import { cutToBytes } from '../platform/fileNames';
import { crc32 } from '../platform/hash';
import {
  WriteCheckFailedError,
  ZonesNotLandedError,
  isMetadataRefusedError,
  isZonesNotLandedError,
} from './errors';
import type {
  ProgressCallback,
  SamplerFileSystem,
  SampleWriteOptions,
  ReadBackSound,
} from './fileSystem';
import { debug, sessionLog } from './log';
import {
  DEFAULT_SAMPLE_RATE,
  SOUND_NAME_MAX_BYTES,
  isPartialMetadata,
  slotFromFileName,
  type SoundFormat,
  type SoundMetadata,
} from './metadata';
import { modelFromName } from './models';
import { refusalStats as pageStats, type RefusalStats } from './refusalStats';
import {
  refusalError,
  reportRefusalFix,
  sendSettingsAfterAudio,
  type SettingsOutcome,
} from './settingsRepair';
import type { SettingsChangeRecord } from './settingsSummaries';
import { conversionNotices, settingsNotices, type ConversionRecord } from './transferNotices';
import { guardSampleWriteLastLine, type GuardResult } from './writeGuard';
import { applyWritePolicy, zonesOf } from './writePolicy';
import { zoneMemory, type ZoneMemory } from './zoneMemory';

export const NAME_LENGTH = 16;
const FILE_NAME_CHARS = 54;
const ZONE_CHECK_TRIES = 3;

/** What an upload needs of a file the user picked (a `File` fits). */
export interface UploadFile {
  readonly name: string;
  readonly type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface SoundTransferEnvironment {
  /** The connection's file operations, or an exclusive session's. */
  fs: SamplerFileSystem;
  /** The connected device's product (greeting `product`), for the write policy. */
  product(): string | null | undefined;
  zones?: ZoneMemory;
  stats?: RefusalStats;
  addSettingsChange?(record: SettingsChangeRecord): void;
  addConversion?(record: ConversionRecord): void;
  backend?: AudioBackend;
}

export interface ConformResult {
  pcm: Uint8Array;
  metadata: SoundMetadata;
  report?: ConversionRecord;
}

// ---- names ---------------------------------------------------------------------------------------

/** The fallback for a name that sanitises to nothing. */
export const fallbackSampleName = (slot?: number | null): string =>
  sampleNameWithin(slot ? `sample_${slot}` : 'sample', NAME_LENGTH, 'sample');

/** A sample's name as the device will show it: plain ASCII, at most 16 characters. */
export function deviceSampleName(name: string, slot?: number | null): string {
  return sampleNameWithin(name, NAME_LENGTH, fallbackSampleName(slot));
}

/** The name an uploaded file is given: the display name, else the file name's plain letters. */
export function uploadSampleName(
  fileName: string,
  displayName: string | undefined,
  slot?: number | null,
): string {
  const base =
    displayName ??
    fileName
      .replace(/\.[^.]*$/, '')
      .replace(/[^A-Za-z0-9 _-]/g, '')
      .slice(0, FILE_NAME_CHARS);
  return deviceSampleName(base, slot);
}

/** The display form of a name for pages; a blank name stays blank. */
export function displaySampleName(name: string, slot?: number | null): string {
  if (name.trim() === '') return name;
  return deviceSampleName(name, slot);
}

/** Whether a name would be cut to fit the device. */
export const wouldCutSampleName = (name: string): boolean =>
  sampleNameWithin(name, Number.MAX_SAFE_INTEGER, '').length > NAME_LENGTH;

// ---- rates ---------------------------------------------------------------------------------------

/** The rate a sound is stored at so the device plays it at the right pitch. */
export function targetSampleRate(rate: number, format: SoundFormat | undefined): number {
  if (!(Number.isFinite(rate) && rate > 0)) return rate;
  const native = format?.nativeRate ?? DEFAULT_SAMPLE_RATE;
  const range = format?.rateRange;
  if (!range) return native;
  const [low, high] = range;
  if (rate >= low && rate <= high) return rate;
  if (native >= low && native <= high) return native;
  return rate < low ? low : high;
}

/** The EP's own rate. */
export const nativeRateOf = (format: SoundFormat | undefined): number =>
  format?.nativeRate ?? DEFAULT_SAMPLE_RATE;

/** Whether the EP plays a rate as it is, with no conversion on the way. */
export const devicePlaysRate = (rate: number, format: SoundFormat | undefined): boolean =>
  targetSampleRate(rate, format) === rate;

/** Whether the EP plays nothing but its own rate. */
export const playsOnlyNativeRate = (format: SoundFormat | undefined): boolean =>
  format?.rateRange === undefined;

/** The size of 16-bit PCM after conversion from `source` to `target` Hz. */
export function sizeAfterConversion(
  bytes: number,
  channels: number,
  source: number,
  target: number,
): number {
  const frames = Math.floor(bytes / 2 / channels);
  if ((channels !== 1 && channels !== 2) || target === source || frames === 0) return bytes;
  return Math.max(1, Math.round((frames * target) / source)) * channels * 2;
}

const POSITION_KEYS = ['sample.start', 'sample.end', 'sound.loopstart', 'sound.loopend'];

function scalePositions(
  target: Record<string, unknown>,
  rates: { from: number; to: number },
  frames: number,
): void {
  for (const key of POSITION_KEYS) {
    const v = target[key];
    // Multiplied before dividing: a ratio taken first rounds 22,050 × 46,875 / 44,100 down.
    if (typeof v === 'number' && Number.isFinite(v) && v >= 0)
      target[key] = Math.min(frames, Math.round((v * rates.to) / rates.from));
  }
}

/** Bytes per sample of the PCM forms the rate conversion reads and writes (none for others). */
const convertibleWidth = (format: unknown): 2 | 3 | undefined =>
  format === undefined || format === 's16' ? 2 : format === 's24' ? 3 : undefined;

function readSample(view: DataView, at: number, width: 2 | 3): number {
  if (width === 2) return view.getInt16(at, true) / 32768;
  const v = view.getUint8(at) | (view.getUint8(at + 1) << 8) | (view.getInt8(at + 2) << 16);
  return v / 8388608;
}

function writeSample(view: DataView, at: number, width: 2 | 3, x: number): void {
  const scale = width === 2 ? 32768 : 8388608;
  const v = Math.min(scale - 1, Math.max(-scale, Math.round(x * scale)));
  if (width === 2) return view.setInt16(at, v, true);
  view.setUint8(at, v & 0xff);
  view.setUint8(at + 1, (v >> 8) & 0xff);
  view.setUint8(at + 2, (v >> 16) & 0xff);
}

function resamplePcm(
  pcm: Uint8Array,
  channels: number,
  width: 2 | 3,
  from: number,
  to: number,
): Uint8Array {
  const frames = Math.floor(pcm.length / width / channels);
  const view = new DataView(pcm.buffer, pcm.byteOffset, pcm.byteLength);
  const planes = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let f = 0, at = 0; f < frames; f++)
    for (let c = 0; c < channels; c++, at += width) planes[c][f] = readSample(view, at, width);
  const outFrames = Math.max(1, Math.round((frames * to) / from));
  const resampled = resampleSinc({ sampleRate: from, frameCount: frames, channels: planes }, 1, {
    targetRate: to,
    frames: outFrames,
  });
  const out = new Uint8Array(outFrames * channels * width);
  const w = new DataView(out.buffer);
  for (let f = 0, at = 0; f < outFrames; f++)
    for (let c = 0; c < channels; c++, at += width)
      writeSample(w, at, width, resampled.channels[c][f]);
  return out;
}

// ---- reading back --------------------------------------------------------------------------------

// Settings the device reports for every sound; the others are compared only when reported.
const ALWAYS_REPORTED = ['name', 'channels', 'samplerate'];
// Zones are not sent back; the zone check reads the mode; the rest the device computes.
const NOT_COMPARED = new Set([
  'regions',
  'sample.mode',
  'samplemode',
  'crc',
  'type',
  'duration',
  'sound.loopstart',
  'sound.loopend',
]);

function sameSetting(sent: unknown, back: unknown): boolean {
  if (typeof sent === 'number' && typeof back === 'number')
    return Math.abs(sent - back) <= 1e-6 * Math.max(1, Math.abs(sent));
  return JSON.stringify(sent) === JSON.stringify(back);
}

/** The settings sent that the slot reads back otherwise. */
export function settingsThatDiffer(sent: SoundMetadata, back: SoundMetadata): string[] {
  const partial = isPartialMetadata(back);
  const out: string[] = [];
  for (const [key, value] of Object.entries(sent)) {
    if (NOT_COMPARED.has(key) || value === undefined) continue;
    const expected =
      key === 'name' && typeof value === 'string' ? cutToBytes(value, SOUND_NAME_MAX_BYTES) : value;
    if (!(key in back)) {
      if (!partial && ALWAYS_REPORTED.includes(key)) out.push(key);
      continue;
    }
    if (!sameSetting(expected, back[key])) out.push(key);
  }
  return out;
}

const joinKeys = (keys: string[]): string =>
  keys.length === 1 ? keys[0] : `${keys.slice(0, -1).join(', ')} and ${keys[keys.length - 1]}`;

/** How a slot read back wrong, in the words every write's failure uses. */
export const READ_BACK_TEXTS = {
  missing: 'the sample isn’t listed on the EP',
  elsewhere: (slot: number) => `the EP put it in slot ${slot}`,
  length: 'the audio is a different length',
  audio: 'the audio is different',
  unreadable: 'its settings can’t be read',
  settings: (keys: string[]) => `its ${joinKeys(keys)} didn’t stay as sent`,
};

// ---- the transfers -------------------------------------------------------------------------------

export class SoundTransfers {
  constructor(private readonly env: SoundTransferEnvironment) {}

  private get fs(): SamplerFileSystem {
    return this.env.fs;
  }

  private get zones(): ZoneMemory {
    return this.env.zones ?? zoneMemory();
  }

  private product(): string | null {
    return this.env.product() ?? null;
  }

  private guard(options: SampleWriteOptions | undefined, metadata: SoundMetadata, target: number) {
    return guardSampleWriteLastLine(options, metadata, target, {
      product: this.product(),
      addToNotice: this.env.addSettingsChange ?? ((r) => settingsNotices.add(r)),
    });
  }

  private issueReports(guarded: GuardResult, conversion: ConversionRecord | undefined): void {
    guarded.report?.();
    if (conversion) (this.env.addConversion ?? ((r) => conversionNotices.add(r)))(conversion);
  }

  /** Converts the rate when the device would play the sound at the wrong pitch. */
  async conformSoundUpload(pcm: Uint8Array, metadata: SoundMetadata): Promise<ConformResult> {
    const source = metadata.samplerate;
    if (typeof source !== 'number') return { pcm, metadata };
    let format: SoundFormat | undefined;
    try {
      format = await this.fs.getSoundFormat();
    } catch {
      format = undefined;
    }
    const target = targetSampleRate(source, format);
    const channels = metadata.channels;
    if (channels !== 1 && channels !== 2) return { pcm, metadata };
    // 24-bit sounds convert too: the device plays them at the declared rate like any other.
    const width = convertibleWidth(metadata.format);
    if (width === undefined) return { pcm, metadata };
    const frames = Math.floor(pcm.length / width / channels);
    if (frames === 0 || target === source) return { pcm, metadata };

    const converted = resamplePcm(pcm, channels, width, source, target);
    const newFrames = converted.length / width / channels;
    const rates = { from: source, to: target };
    const out = structuredClone(metadata);
    scalePositions(out, rates, newFrames);
    for (const zone of zonesOf(out) ?? [])
      if (typeof zone === 'object' && zone !== null)
        scalePositions(zone as Record<string, unknown>, rates, newFrames);
    out.samplerate = target;
    sessionLog(
      'info',
      `[Device] Upload converted ${source} Hz to ${target} Hz (${pcm.length} to ${converted.length} bytes)`,
    );
    return {
      pcm: converted,
      metadata: out,
      report: {
        name: typeof metadata.name === 'string' ? metadata.name : '',
        product: this.product(),
        fromRate: source,
        toRate: target,
      },
    };
  }

  /** Sends an audio file of any common format as a sound; the file id the device used. */
  async uploadFile(
    file: UploadFile,
    parentNode: number,
    targetFileId = 0,
    onProgress?: ProgressCallback,
    displayName?: string,
    options?: SampleWriteOptions,
  ): Promise<number> {
    this.guard(options, {}, targetFileId);
    const wav = await prepareWavForDevice(
      new Uint8Array(await file.arrayBuffer()),
      file.name,
      file.type,
      this.env.backend ?? audioBackend(),
    );
    const header = parseWavFile(wav);
    if (!header) {
      sessionLog('error', '[UPLOAD] Failed to parse WAV file');
      throw new Error('Invalid WAV file');
    }
    const bits = header.bitsPerSample;
    if (![8, 16, 24, 32].includes(bits)) {
      sessionLog('warn', `[UPLOAD] Unsupported bit depth: ${bits}-bit`);
      throw new Error(
        `Unsupported audio format: ${bits}-bit. Only 8, 16, 24 and 32-bit WAV files are supported.`,
      );
    }
    const converted = bits === 16 ? undefined : convertWavTo16Bit(wav);
    const pcm = bits === 16 ? wavDataBytes(wav, header) : converted && wavDataBytes(converted.wav);
    if (!pcm) {
      sessionLog('error', '[UPLOAD] Failed to extract PCM data');
      throw new Error('Failed to extract PCM data');
    }
    const slot = options?.slot;
    const name = uploadSampleName(file.name, displayName, slot);
    const tnge = readTngeSettings(wav);
    if (tnge)
      debug(
        `[UPLOAD] TNGE metadata found: playmode=${String(tnge['sound.playmode'])}, sample.mode=${String(tnge['sample.mode'])}, regions=${Array.isArray(tnge.regions) ? tnge.regions.length : 0}`,
      );
    const metadata: SoundMetadata = {
      ...(tnge ?? {}),
      name: name.slice(0, NAME_LENGTH),
      channels: converted?.channels ?? header.channels,
      samplerate: header.sampleRate,
      format: 's16',
    };

    const fitted = applyWritePolicy(this.product(), slot, metadata, 'new-upload', {
      deferSoundClamps: true,
    });
    if (fitted.blockedReason !== undefined) throw new Error(fitted.blockedReason);
    const conformed = await this.conformSoundUpload(pcm, fitted.metadata);
    const guarded = this.guard(options, conformed.metadata, targetFileId);
    const fileId = await this.writeSound({
      pcm: conformed.pcm,
      name,
      parentNode,
      targetFileId,
      onProgress,
      metadata: guarded.metadata,
      options: options ?? {},
      label: 'sample upload',
      withFrames: true,
    });
    this.issueReports(guarded, conformed.report);
    return fileId;
  }

  /** Sends prepared PCM (a sound) or an archive (a project); the file id the device used. */
  async uploadRawFile(
    data: Uint8Array,
    name: string,
    parentNode: number,
    targetFileId = 0,
    onProgress?: ProgressCallback,
    isProject = false,
    metadata?: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<number> {
    if (isProject)
      return this.writeProject(data, name, parentNode, targetFileId, onProgress, metadata);
    const guarded = this.guard(options, metadata ?? {}, targetFileId);
    const conformed = metadata
      ? await this.conformSoundUpload(data, guarded.metadata)
      : { pcm: data, metadata: undefined, report: undefined };
    const fileId = await this.writeSound({
      pcm: conformed.pcm,
      name,
      parentNode,
      targetFileId,
      onProgress,
      metadata: conformed.metadata,
      options: options ?? {},
      label: 'upload',
      withFrames: false,
    });
    this.issueReports(guarded, conformed.report);
    return fileId;
  }

  /** A project archive into its folder, with any metadata sent plainly. */
  private writeProject(
    data: Uint8Array,
    name: string,
    parentNode: number,
    targetFileId: number,
    onProgress: ProgressCallback | undefined,
    metadata: SoundMetadata | undefined,
  ): Promise<number> {
    return this.fs.mutex.execute(async () => {
      const fileId = await this.fs.putFile({
        data,
        name,
        parentNode,
        targetFileId,
        project: true,
        label: 'project upload',
        onProgress,
      });
      if (metadata) await this.fs.sendMetadata(fileId, metadata);
      await this.fs.initializeFileSession();
      sessionLog('info', `[Device] Upload complete: fileId=${fileId}, bytes=${data.length}`);
      return fileId;
    });
  }

  /**
   * The audio, the settings after it, the zone check once the lock is free again, then the
   * slot read back against what was sent.
   */
  private async writeSound(req: {
    pcm: Uint8Array;
    name: string;
    parentNode: number;
    targetFileId: number;
    onProgress?: ProgressCallback;
    metadata: SoundMetadata | undefined;
    options: SampleWriteOptions;
    label: string;
    withFrames: boolean;
  }): Promise<number> {
    const { pcm, metadata, options } = req;
    const product = this.product();
    options.written = undefined;
    const written = await this.fs.mutex.execute(async () => {
      const fileId = await this.fs.putFile({
        data: pcm,
        name: req.name,
        parentNode: req.parentNode,
        targetFileId: req.targetFileId,
        project: false,
        json: metadata
          ? { channels: metadata.channels, samplerate: metadata.samplerate }
          : undefined,
        label: req.label,
        onProgress: req.onProgress,
      });
      let outcome: SettingsOutcome | undefined;
      if (metadata) {
        const channels =
          typeof metadata.channels === 'number' && metadata.channels > 0 ? metadata.channels : 1;
        outcome = await sendSettingsAfterAudio(
          this.fs,
          fileId,
          metadata,
          req.withFrames ? Math.floor(pcm.length / (2 * channels)) : undefined,
          { model: modelFromName(product), stats: this.env.stats ?? pageStats },
        );
      }
      await this.fs.initializeFileSession();
      let checkZones: SoundMetadata | undefined;
      if (outcome) {
        const taken = outcome.refused === undefined;
        if (taken && zonesOf(outcome.metadata)) checkZones = outcome.metadata;
        else if (taken || outcome.zones === 'kept')
          await this.zones.remember(pcm, outcome.metadata);
        if (!taken)
          throw refusalError(outcome.refused, options.slot, fileId, outcome.zones, outcome);
        reportRefusalFix(
          options,
          outcome,
          product,
          this.env.addSettingsChange ?? ((r) => settingsNotices.add(r)),
        );
      }
      sessionLog('info', `[Device] Upload complete: fileId=${fileId}, bytes=${pcm.length}`);
      return { fileId, checkZones, sent: outcome?.metadata };
    });
    // Zones that never landed still leave audio and settings to check: the slot is read back
    // either way, so a caller that goes on without the zones knows where the sound is.
    let zonesError: unknown;
    if (written.checkZones)
      await this.checkZonesLanded(written.fileId, options, pcm, written.checkZones).catch(
        (e: unknown) => {
          if (!isZonesNotLandedError(e)) throw e;
          zonesError = e;
        },
      );
    options.written = await this.readBack(
      written.fileId,
      req.parentNode,
      pcm,
      written.sent,
      options,
    );
    if (zonesError) throw zonesError;
    return written.fileId;
  }

  /**
   * Reads a written sound back: the slot its node is listed under, its size, the device's crc
   * of its audio and the settings it kept must all be what was sent.
   */
  async readBack(
    fileId: number,
    parentNode: number,
    pcm: Uint8Array,
    sent: SoundMetadata | undefined,
    options: SampleWriteOptions,
  ): Promise<ReadBackSound> {
    const asked = options.slot ?? fileId;
    const fail = (slot: number, problem: string): never => {
      sessionLog('error', `[Device] Slot ${slot} (fileId=${fileId}) read back wrong: ${problem}`);
      throw new WriteCheckFailedError(slot, problem);
    };
    const entry = (await this.fs.listAllFiles(parentNode)).find(
      (e) => e.nodeId === fileId && !e.isDirectory,
    );
    const slot = entry ? slotFromFileName(entry.name, { loose: true }) : null;
    if (!entry || slot === null) return fail(asked, READ_BACK_TEXTS.missing);
    if (options.slot !== undefined && slot !== options.slot && !options.acceptOtherSlot)
      return fail(options.slot, READ_BACK_TEXTS.elsewhere(slot));
    if (entry.size !== pcm.length) return fail(slot, READ_BACK_TEXTS.length);
    const back = await this.fs.getFileMetadata(fileId);
    if (!back) return fail(slot, READ_BACK_TEXTS.unreadable);
    const crc = crc32(pcm);
    if (back.crc !== crc) return fail(slot, READ_BACK_TEXTS.audio);
    const changed = sent ? settingsThatDiffer(sent, back) : [];
    if (changed.length > 0) return fail(slot, READ_BACK_TEXTS.settings(changed));
    sessionLog('info', `[Device] Slot ${slot} read back as sent (fileId=${fileId})`);
    return { nodeId: fileId, slot, size: entry.size, crc, pcm, metadata: back };
  }

  /**
   * Reads a multisample back until its zones show; the device sometimes takes the settings yet
   * keeps the slot as one sample, so the zones are sent on their own up to twice more.
   */
  async checkZonesLanded(
    fileId: number,
    options: SampleWriteOptions,
    pcm: Uint8Array,
    metadata: SoundMetadata,
  ): Promise<void> {
    const zones = zonesOf(metadata) ?? [];
    const remember = () => this.zones.remember(pcm, metadata);
    let json = 'nothing';
    for (let attempt = 0; attempt < ZONE_CHECK_TRIES; attempt++) {
      let back: SoundMetadata | undefined;
      try {
        back = await this.fs.getFileMetadata(fileId);
      } catch (e) {
        sessionLog(
          'warn',
          `[Device] Couldn't read fileId=${fileId} back to check its zones: ${errorMessage(e)}`,
        );
        if (attempt === 0) await remember();
        return;
      }
      const mode = back?.['sample.mode'];
      if (typeof mode !== 'string') {
        sessionLog(
          'warn',
          `[Device] fileId=${fileId} read back without a sample mode, so its zones weren't checked`,
        );
        if (attempt === 0) await remember();
        return;
      }
      if (mode === 'multi') {
        if (attempt > 0)
          sessionLog(
            'info',
            `[Device] Zones for fileId=${fileId} landed after ${attempt} ${attempt === 1 ? 'resend' : 'resends'} on their own`,
          );
        await remember();
        return;
      }
      json = JSON.stringify(back);
      sessionLog(
        'warn',
        `[Device] Zones sent for fileId=${fileId} didn't land (try ${attempt + 1}): the slot reads back ${json}`,
      );
      if (attempt === ZONE_CHECK_TRIES - 1) break;
      await this.fs.mutex.execute(async () => {
        await this.fs.initializeFileSession();
        try {
          await this.fs.sendMetadataOnce(
            fileId,
            { 'sample.mode': 'multi', regions: structuredClone(zones) },
            { strict: true, skipBpmDefault: true },
          );
        } catch (e) {
          if (!isMetadataRefusedError(e)) throw e;
          if (!e.refusesValue) throw new Error(e.message, { cause: e });
          sessionLog(
            'warn',
            `[Device] The zones resend for fileId=${fileId} was turned down: ${e.message}`,
          );
        }
        await this.fs.initializeFileSession();
      });
    }
    sessionLog(
      'warn',
      `[Device] Zones for fileId=${fileId} never landed: the slot reads back ${json}`,
    );
    const name = typeof metadata.name === 'string' ? metadata.name.trim() : '';
    const what =
      name !== '' ? name : options.slot !== undefined ? `Slot ${options.slot}` : 'This multisample';
    throw new ZonesNotLandedError(
      `${what} plays as one sample on your EP. Try sending it again.`,
      fileId,
    );
  }

  /**
   * Renames a slot's sound: only the name and its format fields as the device reports them now
   * are written, so settings changed on the device meanwhile stay. A slot whose format fields
   * cannot be read is not renamed: written blind they could turn a stereo sound into a mono one.
   */
  async renameSlot(node: number, newName: string, options: SampleWriteOptions = {}): Promise<void> {
    const name = cutToBytes(newName.trim(), SOUND_NAME_MAX_BYTES);
    if (name === '') throw new Error('renameSlot: newName must not be empty');
    const writeOptions: SampleWriteOptions = { ...options, intent: 'same-device' };
    this.guard(writeOptions, {}, node);
    let current: SoundMetadata | undefined;
    try {
      current = await this.fs.getFileMetadata(node);
    } catch {
      current = undefined;
    }
    const positive = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v > 0;
    if (!current || !positive(current.channels) || !positive(current.samplerate))
      throw new Error(
        `I couldn't read the settings for slot ${options.slot ?? node}, so I didn't rename it. Reconnect the device and try again.`,
      );
    await this.fs.setFileMetadata(
      node,
      {
        name,
        channels: current.channels,
        samplerate: current.samplerate,
        format: current.format ?? 's16',
      },
      writeOptions,
    );
  }
}
