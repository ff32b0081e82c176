// One connection to one sampler: connect (identity, greeting, file session), the safety gate
// around every request, exclusive sessions, and the file operations of the device.
import { AsyncMutex, ClosableMutex } from './asyncMutex';
import { errorMessage } from '../platform/errors';
import {
  DeviceNeedsPowerCycleError,
  TransportConnectCancelledError,
  abortReason,
  isTimeoutError,
} from './errors';
import {
  SamplerFileSystem,
  emptySoundFormatCache,
  type DownloadResult,
  type FileSystemHost,
  type ProgressCallback,
  type SampleWriteHooks,
  type SampleWriteOptions,
  type SoundFormatCache,
  type StorageInfo,
} from './fileSystem';
import { DEFAULT_CHUNK_SIZE, type FileEntry, type GroupDump } from './fileProtocol';
import { internalErrorText, parseGreetingResponse, type GreetingRecord } from './greeting';
import { sessionLog } from './log';
import type { SoundFormat, SoundMetadata } from './metadata';
import { MidiTransport } from './midiTransport';
import { modelFromName, type ModelId } from './models';
import { isUnsupportedDeviceName } from './ports';
import { DeviceSafety, INTERNAL_ERROR_REASON } from './safety';
import { SoundTransfers, type UploadFile } from './soundTransfers';
import { CMD_GREETING, commandPayload } from './sysex';
import type { DeviceEntry, RequestOptions, SysexTransport } from './transport';
import { samplePolicyHooks } from './writeGuard';

export type ConnectedDevice = DeviceEntry & GreetingRecord;
/** A raw upload's parameters, for the narrow device interfaces the tools declare. */
export type RawUploadArgs = Parameters<EPDeviceConnection['uploadRawFile']>;

/** How long an exclusive session waits for a late internal-error report before it starts. */
export const EXCLUSIVE_SETTLE_MS = 1_200;

export interface EPDeviceConnectionOptions {
  transport?: SysexTransport;
  /** The sample write policy by default; `{}` sends metadata as given. */
  hooks?: SampleWriteHooks;
}

export class EPDeviceConnection implements FileSystemHost {
  readonly transport: SysexTransport;
  readonly safety = new DeviceSafety();
  readonly hooks: SampleWriteHooks;
  currentDevice: ConnectedDevice | null = null;
  connectionGeneration = 0;
  connectEpoch = 0;
  private connectSeq = 0;
  chunkSize = DEFAULT_CHUNK_SIZE;
  chunkUnconfirmed = false;
  shortReplyChunk: number | undefined = undefined;
  soundFormatCache: SoundFormatCache = emptySoundFormatCache(0);
  readonly operationMutex = new AsyncMutex();
  private readonly fs: SamplerFileSystem;
  private stopInternalErrorWatch: (() => void) | null = null;
  private readonly answerCheckListeners = new Set<() => void>();

  constructor(options: EPDeviceConnectionOptions = {}) {
    this.transport = options.transport ?? new MidiTransport();
    this.hooks = options.hooks ?? samplePolicyHooks();
    this.fs = new SamplerFileSystem(this, this.operationMutex);
  }

  /** The file operations under the connection's own lock (what the transfers build on). */
  get fileSystem(): SamplerFileSystem {
    return this.fs;
  }

  /** The one write path for sounds over `fs`: this connection's, or an exclusive session's. */
  transfersOver(fs: SamplerFileSystem): SoundTransfers {
    return new SoundTransfers({
      fs,
      product: () => this.currentDevice?.product ?? this.currentDevice?.name ?? null,
    });
  }

  static initializeMidi(): Promise<boolean> {
    return MidiTransport.initialize();
  }

  isConnected(): boolean {
    return this.transport.isConnected();
  }

  getConnectedDevice(): ConnectedDevice | null {
    return this.currentDevice;
  }

  connectedModel(): ModelId | null {
    const d = this.currentDevice;
    return d ? (modelFromName(d.product) ?? modelFromName(d.name)) : null;
  }

  private forgetSoundFormat(): void {
    this.soundFormatCache = emptySoundFormatCache(this.connectionGeneration);
  }

