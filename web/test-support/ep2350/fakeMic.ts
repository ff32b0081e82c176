// An in-memory EP-2350 and the native commands the page calls on it, for page tests: the scan,
// file reads, the journaled transaction with its request rules and space checks, interrupted
// journals with their snapshots, the config quarantine, the restore files of the saved
// copies, and a config written as a run (with its unfinished runs and kept notes). It follows
// the command shapes and refusal texts of the native side, and `micContract.ts` holds it to the
// same cases as the real commands in kestrin-headless (`e2e/ep2350Contract.e2e.ts`), whose
// volume layer is in turn held to the Linux one on a real folder or a small tmpfs
// (`src/ep2350/tests/volume_contract_test.cpp`). Where it differs from them:
// - Files live in memory: nothing is flushed, so no write is torn by a power cut; a transaction
//   stops part way only where a test sets `failAfter`, leaving its journal.
// - Its identity is given (`pairingId`, `generationId`, `blockers`), not found from the volume's
//   file system, size, label and USB device: every mic scans as FAT, of a capacity in range,
//   with a recognised label.
// - Used space is the sum of the files' sizes; the real volume counts whole clusters.
// - Of the checks a sample's bytes pass before they are written it keeps only the first (a
//   RIFF/WAVE header, 44 bytes or more); the real commands check its format as well.
// - It holds no kept notes and no boot volumes, and nothing ejects it.
import type { FakeHandler } from '../fakeBridge';

/** A raw body's bytes, however the caller made them. */
function bytesOf(p: unknown): Uint8Array {
  if (p instanceof ArrayBuffer) return new Uint8Array(p).slice();
  if (ArrayBuffer.isView(p)) return new Uint8Array(p.buffer, p.byteOffset, p.byteLength).slice();
  throw 'the command takes its bytes as the raw body';
}

export interface FakeMicOptions {
  path?: string;
  name?: string;
  /** Capacity of the volume in bytes. */
  totalBytes?: number;
  allocationUnit?: number | null;
  pairingId?: string | null;
  generationId?: string | null;
  blockers?: string[];
  files?: Record<string, Uint8Array | string>;
}

export interface FakeJournal {
  transactionId: string;
  volume: string;
  pairingId: string | null;
  generationId: string | null;
  startedAtSecs: number;
  snapshotted: string[];
  lastStep: string;
}

interface Snapshot {
  volume: string;
  files: [string, Uint8Array | null][];
}

type Step = 'interim-config' | 'pre-deletions' | 'audio' | 'config';

const utf8 = new TextEncoder();
const toBytes = (v: Uint8Array | string) => (typeof v === 'string' ? utf8.encode(v) : v);
const norm = (name: string) => name.replace(/\\/g, '/').toLowerCase();

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes.slice()));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function protectedName(name: string): string | undefined {
  const n = norm(name);
  const base = n.slice(n.lastIndexOf('/') + 1);
  if (base === 'config.json')
    return `'${name}' is the file the device boots from and cannot be written as a sample`;
  if (base.length === 12 && /^ks[sc]/.test(base) && base.endsWith('.tmp'))
    return `'${name}' is a staging name and cannot be a sample`;
  if (/^[1-4]_\.wav$/.test(base)) return `'${name}' is a factory sample and is left alone`;
  if (base.length < 4 || !base.endsWith('.wav'))
    return `'${name}' is not a WAV and will not be touched`;
  return undefined;
}

function referenced(config: unknown): string[] {
  if (typeof config !== 'object' || config === null || Array.isArray(config)) return [];
  const samples = (config as { samples?: unknown }).samples;
  if (!Array.isArray(samples)) return [];
  return samples.flatMap((s) =>
    typeof s === 'object' && s !== null && typeof (s as { file?: unknown }).file === 'string'
      ? [norm((s as { file: string }).file)]
      : [],
  );
}

function parseObject(label: string, text: string): Record<string, unknown> {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch (e) {
    throw `the ${label} config is not valid JSON: ${String(e)}`;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v))
    throw `the ${label} config must be a JSON object, not an array or a bare value`;
  return v as Record<string, unknown>;
}

