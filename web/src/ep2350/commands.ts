// The EP-2350 commands the page calls, one method each, over the command bridge. Each answers its
// reply or rejects with the command's error text. Outside the desktop shell the scan and the
// journal list are empty without calling, so the page shows its notice instead of an error.
import { invoke, isNativeShell } from '../platform/bridge';
import type {
  Ep2350CommitReply,
  Ep2350Journal,
  Ep2350Scan,
  Ep2350TransactionRequest,
} from './types';

export interface Ep2350Commands {
  scan(): Promise<Ep2350Scan>;
  readFile(volume: string, name: string): Promise<Uint8Array>;
  commit(request: Ep2350TransactionRequest): Promise<Ep2350CommitReply>;
  listInterrupted(): Promise<Ep2350Journal[]>;
  restoreSnapshot(transactionId: string, volume: string): Promise<string[]>;
  dismissInterrupted(transactionId: string): Promise<void>;
  quarantineConfig(volume: string): Promise<{ path: string }>;
  writeRestoreFile(name: string, data: Uint8Array): Promise<void>;
}

// Replies come from another process: a reply of the wrong shape is an error, not a page crash.
function expectShape<T>(ok: boolean, value: unknown, command: string): T {
  if (!ok) throw new Error(`${command} answered an unexpected reply`);
  return value as T;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

export const ep2350Commands: Ep2350Commands = {
  async scan() {
    if (!isNativeShell()) return { volumes: [], bootVolumes: [] };
    const r = await invoke('scan_ep2350_volumes', {});
    return expectShape<Ep2350Scan>(
      isObject(r) && Array.isArray(r.volumes) && Array.isArray(r.bootVolumes),
      r,
      'scan_ep2350_volumes',
    );
  },
  async readFile(volume, name) {
    const r = await invoke('read_ep2350_file', { volume, name });
    // Checked by shape, not class: bytes may come from another realm (a frame, a test's encoder).
    if (ArrayBuffer.isView(r)) return new Uint8Array(r.buffer, r.byteOffset, r.byteLength);
    if (Object.prototype.toString.call(r) === '[object ArrayBuffer]')
      return new Uint8Array(r as ArrayBuffer);
    return expectShape<Uint8Array>(false, r, 'read_ep2350_file');
  },
  async commit(request) {
    // The audio's bytes are the raw body; the request travels beside them without them.
    const { audio, ...rest } = request;
    const r = audio
      ? await invoke('commit_ep2350_transaction', audio.data, {
          request: { ...rest, audio: { name: audio.name } },
        })
      : await invoke('commit_ep2350_transaction', { request });
    return expectShape<Ep2350CommitReply>(
      isObject(r) && typeof r.transactionId === 'string',
      r,
      'commit_ep2350_transaction',
    );
  },
  async listInterrupted() {
    if (!isNativeShell()) return [];
    const r = await invoke('list_ep2350_interrupted', {});
    return expectShape<Ep2350Journal[]>(
      Array.isArray(r) && r.every((j) => isObject(j) && typeof j.transactionId === 'string'),
      r,
      'list_ep2350_interrupted',
    );
  },
  async restoreSnapshot(transactionId, volume) {
    const r = await invoke('restore_ep2350_snapshot', { transactionId, volume });
    return expectShape<string[]>(Array.isArray(r), r, 'restore_ep2350_snapshot');
  },
  async dismissInterrupted(transactionId) {
    await invoke('dismiss_ep2350_interrupted', { transactionId });
  },
  async quarantineConfig(volume) {
    const r = await invoke('quarantine_ep2350_config', { volume });
    return expectShape<{ path: string }>(
      isObject(r) && typeof r.path === 'string',
      r,
      'quarantine_ep2350_config',
    );
  },
  async writeRestoreFile(name, data) {
    await invoke('ep2350_write_restore_file', data, { name });
  },
};
