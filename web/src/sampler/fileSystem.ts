// The file operations of a connected sampler over the file command: list, read, write, delete,
// play and the sound metadata. One instance per lock: the connection's own, or the private lock
// of an exclusive session.
import type { AsyncMutex } from './asyncMutex';
import {
  classifyDeviceError,
  formatDeviceError,
  replyErrorText,
  type DeviceErrorInfo,
} from './deviceStatus';
import { errorMessage } from '../platform/errors';
import { cutToBytes } from '../platform/fileNames';
import {
  DataPageRefusedError,
  DevicePutInitError,
  MetadataRefusedError,
  UnreadableMetadataError,
  abortError,
  isMetadataRefusedError,
} from './errors';
import {
  DEFAULT_CHUNK_SIZE,
  FILE_INIT_REPLY_LENGTH,
  buildFileDeleteMessage,
  buildFileGetDataMessage,
  buildFileGetInitMessage,
  buildFileInitMessage,
  buildFileListMessage,
  buildFilePutDataMessage,
  buildFilePutInitMessage,
  buildMetadataGetMessage,
  buildMetadataSetMessage,
  buildMetadataSetPagedInitMessage,
  buildMetadataSetPagedPageMessage,
  buildPlaybackMessage,
  buildProjectSwitchMessage,
  filePageSize,
  metadataPageSize,
  parseFileGetDataResponse,
  parseFileGetInitResponse,
  parseFileInitResponse,
  parseFileListResponse,
  parseFilePutInitResponse,
  parseGroupDumpResponse,
  singleMetadataLimit,
  type FileEntry,
  type GroupDump,
} from './fileProtocol';
import { debug, debugWarn, sessionLog } from './log';
import {
  bracesBalance,
  isMultisample,
  parseMetadataText,
  soundFormatFromFolder,
  SOUND_NAME_MAX_BYTES,
  type SoundFormat,
  type SoundMetadata,
} from './metadata';
import { capabilitiesOf, type ModelId } from './models';
import type { DeviceSafety } from './safety';
import { SESSION2_PROJECT_SWITCH, encodeUtf8 } from './sysex';
import type { RequestOptions } from './transport';

export const LIST_PAGE_LIMIT = 100;
/**
 * Page numbers of a write are 16 bits: the data pages and the empty page that ends the file must
 * all fit (pages 0 to 65,535), or the numbers wrap and later pages land over the file's start.
 */
export const MAX_PUT_DATA_PAGES = 65_535;
/** The smallest chunk size whose pages still carry data. */
export const MIN_CHUNK_SIZE = 64;
export const METADATA_PAGE_LIMIT = 10;
export const FOLDER_METADATA_PAGE_LIMIT = 20;

/** Experimental commands stay off until their reply layouts are verified on hardware. */
export const SYSEX_EXPERIMENTAL_FLAGS = Object.freeze({ projectSwitch: false, groupDump: false });

export type WriteIntent = 'new-upload' | 'same-device' | 'cross-device';

/** Passed by the caller with every sample write. */
export interface SampleWriteOptions {
  slot?: number;
  intent?: WriteIntent;
  fittedBefore?: string[];
  zonesAfterRefusal?: unknown[];
  droppedAfterRefusal?: string[];
  rootNoteAfterRefusal?: number;
  /**
   * A sound the device may put in another slot than the one asked for (a project push follows
   * it there); otherwise landing elsewhere fails the write.
   */
  acceptOtherSlot?: boolean;
  /** Filled in by the write once the slot has read back as sent. */
  written?: ReadBackSound;
}

/** A sound as its slot read back after a write: where it is and what the device holds. */
export interface ReadBackSound {
  nodeId: number;
  slot: number;
  size: number;
  crc: number;
  /** The audio as sent (after any rate conversion), which the device's crc matched. */
  pcm: Uint8Array;
  /** The settings the slot reads back. */
  metadata: SoundMetadata;
}

export type ProgressCallback = (done: number, total: number) => void;

export interface DownloadResult {
  data: Uint8Array;
  filename: string;
  size: number;
}