export class FakeMic {
  readonly path: string;
  name: string;
  totalBytes: number;
  allocationUnit: number | null;
  pairingId: string | null;
  generationId: string | null;
  blockers: string[];
  connected = true;
  /** Files on the volume by their exact name. */
  readonly files = new Map<string, Uint8Array>();
  readonly journals: FakeJournal[] = [];
  readonly snapshots = new Map<string, Snapshot>();
  /** The application data folder's `ep2350-backups`. */
  readonly restoreFiles = new Map<string, Uint8Array>();
  readonly quarantined: { path: string; bytes: Uint8Array }[] = [];
  /** Every transaction request, as sent. */
  readonly requests: Record<string, unknown>[] = [];
  /** Unfinished run records, as `ep2350_unfinished_runs` lists them. */
  readonly runs: { journal: { operationId: string; pairingId: string } }[] = [];
  /** Makes the next transaction stop after this step, leaving its journal. */
  failAfter: Step | 'snapshot' | null = null;
  private ids = 0;
  private clock = 1_700_000_000;

  constructor(options: FakeMicOptions = {}) {
    this.path = options.path ?? '/media/user/TINGDISK';
    this.name = options.name ?? 'TINGDISK';
    this.totalBytes = options.totalBytes ?? 1_048_576;
    this.allocationUnit = options.allocationUnit === undefined ? 512 : options.allocationUnit;
    this.pairingId = options.pairingId === undefined ? 'usb-EP2350_0042' : options.pairingId;
    this.generationId = options.generationId === undefined ? 'a'.repeat(64) : options.generationId;
    this.blockers = options.blockers ?? [];
    for (const [name, data] of Object.entries(options.files ?? {}))
      this.files.set(name, toBytes(data));
  }

  text(name: string): string | undefined {
    const b = this.files.get(name);
    return b && new TextDecoder().decode(b);
  }

  private find(name: string): string | undefined {
    const n = norm(name);
    return [...this.files.keys()].find((k) => norm(k) === n);
  }

  get usedBytes(): number {
    let sum = 0;
    for (const b of this.files.values()) sum += b.length;
    return sum;
  }

  get freeBytes(): number {
    return Math.max(0, this.totalBytes - this.usedBytes);
  }

  volume() {
    const files = [...this.files.entries()]
      .map(([name, b]) => ({ name, size: b.length }))
      .sort((x, y) => (x.name < y.name ? -1 : 1));
    return {
      path: this.path,
      name: this.name,
      hasConfig: this.find('config.json') !== undefined,
      files,
      usedBytes: this.usedBytes,
      totalBytes: this.totalBytes,
      freeBytes: this.freeBytes,
      allocationUnit: this.allocationUnit,
      identity: {
        writeEligible: this.blockers.length === 0,
        filesystem: 'vfat',
        isFat: true,
        capacityInRange: true,
        labelRecognised: true,
        hasFactoryArtefact: false,
        usbMatched: this.pairingId !== null,
        usbSerial: null,
        generationId: this.generationId,
        pairingId: this.pairingId,
        blockers: this.blockers,
      },
    };
  }

  private writable(volume: unknown) {
    if (!this.connected || volume !== this.path) throw `No EP-2350 is connected at '${volume}'`;
    if (this.blockers.length > 0)
      throw `This volume has not been confirmed as an EP-2350: ${this.blockers.join('; ')}`;
  }

  // Each file is staged beside the one it replaces, so it needs all of its bytes free.
  private ensureSpace(bytes: number, label: string) {
    if (bytes > this.freeBytes)
      throw `there is not enough room to write ${label}: it needs ${bytes} bytes and ${this.freeBytes} are free`;
  }

  private put(name: string, data: Uint8Array) {
    const existing = this.find(name);
    if (existing) this.files.delete(existing);
    this.files.set(existing ?? name, data);
  }

  private remove(name: string) {
    const existing = this.find(name);
    if (existing) this.files.delete(existing);
  }