  async connect(entry: DeviceEntry): Promise<ConnectedDevice> {
    this.safety.reset();
    const epoch = this.connectEpoch;
    const check = () => {
      if (epoch !== this.connectEpoch) {
        this.transport.disconnect();
        throw new TransportConnectCancelledError();
      }
    };

    const seq = ++this.connectSeq;
    try {
      await this.transport.connect(entry);
    } catch (e) {
      // A failed connect must not look connected: the transport keeps the ports it stored, and
      // the device of an earlier connect would still be reported as the connected one.
      const overtaken = epoch !== this.connectEpoch || seq !== this.connectSeq;
      if (!(e instanceof TransportConnectCancelledError) && !overtaken) this.disconnect();
      throw e;
    }
    check();

    this.currentDevice = { ...entry };
    this.connectionGeneration++;
    this.forgetSoundFormat();
    this.shortReplyChunk = undefined;
    this.stopInternalErrorWatch?.();
    this.stopInternalErrorWatch = this.transport.onSysex((frame) => {
      const text = internalErrorText(frame);
      if (text !== null) this.safety.markNeedsPowerCycle(INTERNAL_ERROR_REASON, text);
    });

    let greeting: GreetingRecord;
    try {
      greeting = await this.sendGreeting();
      check();
    } catch (e) {
      if (e instanceof TransportConnectCancelledError) throw e;
      // A disconnect that overtook the greeting rejected it; the connect was cancelled.
      if (epoch !== this.connectEpoch) throw new TransportConnectCancelledError();
      sessionLog('error', `[Device] Connection failed: ${errorMessage(e)}`);
      this.disconnect();
      if (e instanceof DeviceNeedsPowerCycleError) throw e;
      throw new Error(`Failed to connect to device: ${errorMessage(e)}`, { cause: e });
    }
    const device: ConnectedDevice = { ...entry, ...greeting };
    this.currentDevice = device;
    sessionLog(
      'info',
      `[Device] Connected: product=${device.product ?? 'unknown'}, serial=${device.serial ?? 'N/A'}, firmware=v${device.os_version ?? 'N/A'}, sku=${device.sku ?? 'N/A'}`,
    );

    if (isUnsupportedDeviceName(device.product) || isUnsupportedDeviceName(entry.name)) {
      sessionLog('info', '[Device] Unsupported product; skipping file session');
      return device;
    }

    try {
      await this.fs.initializeFileSession();
    } catch (e) {
      sessionLog('warn', `[Device] File session init failed: ${errorMessage(e)}`);
    }
    check();
    return device;
  }

  disconnect(): void {
    this.connectEpoch++;
    sessionLog('info', '[Device] Disconnected');
    this.stopInternalErrorWatch?.();
    this.stopInternalErrorWatch = null;
    this.transport.disconnect();
    this.currentDevice = null;
    this.connectionGeneration++;
    this.forgetSoundFormat();
  }

  /** Every request of the connection: refused while the gate is shut; a time-out starts a check. */
  async sendRequest(payload: Uint8Array, options?: RequestOptions): Promise<Uint8Array> {
    try {
      return await this.safety.guard(() => this.transport.sendRequest(payload, options));
    } catch (e) {
      if (isTimeoutError(e)) {
        void this.checkAnswering();
        for (const listener of [...this.answerCheckListeners]) listener();
      }
      throw e;
    }
  }

  async sendGreeting(): Promise<GreetingRecord> {
    return parseGreetingResponse(await this.sendRequest(commandPayload(CMD_GREETING)));
  }

  checkAnswering(): Promise<boolean | null> {
    return this.safety.checkAnswering((ms) => this.transport.inquire(ms));
  }

  needsPowerCycle(): string | null {
    return this.safety.reason;
  }

  portsReplaced(): void {
    this.safety.portsReplaced();
  }

  onAnswerCheck(listener: () => void): () => void {
    this.answerCheckListeners.add(listener);
    return () => this.answerCheckListeners.delete(listener);
  }

  whenIdle(): Promise<void> {
    return this.operationMutex.whenFree();
  }

  transferPages<T>(label: string, fn: () => Promise<T>): Promise<T> {
    return this.safety.transferPages(label, fn);
  }