export interface StorageInfo {
  maxCapacity: number;
  freeSpace: number;
  usedSpace: number;
}

/**
 * Where the sample write policy plugs in: the write guard of a metadata write and the default
 * tempo and invariant checks of every metadata write. Without hooks metadata goes as given.
 */
export interface SampleWriteHooks {
  /** `options` is undefined when the caller gave none, which the guard treats as a fault. */
  guardMetadataWrite?(
    node: number,
    metadata: SoundMetadata,
    options: SampleWriteOptions | undefined,
    model: ModelId | null,
  ): Promise<{ metadata: SoundMetadata; report?: () => void }>;
  addDefaultTempo?(metadata: SoundMetadata, node: number, model: ModelId | null): void;
  checkInvariants?(metadata: SoundMetadata, node: number): void;
}

/** What the operations need of their connection. */
export interface FileSystemHost {
  sendRequest(payload: Uint8Array, options?: RequestOptions): Promise<Uint8Array>;
  chunkSize: number;
  /** The chunk size came from a FILE_INIT reply too short to name one. */
  chunkUnconfirmed?: boolean;
  /**
   * Set once such a device turned down a page of that size: short replies then give this
   * chunk size, the one asked for.
   */
  shortReplyChunk?: number;
  readonly safety: DeviceSafety;
  readonly connectionGeneration: number;
  readonly hooks: SampleWriteHooks;
  connectedModel(): ModelId | null;
  soundFormatCache: SoundFormatCache;
}

export interface SoundFormatCache {
  generation: number;
  cached: boolean;
  value?: SoundFormat;
  inflight?: Promise<SoundFormat | undefined>;
}

/** What a data page's reply says when the device turned it down (16 and 64 pass, as for reads). */
function pageRefusal(reply: Uint8Array): DeviceErrorInfo | null {
  if (reply.length >= 2 && (reply[1] === 16 || reply[1] === 64)) return null;
  return classifyDeviceError(reply);
}

export function emptySoundFormatCache(generation: number): SoundFormatCache {
  return { generation, cached: false };
}

export class SamplerFileSystem {
  constructor(
    private readonly host: FileSystemHost,
    readonly mutex: AsyncMutex,
  ) {}

  get chunkSize(): number {
    return this.host.chunkSize;
  }

  private send(payload: Uint8Array, options?: RequestOptions): Promise<Uint8Array> {
    return this.host.sendRequest(payload, options);
  }

  /** Opens the file session; the device's answer sets the page sizes. Takes no lock. */
  async initializeFileSession(): Promise<number> {
    const reply = await this.send(buildFileInitMessage(DEFAULT_CHUNK_SIZE));
    // A refusal carries text where the chunk size would be: reading it as one would size
    // every page from garbage.
    if (reply.length >= 2 && reply[1] !== 0)
      throw new Error(`FILE_INIT refused: ${replyErrorText(reply)}`);
    const short = reply.length < FILE_INIT_REPLY_LENGTH;
    const chunkSize =
      (short ? this.host.shortReplyChunk : undefined) ?? parseFileInitResponse(reply);
    // Below this no page has room for data, and a transfer would never advance.
    if (chunkSize < MIN_CHUNK_SIZE) {
      sessionLog(
        'warn',
        `[Device] Ignoring chunk size ${chunkSize}; keeping ${this.host.chunkSize}`,
      );
      return this.host.chunkSize;
    }
    this.host.chunkSize = chunkSize;
    this.host.chunkUnconfirmed = short;
    return chunkSize;
  }

  private async listPage(node: number, page: number): Promise<FileEntry[]> {
    const reply = await this.send(buildFileListMessage(node, page));
    const status = reply.length >= 2 ? reply[1] : 0;
    if (status >= 1 && status <= 63) {
      const text = replyErrorText(reply);
      sessionLog('warn', `[Device] File list refused: node=${node}, page=${page}, ${text}`);
      throw new Error(`File list failed: ${text}`);
    }
    return parseFileListResponse(reply);
  }

  listFiles(node = 0, page = 0): Promise<FileEntry[]> {
    return this.mutex.execute(() => this.listPage(node, page));
  }