  commit(request: Record<string, unknown>) {
    this.requests.push(request);
    this.writable(request.volume);
    const audio = request.audio as { name: string; data: Uint8Array } | null | undefined;
    const pre = (request.preDeletions as string[] | undefined) ?? [];
    const del = (request.deletions as string[] | undefined) ?? [];
    for (const name of [...(audio ? [audio.name] : []), ...pre, ...del]) {
      const reason = protectedName(name);
      if (reason) throw reason;
    }
    // The mic's own first check of a sample, with its words (the rest of its checks are not kept).
    if (audio) {
      const ascii = (at: number, text: string) =>
        [...text].every((c, i) => audio.data[at + i] === c.charCodeAt(0));
      if (audio.data.length < 44)
        throw `'${audio.name}' failed its check: the file is ${audio.data.length} bytes, too short to be a WAV`;
      if (!ascii(0, 'RIFF') || !ascii(8, 'WAVE'))
        throw `'${audio.name}' failed its check: the file does not start with a RIFF/WAVE header`;
    }
    const interimText = request.interimConfigText as string | null | undefined;
    const finalText = request.configText as string | null | undefined;
    const interim = interimText != null ? parseObject('interim', interimText) : undefined;
    const final = finalText != null ? parseObject('final', finalText) : undefined;
    let live: unknown;
    let liveUnreadable: string | undefined;
    const liveName = this.find('config.json');
    if (liveName) {
      try {
        live = JSON.parse(this.text(liveName)!);
      } catch (e) {
        liveUnreadable = `it is not valid JSON: ${String(e)}`;
      }
    }
    if (pre.length > 0 && !interim)
      throw 'a file cannot be removed before the audio is written without an interim config to keep the device bootable';
    if (pre.length > 0 && interim) {
      const hit = pre.find((n) => referenced(interim).includes(norm(n)));
      if (hit)
        throw `the interim config still references '${hit}', which this write is about to delete`;
    }
    if (final) {
      const hit = del.find((n) => referenced(final).includes(norm(n)));
      if (hit) throw `the config being written still references '${hit}', which this write deletes`;
    }
    if (interim && !final)
      throw 'an interim config was supplied with no final config, which would leave the slot unassigned';
    if (audio && final && !referenced(final).includes(norm(audio.name)))
      throw `the config being written does not reference '${audio.name}', so the uploaded audio would be orphaned`;
    if (!final && del.length > 0 && liveUnreadable)
      throw `the config on the device cannot be read (${liveUnreadable}), so these files cannot be proven unused and will not be deleted`;
    if (!final && del.length > 0 && live !== undefined) {
      const hit = del.find((n) => referenced(live).includes(norm(n)));
      if (hit)
        throw `the config on the device still references '${hit}', so deleting it would leave the slot pointing at nothing`;
    }
    const outstanding = this.journals.find((j) =>
      j.pairingId ? j.pairingId === this.pairingId : j.volume === request.volume,
    );
    if (outstanding)
      throw `An earlier change to this device did not finish (it stopped after the '${outstanding.lastStep}' step).  Restore it or accept the device as it is before writing anything else.`;

    const transactionId = `tx-${++this.ids}`;
    const names = [
      ...(interim || final ? ['config.json'] : []),
      ...(audio ? [audio.name] : []),
      ...pre,
      ...del,
    ];
    const snapshot: Snapshot = {
      volume: request.volume as string,
      files: names.map((n) => {
        const found = this.find(n);
        return [n, found ? this.files.get(found)!.slice() : null];
      }),
    };
    this.snapshots.set(transactionId, snapshot);
    const journal: FakeJournal = {
      transactionId,
      volume: request.volume as string,
      pairingId: this.pairingId,
      generationId: this.generationId,
      startedAtSecs: this.clock++,
      snapshotted: snapshot.files.filter(([, b]) => b !== null).map(([n]) => n),
      lastStep: 'snapshot',
    };
    this.journals.push(journal);
    const step = (name: Step | 'snapshot') => {
      journal.lastStep = name;
      if (this.failAfter === name) {
        this.failAfter = null;
        throw `The mic stopped answering after the '${name}' step`;
      }
    };
    step('snapshot');
    if (interimText != null) {
      this.ensureSpace(utf8.encode(interimText).length, 'the interim config');
      this.put('config.json', utf8.encode(interimText));
      step('interim-config');
    }
    if (pre.length > 0) {
      for (const n of pre) this.remove(n);
      step('pre-deletions');
    }
    if (audio) {
      this.ensureSpace(audio.data.length, audio.name);
      this.put(audio.name, audio.data.slice());
      step('audio');
    }
    if (finalText != null) {
      this.ensureSpace(utf8.encode(finalText).length, 'the config');
      this.put('config.json', utf8.encode(finalText));
      step('config');
    }
    for (const n of del) this.remove(n);
    this.journals.splice(this.journals.indexOf(journal), 1);
    return { transactionId, snapshotted: journal.snapshotted };
  }