  /**
   * Runs `fn` with a view of this connection whose operations take a private lock, while the
   * connection's own lock keeps every other operation out.
   */
  async withExclusiveSession<T>(
    fn: (session: SamplerFileSystem) => Promise<T>,
    signal?: AbortSignal,
  ): Promise<T> {
    const safety = this.safety;
    safety.writeHolds++;
    try {
      await this.operationMutex.acquire(signal);
      try {
        if (signal?.aborted) throw abortReason(signal);
        safety.assertSafe();
        if (safety.droppedRead !== null)
          sessionLog(
            'warn',
            `[Device] Exclusive session starting after a download was dropped part way on this connection (${safety.droppedRead})`,
          );
        if (this.stopInternalErrorWatch) {
          await new Promise((resolve) => setTimeout(resolve, EXCLUSIVE_SETTLE_MS));
          safety.assertSafe();
        }
        if (signal?.aborted) throw abortReason(signal);
        const lock = new ClosableMutex();
        try {
          return await fn(new SamplerFileSystem(this, lock));
        } finally {
          lock.close();
        }
      } finally {
        this.operationMutex.release();
      }
    } finally {
      safety.writeHolds--;
    }
  }

  // File operations (each under the operation lock).

  initializeFileSession(): Promise<number> {
    return this.fs.initializeFileSession();
  }
  listFiles(node = 0, page = 0): Promise<FileEntry[]> {
    return this.fs.listFiles(node, page);
  }
  listAllFiles(node = 0): Promise<FileEntry[]> {
    return this.fs.listAllFiles(node);
  }
  getFileMetadata(node: number, options?: { failOnUnreadable?: boolean }) {
    return this.fs.getFileMetadata(node, options);
  }
  setFileMetadata(node: number, metadata: SoundMetadata, options?: SampleWriteOptions) {
    return this.fs.setFileMetadata(node, metadata, options);
  }
  sendMetadata(node: number, metadata: SoundMetadata, options?: { strict?: boolean }) {
    return this.fs.sendMetadata(node, metadata, options);
  }
  sendMetadataOnce(
    node: number,
    metadata: SoundMetadata,
    options?: { strict?: boolean; skipBpmDefault?: boolean },
  ) {
    return this.fs.sendMetadataOnce(node, metadata, options);
  }
  deleteFile(node: number): Promise<void> {
    return this.fs.deleteFile(node);
  }
  startPlayback(node: number): Promise<void> {
    return this.fs.startPlayback(node);
  }
  stopPlayback(node: number): Promise<void> {
    return this.fs.stopPlayback(node);
  }
  auditionSlot(node: number): Promise<void> {
    return this.fs.auditionSlot(node);
  }
  downloadFile(
    node: number,
    onProgress?: ProgressCallback,
    signal?: AbortSignal,
  ): Promise<DownloadResult> {
    return this.fs.downloadFile(node, onProgress, signal);
  }
  uploadRawFile(
    data: Uint8Array,
    name: string,
    parentNode: number,
    targetFileId = 0,
    onProgress?: ProgressCallback,
    isProject = false,
    metadata?: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<number> {
    return this.transfersOver(this.fs).uploadRawFile(
      data,
      name,
      parentNode,
      targetFileId,
      onProgress,
      isProject,
      metadata,
      options,
    );
  }
  uploadFile(
    file: UploadFile,
    parentNode: number,
    targetFileId = 0,
    onProgress?: ProgressCallback,
    displayName?: string,
    options?: SampleWriteOptions,
  ): Promise<number> {
    return this.transfersOver(this.fs).uploadFile(
      file,
      parentNode,
      targetFileId,
      onProgress,
      displayName,
      options,
    );
  }
  renameSlot(node: number, newName: string, options?: SampleWriteOptions): Promise<void> {
    return this.transfersOver(this.fs).renameSlot(node, newName, options);
  }
  readSoundsFolderMetadata(): Promise<SoundMetadata | undefined> {
    return this.fs.readSoundsFolderMetadata();
  }
  getStorageInfo(): Promise<StorageInfo | undefined> {
    return this.fs.getStorageInfo();
  }
  getSoundFormat(): Promise<SoundFormat | undefined> {
    return this.fs.getSoundFormat();
  }
  switchActiveProject(project: number): Promise<void> {
    return this.fs.switchActiveProject(project);
  }
  dumpGroup(groupNode: number): Promise<GroupDump | null> {
    return this.fs.dumpGroup(groupNode);
  }
}