  /** Every page of a folder until one comes back empty (at most 101 pages). */
  async listAllFiles(node = 0): Promise<FileEntry[]> {
    const all: FileEntry[] = [];
    for (let page = 0; ; page++) {
      const entries = await this.listFiles(node, page);
      if (entries.length === 0) break;
      all.push(...entries);
      if (page >= LIST_PAGE_LIMIT) {
        debugWarn(`Reached page limit (${LIST_PAGE_LIMIT}), stopping pagination`);
        break;
      }
    }
    return all;
  }

  /** Reads metadata pages; the text is decoded as one stream so no character is split. */
  private async readMetadataText(node: number, lastPage: number, braceTest: boolean) {
    const decoder = new TextDecoder('utf-8');
    let text = '';
    for (let page = 0; ; page++) {
      if (page > 0) await this.mutex.yieldIfContended();
      const reply = await this.send(buildMetadataGetMessage(node, page));
      if (reply.length <= 4) break;
      const body = reply.subarray(4);
      const nul = body.indexOf(0);
      text += decoder.decode(nul >= 0 ? body.subarray(0, nul) : body, { stream: nul < 0 });
      if (nul >= 0) return { text, limited: false };
      if (braceTest && text.includes('{') && bracesBalance(text)) break;
      if (page >= lastPage) return { text: text + decoder.decode(), limited: true };
    }
    return { text: text + decoder.decode(), limited: false };
  }

  private async readMetadata(
    node: number,
    failOnUnreadable: boolean,
  ): Promise<SoundMetadata | undefined> {
    const { text, limited } = await this.readMetadataText(node, METADATA_PAGE_LIMIT, true);
    if (limited) {
      sessionLog('warn', `[Device] Metadata page limit reached for fileId=${node}`);
      debugWarn(`Reached page limit (${METADATA_PAGE_LIMIT}) for metadata, stopping`);
    }
    if (text.trim() === '') return undefined;
    const result = parseMetadataText(text);
    if (result.kind === 'whole') return result.metadata;
    if (result.kind === 'partial') {
      if (result.byKeys)
        sessionLog('warn', `[Device] Recovered partial metadata for fileId=${node}`);
      return result.metadata;
    }
    sessionLog('error', `[Device] Metadata parse failed for fileId=${node}`);
    debugWarn('[Device] Metadata text:', text.slice(0, 200));
    if (failOnUnreadable) throw new UnreadableMetadataError(node);
    return undefined;
  }

  getFileMetadata(
    node: number,
    options: { failOnUnreadable?: boolean } = {},
  ): Promise<SoundMetadata | undefined> {
    return this.mutex.execute(() => this.readMetadata(node, options.failOnUnreadable ?? false));
  }