  restoreSnapshot(transactionId: string, volume: string) {
    this.writable(volume);
    const snapshot = this.snapshots.get(transactionId);
    if (!snapshot) throw 'There is no saved copy for that change.';
    const out: string[] = [];
    for (const [name, bytes] of snapshot.files) {
      if (bytes) {
        this.put(name, bytes.slice());
        out.push(name);
      } else if (this.find(name)) {
        this.remove(name);
        out.push(`removed ${name}`);
      }
    }
    const i = this.journals.findIndex((j) => j.transactionId === transactionId);
    if (i >= 0) this.journals.splice(i, 1);
    return out;
  }

  /** Command handlers for `createFakeBridge`. */
  handlers(): Record<string, FakeHandler> {
    const args = (p: unknown) => (p ?? {}) as Record<string, unknown>;
    return {
      scan_ep2350_volumes: () => ({
        volumes: this.connected ? [this.volume()] : [],
        bootVolumes: [],
      }),
      read_ep2350_file: (p) => {
        const { volume, name } = args(p);
        if (!this.connected || volume !== this.path) throw `No EP-2350 is connected at '${volume}'`;
        const found = this.find(String(name));
        if (!found) throw `'${name}' is not on the mic`;
        return this.files.get(found)!.slice();
      },
      // As the command takes them: the audio's bytes as the raw body, the request beside them,
      // or (a JSON call) as an array of numbers in `audio.data`.
      commit_ep2350_transaction: (p, raw) => {
        const request = { ...((raw ?? args(p)).request as Record<string, unknown>) };
        const audio = request.audio as { name: string; data?: number[] } | undefined;
        if (raw && audio) request.audio = { name: audio.name, data: bytesOf(p) };
        else if (audio)
          request.audio = { name: audio.name, data: Uint8Array.from(audio.data ?? []) };
        return this.commit(request);
      },
      list_ep2350_interrupted: () =>
        [...this.journals].sort((a, b) => b.startedAtSecs - a.startedAtSecs),
      restore_ep2350_snapshot: (p) => {
        const { transactionId, volume } = args(p);
        return this.restoreSnapshot(String(transactionId), String(volume));
      },
      dismiss_ep2350_interrupted: (p) => {
        const i = this.journals.findIndex((j) => j.transactionId === args(p).transactionId);
        if (i >= 0) this.journals.splice(i, 1);
        return null;
      },
      quarantine_ep2350_config: (p) => {
        this.writable(args(p).volume);
        const found = this.find('config.json');
        if (!found) throw 'There is no config.json on the mic to keep';
        const path = `/data/ep2350-quarantine/config-${this.quarantined.length + 1}.json`;
        this.quarantined.push({ path, bytes: this.files.get(found)!.slice() });
        return { id: `q${this.quarantined.length}`, path, bytes: this.files.get(found)!.length };
      },
      ep2350_write_config: async (p) => {
        const { path, configText, expectedConfigSha256 } = args(p);
        this.writable(path);
        if (this.runs.some((r) => r.journal.pairingId === this.pairingId))
          throw 'An earlier change to this mic did not finish. Resume or dismiss it first.';
        const found = this.find('config.json');
        const current = found ? await sha256Hex(this.files.get(found)!) : 'absent';
        if (current !== expectedConfigSha256)
          throw 'The mic changed since you opened this, so nothing was written.';
        if (found) this.files.delete(found);
        this.put('config.json', toBytes(String(configText)));
        this.ids += 1;
        return {
          operationId: `op-${this.ids}`,
          outcome: { finished: { finalDigest: 'f'.repeat(64), exceptions: [], movedAside: [] } },
          recoveryPointId: `rp-${this.ids}`,
          testStateId: null,
        };
      },
      ep2350_unfinished_runs: () => [...this.runs],
      ep2350_dismiss_run: (p) => {
        const i = this.runs.findIndex((r) => r.journal.operationId === args(p).operationId);
        if (i >= 0) this.runs.splice(i, 1);
        return null;
      },
      ep2350_kept_notes: () => [],
      ep2350_write_restore_file: (p, raw) => {
        const { name } = raw ?? args(p);
        if (typeof name !== 'string' || !/^[a-z0-9-]{1,80}-(a|b|kept)\.json$/.test(name))
          throw 'Not a restore point file name';
        this.restoreFiles.set(name, raw ? bytesOf(p) : Uint8Array.from(args(p).data as number[]));
        return null;
      },
    };
  }

  /** The saved copies' store over `restoreFiles`. */
  copyStore() {
    return {
      read: async (name: string) => this.restoreFiles.get(name)?.slice() ?? null,
      write: async (name: string, data: Uint8Array) => {
        await this.handlers().ep2350_write_restore_file(data, { name });
      },
    };
  }
}