  async setFileMetadata(
    node: number,
    metadata: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<void> {
    const guard = this.host.hooks.guardMetadataWrite;
    const guarded = guard
      ? await guard(node, metadata, options, this.host.connectedModel())
      : { metadata };
    await this.mutex.execute(async () => {
      await this.initializeFileSession();
      await this.sendMetadata(node, guarded.metadata);
      await this.initializeFileSession();
    });
    guarded.report?.();
  }

  /** Sends metadata, once more when the device turned down only the tempo. Takes no lock. */
  async sendMetadata(
    node: number,
    metadata: SoundMetadata,
    options: { strict?: boolean } = {},
  ): Promise<void> {
    try {
      await this.sendMetadataOnce(node, structuredClone(metadata), options);
    } catch (e) {
      const model = this.host.connectedModel();
      if (
        isMetadataRefusedError(e) &&
        e.setting === 'sound.bpm' &&
        model !== null &&
        capabilitiesOf(model).supportsSampleTimeModeWrite
      ) {
        sessionLog(
          'warn',
          `[Device] METADATA_SET refused over sound.bpm for fileId=${node}; sending the same settings once more`,
        );
        await this.sendMetadataOnce(node, structuredClone(metadata), options);
        return;
      }
      throw e;
    }
  }

  /** One metadata write; `metadata` is the caller's copy and is changed. Takes no lock. */
  async sendMetadataOnce(
    node: number,
    metadata: SoundMetadata,
    options: { strict?: boolean; skipBpmDefault?: boolean } = {},
  ): Promise<void> {
    const strict = options.strict ?? false;
    // Device-computed keys sent back are refused as out of range.
    for (const key of ['crc', 'type', 'sound.loopstart', 'sound.loopend']) delete metadata[key];
    const bpm = metadata['sound.bpm'];
    if (bpm !== undefined && !(typeof bpm === 'number' && Number.isFinite(bpm) && bpm > 0)) {
      debugWarn(
        `[sendMetadata] Dropping invalid sound.bpm ${String(bpm)} from metadata for file ${node}`,
      );
      delete metadata['sound.bpm'];
    }
    if (metadata['time.mode'] === 'bpm' && metadata['sound.bpm'] === undefined) {
      debugWarn(
        `[sendMetadata] Forcing time.mode='off' on file ${node} because sound.bpm is missing or invalid`,
      );
      delete metadata['time.mode'];
    }
    if (!options.skipBpmDefault)
      this.host.hooks.addDefaultTempo?.(metadata, node, this.host.connectedModel());
    if (typeof metadata.name === 'string')
      metadata.name = cutToBytes(metadata.name, SOUND_NAME_MAX_BYTES);
    this.host.hooks.checkInvariants?.(metadata, node);

    const json = JSON.stringify(metadata);
    const bytes = encodeUtf8(json);
    const chunk = this.host.chunkSize;
    if (!isMultisample(metadata) && bytes.length <= singleMetadataLimit(chunk)) {
      debug(`[UPLOAD] Setting metadata (simple): ${bytes.length} bytes`);
      const reply = await this.send(buildMetadataSetMessage(node, json));
      const info = classifyDeviceError(reply);
      if (!info) return;
      const text = formatDeviceError(info);
      // Devices differ on how long one METADATA_SET may be: one that counts the packed frame
      // against its chunk turns down a text longer than a page, which the paged write carries.
      if (info.rawString.includes('invalid length') && bytes.length > metadataPageSize(chunk)) {
        debug(
          `[UPLOAD] METADATA_SET too long for one message (${bytes.length} bytes); sending paged`,
        );
        await this.sendMetadataPaged(node, bytes, strict);
        return;
      }
      debug(`[UPLOAD] METADATA_SET ${text}`);
      sessionLog('error', `[Device] METADATA_SET failed: fileId=${node}, ${text}`);
      if (info.refusesValue) throw new MetadataRefusedError(text, info.rawString, true);
      throw new Error(`METADATA_SET failed: ${text}`);
    }
    await this.sendMetadataPaged(node, bytes, strict);
  }

  private async sendMetadataPaged(node: number, bytes: Uint8Array, strict: boolean): Promise<void> {
    const chunk = this.host.chunkSize;
    debug(`[UPLOAD] Setting metadata (paged): ${bytes.length} bytes, chunkSize=${chunk}`);
    let kept: MetadataRefusedError | undefined;
    const keep = (e: MetadataRefusedError | undefined) => {
      if (!e) return;
      if (!kept || (e.refusesValue && !kept.refusesValue)) kept = e;
    };
    const initInfo = classifyDeviceError(
      await this.send(buildMetadataSetPagedInitMessage(node, bytes.length)),
    );
    if (initInfo) {
      const text = formatDeviceError(initInfo);
      debug(`[UPLOAD] METADATA_SET_PAGED_INIT ${text}`);
      if (strict) keep(new MetadataRefusedError(text, initInfo.rawString, initInfo.refusesValue));
    }
    const size = metadataPageSize(chunk);
    let page = 0;
    for (let at = 0; at < bytes.length; at += size, page++) {
      const reply = await this.send(
        buildMetadataSetPagedPageMessage(page, bytes.subarray(at, at + size)),
      );
      keep(this.checkPagedMetadataStep(reply, node, `page ${page}`, strict));
    }
    const final = await this.send(buildMetadataSetPagedPageMessage(page, new Uint8Array(0)));
    keep(this.checkPagedMetadataStep(final, node, 'final page', strict));
    debug(`[UPLOAD] Paged metadata sent: ${page + 1} pages`);
    if (kept) throw kept;
  }

  private checkPagedMetadataStep(
    reply: Uint8Array,
    node: number,
    step: string,
    strict: boolean,
  ): MetadataRefusedError | undefined {
    const info = classifyDeviceError(reply);
    if (!info) return undefined;
    const text = formatDeviceError(info);
    if (info.refusesValue) {
      debug(`[UPLOAD] METADATA_SET_PAGED ${step} ${text}`);
      sessionLog('error', `[Device] METADATA_SET failed: fileId=${node}, ${step}, ${text}`);
      return new MetadataRefusedError(text, info.rawString, true);
    }
    debugWarn(`[UPLOAD] METADATA_SET_PAGED ${step} ${text}`);
    return strict ? new MetadataRefusedError(text, info.rawString, false) : undefined;
  }

  deleteFile(node: number): Promise<void> {
    return this.mutex.execute(async () => {
      const reply = await this.send(buildFileDeleteMessage(node));
      const info = classifyDeviceError(reply);
      if (!info) return;
      const text = formatDeviceError(info);
      sessionLog('error', `[Device] Delete failed: fileId=${node}, ${text}`);
      throw new Error(`Delete failed: ${text}`);
    });
  }

  private playback(node: number, start: boolean): Promise<void> {
    return this.mutex.execute(async () => {
      const info = classifyDeviceError(await this.send(buildPlaybackMessage(node, start)));
      if (info)
        throw new Error(`Playback ${start ? 'start' : 'stop'} failed: ${formatDeviceError(info)}`);
    });
  }

  startPlayback(node: number): Promise<void> {
    return this.playback(node, true);
  }

  stopPlayback(node: number): Promise<void> {
    return this.playback(node, false);
  }

  auditionSlot(node: number): Promise<void> {
    return this.startPlayback(node);
  }

  downloadFile(
    node: number,
    onProgress?: ProgressCallback,
    signal?: AbortSignal,
  ): Promise<DownloadResult> {
    if (signal?.aborted) return Promise.reject(abortError('Download aborted'));
    const safety = this.host.safety;
    return this.mutex.execute(async () => {
      const init = parseFileGetInitResponse(await this.send(buildFileGetInitMessage(node)));
      if (!init) {
        sessionLog('error', `[Device] Download init failed: fileId=${node}, invalid response`);
        throw new Error('Failed to initialize download - invalid response');
      }
      const size = init.size;
      sessionLog('info', `[Device] Download init: fileId=${node}, size=${size}`);
      const limit = Math.min(Math.max(Math.ceil(size / 100) * 2, 50_000), 65_535);
      const pieces: Uint8Array[] = [];
      let received = 0;
      await safety.transferPages('download', async () => {
        for (let page = 0; received < size; page++) {
          // A backup waiting to write needs this read whole, so an abort waits for the end.
          if (signal?.aborted && !safety.writeWaiting) {
            sessionLog(
              'info',
              `[Device] Download aborted: fileId=${node}, page=${page}, ${received}/${size} bytes`,
            );
            safety.droppedRead = `fileId=${node}, ${received}/${size} bytes`;
            throw abortError('Download aborted');
          }
          const chunk = parseFileGetDataResponse(await this.send(buildFileGetDataMessage(page)));
          if (!chunk) {
            sessionLog('error', `[Device] Download chunk failed: fileId=${node}, page=${page}`);
            throw new Error(`Failed to receive chunk ${page}`);
          }
          if (chunk.data.length === 0) {
            sessionLog(
              'error',
              `[Device] Download stalled: fileId=${node}, page=${page}, ${received}/${size} bytes`,
            );
            throw new Error(
              `Download stalled at page ${page}: received empty chunk (${received}/${size} bytes)`,
            );
          }
          pieces.push(chunk.data);
          received += chunk.data.length;
          onProgress?.(received, size);
          if (page + 1 > limit) {
            sessionLog(
              'error',
              `[Device] Download exceeded page limit: fileId=${node}, pages=${limit}, ${received}/${size} bytes`,
            );
            throw new Error(
              `Download exceeded page limit (${limit}) at ${received}/${size} bytes. The file may be corrupted.`,
            );
          }
        }
      });
      const data = new Uint8Array(received);
      let at = 0;
      for (const piece of pieces) {
        data.set(piece, at);
        at += piece.length;
      }
      sessionLog('info', `[Device] Download complete: fileId=${node}, bytes=${data.length}`);
      return { data, filename: init.filename, size };
    }, signal);
  }

  /**
   * PUT_INIT, the data pages and the empty end page; every page's reply is read, and a refused
   * page stops the write. Takes no lock.
   */
  async putFile(req: {
    data: Uint8Array;
    name: string;
    parentNode: number;
    targetFileId: number;
    project: boolean;
    json?: Record<string, unknown>;
    label: string;
    onProgress?: ProgressCallback;
  }): Promise<number> {
    const { data } = req;
    const pageSize = filePageSize(this.host.chunkSize);
    const pages = Math.ceil(data.length / pageSize);
    if (pages > MAX_PUT_DATA_PAGES) {
      sessionLog(
        'error',
        `[Device] Upload refused: ${data.length} bytes need ${pages} pages of ${pageSize}, at most ${MAX_PUT_DATA_PAGES} fit`,
      );
      throw new Error(
        `This file is too large for your EP: ${data.length} bytes need more than ${MAX_PUT_DATA_PAGES} pages. Use a shorter file.`,
      );
    }
    let reply: Uint8Array;
    try {
      reply = await this.send(
        buildFilePutInitMessage({
          project: req.project,
          targetFileId: req.targetFileId,
          parentNode: req.parentNode,
          size: data.length,
          name: req.name,
          json: req.json,
        }),
      );
    } catch (e) {
      sessionLog('error', `[Device] Upload PUT_INIT failed: ${errorMessage(e)}`);
      throw e;
    }
    const init = parseFilePutInitResponse(reply);
    if (init.kind === 'refused') throw new DevicePutInitError(init.status, init.deviceMessage);
    if (init.kind === 'invalid') throw new Error('Failed to initialize upload');
    sessionLog('info', `[Device] Upload init: assignedFileId=${init.fileId}, size=${data.length}`);

    debug(`[EPDeviceConnection] Chunk size: ${this.host.chunkSize}, max raw payload: ${pageSize}`);
    const refused = await this.host.safety.transferPages(req.label, async () => {
      let page = 0;
      for (let at = 0; at < data.length; at += pageSize, page++) {
        const end = Math.min(at + pageSize, data.length);
        const info = pageRefusal(
          await this.send(buildFilePutDataMessage(page, data.subarray(at, end))),
        );
        if (info) return { page, info };
        req.onProgress?.(end, data.length);
      }
      const info = pageRefusal(await this.send(buildFilePutDataMessage(page, new Uint8Array(0))));
      return info ? { page, info } : null;
    });
    if (!refused) return init.fileId;

    const text = formatDeviceError(refused.info);
    // A size taken from a reply that named none may be larger than the device's pages: its
    // first page refused, the write starts again with pages of the size asked for.
    if (
      refused.page === 0 &&
      this.host.chunkUnconfirmed &&
      this.host.chunkSize > DEFAULT_CHUNK_SIZE &&
      this.host.shortReplyChunk === undefined
    ) {
      sessionLog(
        'warn',
        `[Device] The EP turned down a page of ${pageSize} bytes after a FILE_INIT reply that named no chunk size; sending pages for a chunk of ${DEFAULT_CHUNK_SIZE}`,
      );
      this.host.shortReplyChunk = DEFAULT_CHUNK_SIZE;
      await this.initializeFileSession();
      return this.putFile(req);
    }
    sessionLog(
      'error',
      `[Device] Upload page ${refused.page} refused: fileId=${init.fileId}, ${text}`,
    );
    // The device may still hold the write open; a new session closes it.
    await this.initializeFileSession().catch(() => undefined);
    throw new DataPageRefusedError(refused.page, refused.info.rawString, text);
  }

  /** The "sounds" folder's own metadata (capacity, free space, formats). Takes no lock. */
  async readSoundsFolderMetadata(): Promise<SoundMetadata | undefined> {
    const root = await this.listPage(0, 0);
    const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
    if (!sounds) {
      debugWarn('[EPDeviceConnection] Could not find sounds folder for storage info');
      return undefined;
    }
    const { text } = await this.readMetadataText(sounds.nodeId, FOLDER_METADATA_PAGE_LIMIT, false);
    try {
      const value: unknown = JSON.parse(text);
      if (typeof value === 'object' && value !== null && !Array.isArray(value))
        return value as SoundMetadata;
      throw new Error('not an object');
    } catch (e) {
      debugWarn('[EPDeviceConnection] Failed to parse folder metadata:', e);
      return undefined;
    }
  }

  getStorageInfo(): Promise<StorageInfo | undefined> {
    return this.mutex
      .execute(async () => {
        const folder = await this.readSoundsFolderMetadata();
        const maxCapacity = folder?.max_capacity;
        const freeSpace = folder?.free_space_in_bytes;
        if (typeof maxCapacity !== 'number' || typeof freeSpace !== 'number') return undefined;
        const usedSpace = maxCapacity - freeSpace;
        const mb = (n: number) => (n / 1_048_576).toFixed(1);
        debug(
          `[EPDeviceConnection] Storage info: ${mb(usedSpace)} MB used / ${mb(maxCapacity)} MB total (${mb(freeSpace)} MB free)`,
        );
        return { maxCapacity, freeSpace, usedSpace };
      })
      .catch((e: unknown) => {
        debugWarn('[EPDeviceConnection] Failed to get storage info:', e);
        return undefined;
      });
  }

  /** The device's sound format, read once per connection. */
  getSoundFormat(): Promise<SoundFormat | undefined> {
    const generation = this.host.connectionGeneration;
    let cache = this.host.soundFormatCache;
    if (cache.generation !== generation) {
      cache = emptySoundFormatCache(generation);
      this.host.soundFormatCache = cache;
    }
    if (cache.cached) return Promise.resolve(cache.value);
    if (cache.inflight) return cache.inflight;
    const read = this.mutex
      .execute(async () => {
        const folder = await this.readSoundsFolderMetadata();
        const format = soundFormatFromFolder(folder);
        if (
          folder &&
          this.host.connectionGeneration === generation &&
          this.host.soundFormatCache === cache
        ) {
          cache.cached = true;
          cache.value = format;
          sessionLog(
            'info',
            `[Device] Sound format: ${format ? JSON.stringify(format) : 'none listed'}`,
          );
        }
        return format;
      })
      .finally(() => {
        if (cache.inflight === read) cache.inflight = undefined;
      });
    cache.inflight = read;
    return read;
  }

  async switchActiveProject(project: number): Promise<void> {
    if (!SYSEX_EXPERIMENTAL_FLAGS.projectSwitch)
      throw new Error('switchActiveProject is gated behind SYSEX_EXPERIMENTAL_FLAGS.projectSwitch');
    const message = buildProjectSwitchMessage(project);
    await this.mutex.execute(async () => {
      const reply = await this.send(message, { session2Override: SESSION2_PROJECT_SWITCH });
      const info = classifyDeviceError(reply);
      if (info) throw new Error(`Project switch failed: ${formatDeviceError(info)}`);
    });
  }

  async dumpGroup(groupNode: number): Promise<GroupDump | null> {
    if (!SYSEX_EXPERIMENTAL_FLAGS.groupDump)
      throw new Error(
        'dumpGroup is gated behind SYSEX_EXPERIMENTAL_FLAGS.groupDump until the response layout is hardware-verified',
      );
    return this.mutex.execute(async () =>
      parseGroupDumpResponse(await this.send(buildFileListMessage(groupNode, 0))),
    );
  }
}
