// A simulated EP-133 / EP-1320 / EP-40: a node tree with its sounds and projects, the file
// command and its sub-commands, the identity reply and the greeting, refusals with the device's
// own texts, and faults on demand. Plain TypeScript: it runs in Vitest, Node and the browser.
// Written apart from `src/sampler`; both are held to the byte vectors of `golden.ts`, and the
// same simulator answers the native MIDI plugin through the headless host's relay
// (`e2e/nativeTransfers.e2e.ts`). No sampler is at hand to run it against, so where it departs
// from one is stated here:
// - Replies come at once (or `replyDelayMs` late) and in order, one per request; a device's own
//   timing, and a reply lost or late, happen only as faults a test injects.
// - Where the protocol leaves a choice open it takes one by option (`replyDeviceId`,
//   `singleMetadataWrite`); a given device may take the other.
// - Folder node ids come from `seed`; sound node ids are drawn apart from their slots (never
//   equal to them), but not as any device numbers them.
// - Free space is its `capacity` less the bytes written; a device also spends space it does not
//   report (`unreportedUse` models that on request).
// - It checks settings with the texts it knows; a device may refuse more than it does.
// - By default a multisample's zones are not sent back, as on the devices (`returnsZones` makes
//   one that does, for tests of that road only).
import {
  be16,
  be32,
  buildReplyFrame,
  buildReplyFrameFromPayload,
  cString,
  crc32,
  parseRequestFrame,
  replyRoom,
  toBe16,
  toBe32,
  utf8,
  type ParsedRequest,
  type ReplyHeader,
} from './codec';

export type SimModel = 'EP-133' | 'EP-1320' | 'EP-40';

export type SimOp =
  | 'identity'
  | 'greeting'
  | 'file-init'
  | 'put-init'
  | 'put-data'
  | 'get-init'
  | 'get-data'
  | 'list'
  | 'playback'
  | 'delete'
  | 'metadata-set'
  | 'metadata-get'
  | 'metadata-paged-init'
  | 'metadata-paged-page'
  | 'unknown';

export type FaultAction =
  /** The request is carried out but its reply is lost. */
  | { kind: 'drop' }
  /** The reply comes after `ms`. */
  | { kind: 'delay'; ms: number }
  /** The reply comes now and a copy of it again after `ms`, under what is by then an old counter. */
  | { kind: 'late-duplicate'; ms: number }
  /** The reply's session2 is wrong, so it answers nothing. */
  | { kind: 'wrong-session' }
  /** The reply names another device id. */
  | { kind: 'wrong-device-id' }
  /** The reply payload (echo, status, body) is cut to `bytes` bytes. */
  | { kind: 'truncate'; bytes: number }
  /** A data page with no data. */
  | { kind: 'empty-data' }
  /** The metadata text served in place of the real one (NUL-terminated unless `nul` is false). */
  | { kind: 'broken-metadata'; text: string; nul?: boolean }
  /** An internal-error frame in place of the reply. */
  | { kind: 'internal-error'; text: string }
  /** The device is unplugged instead of replying. */
  | { kind: 'disconnect' }
  /** Refused with this status and text; nothing is carried out. */
  | { kind: 'refuse'; status?: number; text: string }
  /** Carried out, but the reply's status byte is `status`. */
  | { kind: 'status'; status: number }
  /** A data page read whose bytes arrive damaged (every data byte flipped). */
  | { kind: 'corrupt' };

export interface FaultMatch {
  op?: SimOp;
  page?: number;
  node?: number;
  /** The node of the sound in this slot (sound node ids are never their slots). */
  slot?: number;
  /** Lets this many matching requests pass before the fault applies. */
  skip?: number;
}

export type Emission = { frame: Uint8Array; delayMs?: number } | { disconnect: true };

export interface SimSound {
  slot: number;
  pcm: Uint8Array;
  metadata?: Record<string, unknown>;
}

export interface SimulatedSamplerOptions {
  model?: SimModel;
  deviceId?: number;
  serial?: string;
  osVersion?: string;
  /** Greeting fields laid over the model's own; a field set to null is left out. */
  greeting?: Record<string, string | null>;
  chunkSize?: number;
  capacity?: number;
  /** Decides the node ids of the folders, which are never fixed. */
  seed?: number;
  /** Whether a reply carries the request's device id or the device's own. */
  replyDeviceId?: 'echo' | 'own';
  /**
   * How long one METADATA_SET may be: a text of at most chunk − 8 bytes, or only what fits
   * one chunk as a packed frame.
   */
  singleMetadataWrite?: 'text-up-to-chunk' | 'frame-fits-chunk';
  identityReply?: boolean;
  sounds?: SimSound[];
  /** Project archives by project number 1 to 9. */
  projects?: Record<number, Uint8Array>;
  /** The project folders that exist (a device only holds the projects it has saved); all nine by default. */
  projectFolders?: number[];
  /** The "formats" list of the sounds folder's metadata. */
  soundFormats?: unknown[];
  /**
   * Whether a multisample's zones come back with its metadata. The samplers never send them,
   * so only a test that needs a device that does sets this.
   */
  returnsZones?: boolean;
  /** A FILE_INIT reply too short to name the chunk size (the device still keeps `chunkSize`). */
  shortFileInitReply?: boolean;
  /** Settings the device turns down when a write would change them after the upload. */
  refusesChangesTo?: string[];
  /**
   * Bytes in use that the free space the device reports leaves out: a write that fits what it
   * reports is turned down part way, when the space really runs out.
   */
  unreportedUse?: number;
  /** Every reply comes this many milliseconds late. */
  replyDelayMs?: number;
  /** At most this many bytes of audio or metadata text in one reply page. */
  readPageBytes?: number;
}

/** A scripted refusal of a sound's settings: the device's text, or null to let it be checked. */
export type MetadataRefusal = (metadata: Record<string, unknown>, node: number) => string | null;

interface Node {
  id: number;
  /** A sound's slot, from its file name. */
  slot?: number;
  name: string;
  parent: number;
  directory: boolean;
  data: Uint8Array;
  metadata: Record<string, unknown>;
}

interface PutState {
  project: boolean;
  nodeId: number;
  slotOrProject: number;
  name: string;
  size: number;
  json: Record<string, unknown>;
  pieces: Uint8Array[];
  received: number;
  nextPage: number;
}

interface Outcome {
  status: number;
  body: number[];
}

const MODEL_INFO: Record<
  SimModel,
  { sku: string; product: string; identity: number[]; romSlots: number; firstUserSlot: number }
> = {
  'EP-133': {
    sku: 'TE032AS001',
    product: 'EP-133',
    identity: [0x01, 0x00, 0x01, 0x00],
    romSlots: 0,
    firstUserSlot: 900,
  },
  'EP-1320': {
    sku: 'TE032AS005',
    product: 'EP-1320',
    identity: [0x01, 0x00, 0x05, 0x00],
    romSlots: 220,
    firstUserSlot: 221,
  },
  'EP-40': {
    sku: 'TE032AS006',
    product: 'EP-40',
    identity: [0x01, 0x00, 0x06, 0x00],
    romSlots: 0,
    firstUserSlot: 900,
  },
};

const PLAYMODES: Record<SimModel, string[]> = {
  'EP-133': ['oneshot', 'key'],
  'EP-1320': ['oneshot', 'key'],
  'EP-40': ['oneshot', 'key', 'loop', 'legato'],
};

function rangesOf(model: SimModel): Record<string, [number, number]> {
  const wide = model === 'EP-1320';
  return {
    'sound.pan': wide ? [-100, 100] : [-16, 16],
    'sound.pitch': wide ? [-36, 36] : [-12, 12],
    'sound.amplitude': [0, 200],
  };
}

const READ_ONLY_KEYS = ['crc', 'type', 'sound.loopstart', 'sound.loopend'];
const PROJECT_SWITCH_NODE = 2000;
const refusal = (text: string, status = 1): Outcome => ({ status, body: [...utf8(text), 0] });
const ok = (body: number[] = []): Outcome => ({ status: 0, body });

export class SimulatedSampler {
  readonly model: SimModel;
  readonly deviceId: number;
  chunkSize: number;
  capacity: number;
  replyDeviceId: 'echo' | 'own';
  singleMetadataWrite: 'text-up-to-chunk' | 'frame-fits-chunk';
  identityReply: boolean;
  returnsZones: boolean;
  shortFileInitReply: boolean;
  refusesChangesTo: string[];
  unreportedUse: number;
  replyDelayMs: number;
  readPageBytes: number | null;
  readonly soundsNode: number;
  readonly projectsNode: number;
  /** Node ids of the project folders 01 to 09, by project number. */
  readonly projectNodes: Record<number, number> = {};
  /** Project set active by the project switch, or null. */
  activeProject: number | null = null;
  playing: number | null = null;
  sessionOpen = false;
  /** Every request received, decoded (for tests that count traffic). */
  readonly log: { op: SimOp; request: ParsedRequest | null }[] = [];
  /** Refuses sound settings by their content, before the device's own checks. */
  metadataRefusal: MetadataRefusal | null = null;
  /**
   * How many multisample settings writes are taken but leave the slot a single sample, as a
   * device does now and then (Infinity: zones never land).
   */
  zoneWritesIgnored = 0;
  /**
   * Where a sound upload lands instead of the slot asked for, as a device sometimes does: the
   * slot to use, or null to keep the one asked for.
   */
  uploadLandsAt: ((requested: number) => number | null) | null = null;
  /** Every sound settings write taken, as sent (after a scripted or own refusal, nothing). */
  readonly metadataWrites: { node: number; metadata: Record<string, unknown> }[] = [];

  private readonly greeting: Record<string, string>;
  private readonly nodes = new Map<number, Node>();
  /** Sound node ids by slot. */
  private readonly slotNodes = new Map<number, number>();
  private nextSoundNode: number;
  private readonly soundFormats: unknown[];
  private faults: { match: FaultMatch; action: FaultAction; times: number; skip: number }[] = [];
  private afterActions: { match: FaultMatch; action: () => void; skip: number }[] = [];
  private put: PutState | null = null;
  private get: { data: Uint8Array } | null = null;
  private pagedMetadata: {
    node: number;
    length: number;
    pieces: number[];
    nextPage: number;
  } | null = null;
  private sender: ((emission: Emission) => void) | null = null;

  constructor(options: SimulatedSamplerOptions = {}) {
    this.model = options.model ?? 'EP-133';
    const info = MODEL_INFO[this.model];
    this.deviceId = options.deviceId ?? 0x21;
    this.chunkSize = options.chunkSize ?? 1024;
    this.capacity = options.capacity ?? 64 * 1024 * 1024;
    this.replyDeviceId = options.replyDeviceId ?? 'echo';
    this.singleMetadataWrite = options.singleMetadataWrite ?? 'text-up-to-chunk';
    this.identityReply = options.identityReply ?? true;
    this.returnsZones = options.returnsZones ?? false;
    this.shortFileInitReply = options.shortFileInitReply ?? false;
    this.refusesChangesTo = options.refusesChangesTo ?? [];
    this.unreportedUse = options.unreportedUse ?? 0;
    this.replyDelayMs = options.replyDelayMs ?? 0;
    this.readPageBytes = options.readPageBytes ?? null;
    this.soundFormats = options.soundFormats ?? [
      { type: 'pcm', formats: [{ 'samplerate.native': 46875 }] },
    ];
    const greeting: Record<string, string | null> = {
      chip_id: 'sim',
      mode: 'normal',
      os_version: options.osVersion ?? '2.0.5',
      product: info.product,
      serial: options.serial ?? `SIM${this.model.replace('-', '')}0001`,
      sku: info.sku,
      sw_version: options.osVersion ?? '2.0.5',
      bl_version: '1.1.0',
      ...options.greeting,
    };
    this.greeting = Object.fromEntries(
      Object.entries(greeting).filter((e): e is [string, string] => e[1] !== null),
    );

    // Folder ids move with the seed so no client can lean on them.
    const seed = options.seed ?? 7;
    let base = 3000 + ((seed * 7919) % 50_000);
    if (base <= PROJECT_SWITCH_NODE + 12) base += 20;
    this.soundsNode = base;
    this.projectsNode = base + 11;
    // Sound nodes are numbered apart from the slots their file names give.
    this.nextSoundNode = base + 101 + ((seed * 31) % 400);
    this.addNode({
      id: 0,
      name: '',
      parent: 0,
      directory: true,
      data: new Uint8Array(0),
      metadata: {},
    });
    this.addNode({
      id: this.soundsNode,
      name: 'sounds',
      parent: 0,
      directory: true,
      data: new Uint8Array(0),
      metadata: {},
    });
    this.addNode({
      id: this.projectsNode,
      name: 'projects',
      parent: 0,
      directory: true,
      data: new Uint8Array(0),
      metadata: {},
    });
    for (let p = 1; p <= 9; p++) {
      if (options.projectFolders && !options.projectFolders.includes(p)) continue;
      this.projectFolder(p, options.projects?.[p] ?? defaultProjectArchive(p));
    }
    for (const sound of options.sounds ?? []) this.setSound(sound.slot, sound.pcm, sound.metadata);
  }

  // ---- state for tests -------------------------------------------------------------------

  private addNode(node: Node): void {
    this.nodes.set(node.id, node);
  }

  /** Puts a sound in a slot as if written earlier. */
  setSound(slot: number, pcm: Uint8Array, metadata: Record<string, unknown> = {}): void {
    const name = typeof metadata.name === 'string' ? metadata.name : `sound ${slot}`;
    this.addSound(
      slot,
      pcm.slice(),
      this.soundMetadata(pcm, { channels: 1, samplerate: 46875, ...metadata, name }),
    );
  }

  private addSound(
    slot: number,
    data: Uint8Array,
    metadata: Record<string, unknown>,
    node?: number,
  ): number {
    const id = node ?? this.slotNodes.get(slot) ?? this.newSoundNode();
    this.slotNodes.set(slot, id);
    this.addNode({
      id,
      slot,
      name: slotName(slot),
      parent: this.soundsNode,
      directory: false,
      data,
      metadata,
    });
    return id;
  }

  private newSoundNode(): number {
    while (this.nodes.has(this.nextSoundNode) || this.nextSoundNode === PROJECT_SWITCH_NODE)
      this.nextSoundNode++;
    return this.nextSoundNode++;
  }

  /** Changes a sound's settings as a user on the device would; its audio stays. */
  changeSettings(slot: number, changes: Record<string, unknown>): void {
    const id = this.slotNodes.get(slot);
    const node = id === undefined ? undefined : this.nodes.get(id);
    if (node) node.metadata = { ...node.metadata, ...changes };
  }

  /** The node id of the sound in a slot, or undefined. */
  soundNode(slot: number): number | undefined {
    return this.slotNodes.get(slot);
  }

  sound(slot: number): { pcm: Uint8Array; metadata: Record<string, unknown> } | undefined {
    const id = this.slotNodes.get(slot);
    const node = id === undefined ? undefined : this.nodes.get(id);
    if (!node) return undefined;
    return { pcm: node.data, metadata: { ...node.metadata } };
  }

  soundSlots(): number[] {
    return [...this.slotNodes.keys()].sort((a, b) => a - b);
  }

  /** Puts an archive in project slot `n` (1 to 9) as if written earlier. */
  setProject(n: number, archive: Uint8Array): void {
    this.nodes.get(this.projectFolder(n))!.data = archive.slice();
  }

  /** The folder of project `n`, made (empty) the first time the project is written. */
  private projectFolder(n: number, data: Uint8Array = new Uint8Array(0)): number {
    const existing = this.projectNodes[n];
    if (existing !== undefined) return existing;
    const id = this.projectsNode + n;
    this.projectNodes[n] = id;
    const name = String(n).padStart(2, '0');
    this.addNode({
      id,
      name,
      parent: this.projectsNode,
      directory: true,
      data,
      metadata: { name },
    });
    return id;
  }

  project(n: number): Uint8Array {
    return this.nodes.get(this.projectNodes[n])!.data;
  }

  get usedSpace(): number {
    let used = this.put ? this.put.received : 0;
    for (const node of this.nodes.values())
      used += node.directory && node.parent !== this.projectsNode ? 0 : node.data.length;
    return used;
  }

  /** The free space the device reports. */
  get freeSpace(): number {
    return Math.max(0, this.capacity - this.usedSpace);
  }

  /** A fault for the next matching request (or `times` of them). */
  injectFault(match: FaultMatch, action: FaultAction, times = 1): void {
    this.faults.push({ match, action, times, skip: match.skip ?? 0 });
  }

  clearFaults(): void {
    this.faults = [];
    this.afterActions = [];
  }

  /**
   * Runs `action` once, right after the next matching request has been carried out and before
   * its reply goes out: a sound that changes while it is being read, say.
   */
  after(match: FaultMatch, action: () => void): void {
    this.afterActions.push({ match, action, skip: match.skip ?? 0 });
  }

  private matches(m: FaultMatch, op: SimOp, at: { node?: number; page?: number }): boolean {
    if (m.op && m.op !== op) return false;
    if (m.page !== undefined && m.page !== at.page) return false;
    if (m.node !== undefined && m.node !== at.node) return false;
    if (m.slot !== undefined && (at.node === undefined || this.slotNodes.get(m.slot) !== at.node))
      return false;
    return true;
  }

  private runAfter(op: SimOp, at: { node?: number; page?: number }): void {
    for (const a of this.afterActions) {
      const m = a.match;
      if (!this.matches(m, op, at)) continue;
      if (a.skip > 0) {
        a.skip--;
        continue;
      }
      this.afterActions.splice(this.afterActions.indexOf(a), 1);
      a.action();
      return;
    }
  }

  /** Where replies and unsolicited frames go (the MIDI adapter sets it). */
  setSender(sender: ((emission: Emission) => void) | null): void {
    this.sender = sender;
  }

  /** An internal-error report, unasked. */
  sendInternalError(text: string): void {
    this.sender?.({ frame: this.internalErrorFrame(text) });
  }

  private internalErrorFrame(text: string): Uint8Array {
    return Uint8Array.from([0xf0, 0x00, 0x20, 0x76, this.deviceId, 0x33, ...utf8(text), 0xf7]);
  }

  // ---- the wire ------------------------------------------------------------------------------

  /** Takes one frame from the host; returns (and sends) what the device answers. */
  receive(frame: ArrayLike<number>): Emission[] {
    const emissions = this.answer(Array.from(frame));
    for (const e of emissions) this.sender?.(e);
    return emissions;
  }

  private answer(frame: number[]): Emission[] {
    if (
      frame.length >= 6 &&
      frame[0] === 0xf0 &&
      frame[1] === 0x7e &&
      frame[3] === 0x06 &&
      frame[4] === 0x01
    ) {
      this.log.push({ op: 'identity', request: null });
      const fault = this.takeFault('identity', {});
      if (!this.identityReply || fault?.kind === 'drop') return [];
      const reply = Uint8Array.from([
        0xf0,
        0x7e,
        this.deviceId,
        0x06,
        0x02,
        0x00,
        0x20,
        0x76,
        ...MODEL_INFO[this.model].identity,
        0x02,
        0x00,
        0x05,
        0x00,
        0xf7,
      ]);
      if (fault?.kind === 'delay') return [{ frame: reply, delayMs: fault.ms }];
      return [{ frame: reply }];
    }
    const request = parseRequestFrame(frame);
    // Requests go to this device's id, or to 0 while the host does not know it.
    if (!request || request.session1 !== 0x40) return [];
    if (request.deviceId !== this.deviceId && request.deviceId !== 0) return [];

    const decoded = decodeRequest(request);
    const op = decoded.op;
    const node = 'node' in decoded ? decoded.node : undefined;
    const page = 'page' in decoded ? decoded.page : undefined;
    this.log.push({ op, request });
    const header: ReplyHeader = {
      deviceId: this.replyDeviceId === 'own' ? this.deviceId : request.deviceId,
      session1: request.session1,
      session2: request.session2,
      counter: request.counter,
    };
    const fault = this.takeFault(op, { node, page });
    if (fault?.kind === 'disconnect') return [{ disconnect: true }];
    if (fault?.kind === 'internal-error') return [{ frame: this.internalErrorFrame(fault.text) }];

    let outcome: Outcome;
    if (fault?.kind === 'refuse') outcome = refusal(fault.text, fault.status ?? 1);
    else if (fault?.kind === 'empty-data' && op === 'get-data') outcome = ok(toBe16(page ?? 0));
    else if (fault?.kind === 'broken-metadata' && op === 'metadata-get')
      outcome = ok([
        ...toBe16(page ?? 0),
        ...utf8(fault.text),
        ...(fault.nul === false ? [] : [0]),
      ]);
    else outcome = this.perform(request, decoded);
    if (fault?.kind === 'status') outcome = { ...outcome, status: fault.status };
    if (fault?.kind === 'corrupt' && op === 'get-data')
      outcome = { ...outcome, body: outcome.body.map((b, i) => (i < 2 ? b : b ^ 0xff)) };
    this.runAfter(op, { node, page });

    if (fault?.kind === 'drop') return [];
    const echo = request.command;
    let reply: Uint8Array;
    if (fault?.kind === 'truncate') {
      const payload = [echo, outcome.status, ...outcome.body].slice(0, fault.bytes);
      reply = buildReplyFrameFromPayload(header, payload);
    } else if (fault?.kind === 'wrong-session') {
      reply = buildReplyFrame(
        { ...header, session2: header.session2 ^ 0x01 },
        echo,
        outcome.status,
        outcome.body,
      );
    } else if (fault?.kind === 'wrong-device-id') {
      reply = buildReplyFrame(
        { ...header, deviceId: (header.deviceId + 1) % 128 },
        echo,
        outcome.status,
        outcome.body,
      );
    } else {
      reply = buildReplyFrame(header, echo, outcome.status, outcome.body);
    }
    if (fault?.kind === 'delay') return [{ frame: reply, delayMs: fault.ms }];
    const late = this.replyDelayMs > 0 ? { delayMs: this.replyDelayMs } : {};
    if (fault?.kind === 'late-duplicate')
      return [
        { frame: reply, ...late },
        { frame: reply.slice(), delayMs: fault.ms },
      ];
    return [{ frame: reply, ...late }];
  }

  private takeFault(op: SimOp, at: { node?: number; page?: number }): FaultAction | undefined {
    for (const f of this.faults) {
      const m = f.match;
      if (!this.matches(m, op, at)) continue;
      if (f.skip > 0) {
        f.skip--;
        continue;
      }
      if (--f.times <= 0) this.faults.splice(this.faults.indexOf(f), 1);
      return f.action;
    }
    return undefined;
  }

  private perform(request: ParsedRequest, r: SimRequest): Outcome {
    switch (r.op) {
      case 'greeting':
        return ok([
          ...utf8(
            Object.entries(this.greeting)
              .map(([k, v]) => `${k}:${v}`)
              .join(';'),
          ),
          0,
        ]);
      case 'file-init':
        this.sessionOpen = true;
        this.put = null;
        this.get = null;
        this.pagedMetadata = null;
        return this.shortFileInitReply ? ok() : ok([1, ...toBe32(this.chunkSize)]);
      case 'put-init':
        return this.putInit(r);
      case 'put-data':
        // A page must fit the device's chunk as a packed frame.
        if (packedFrameSize(request) > this.chunkSize) return refusal('invalid length');
        return this.putData(r.page, r.data);
      case 'get-init':
        return this.getInit(r.node, r.offset);
      case 'get-data':
        return this.getData(r.page);
      case 'list':
        return this.list(r.node, r.page);
      case 'playback':
        return this.playback(r.action, r.node);
      case 'delete':
        return this.delete(r.node);
      case 'metadata-set':
        return this.metadataSet(request, r.node, r.json);
      case 'metadata-get':
        return this.metadataGet(r.node, r.page);
      case 'metadata-paged-init':
        if (!this.nodes.has(r.node)) return refusal('invalid file id');
        this.pagedMetadata = { node: r.node, length: r.length, pieces: [], nextPage: 0 };
        return ok();
      case 'metadata-paged-page':
        return this.metadataPagedPage(r.page, r.data);
      default:
        return refusal('unknown command');
    }
  }

  // ---- sub-commands --------------------------------------------------------------------------

  private putInit(r: Extract<SimRequest, { op: 'put-init' }>): Outcome {
    if (!this.sessionOpen) return refusal('not initialized');
    const { targetFileId: target, parentNode: parent, size } = r;
    let json: Record<string, unknown> = {};
    if (r.json) {
      try {
        json = JSON.parse(r.json) as Record<string, unknown>;
      } catch {
        return refusal('invalid json');
      }
    }
    const kind = r.kind & 3;
    if (kind === 2) {
      if (parent !== this.projectsNode) return refusal('invalid area');
      const project = Number(r.name);
      const byName = Number.isInteger(project) && project >= 1 && project <= 9 ? project : null;
      const byTarget = Object.entries(this.projectNodes).find(([, id]) => id === target)?.[0];
      const number = target === 0 ? byName : byTarget ? Number(byTarget) : null;
      if (number === null) return refusal('invalid id');
      const old = this.nodes.get(this.projectNodes[number] ?? -1)?.data.length ?? 0;
      if (size > this.freeSpace + old) return refusal('no space left');
      this.put = {
        project: true,
        nodeId: this.projectFolder(number),
        slotOrProject: number,
        name: r.name,
        size,
        json,
        pieces: [],
        received: 0,
        nextPage: 0,
      };
      return ok(toBe16(this.put.nodeId));
    }
    if (kind !== 1) return refusal('invalid area');
    if (parent !== this.soundsNode) return refusal('invalid area');
    let slot = target;
    if (slot === 0) {
      slot = this.firstFreeSlot();
      if (slot === 0) return refusal('no space left');
    }
    slot = this.uploadLandsAt?.(slot) ?? slot;
    if (slot > 999) return refusal('invalid file id');
    if (slot <= MODEL_INFO[this.model].romSlots) return refusal('slot is read-only');
    const existing = this.slotNodes.get(slot);
    const old = existing === undefined ? 0 : this.nodes.get(existing)!.data.length;
    if (size > this.freeSpace + old) return refusal('no space left');
    const nodeId = existing ?? this.newSoundNode();
    this.put = {
      project: false,
      nodeId,
      slotOrProject: slot,
      name: r.name,
      size,
      json,
      pieces: [],
      received: 0,
      nextPage: 0,
    };
    return ok(toBe16(nodeId));
  }

  private firstFreeSlot(): number {
    const first = MODEL_INFO[this.model].firstUserSlot;
    for (let s = first; s <= 999; s++) if (!this.slotNodes.has(s)) return s;
    for (let s = MODEL_INFO[this.model].romSlots + 1; s < first; s++)
      if (!this.slotNodes.has(s)) return s;
    return 0;
  }

  private putData(page: number, data: number[]): Outcome {
    const put = this.put;
    if (!put) return refusal('not initialized');
    if (page !== put.nextPage) return refusal('invalid offset');
    put.nextPage++;
    if (data.length > 0) {
      if (put.received + data.length > put.size) return refusal('invalid length');
      // The sound this write replaces gives its space back once the write ends.
      const replaced = this.nodes.get(put.nodeId)?.data.length ?? 0;
      const room = this.capacity - this.usedSpace - this.unreportedUse + replaced;
      if (this.unreportedUse > 0 && data.length > room) return refusal('no space left');
      put.pieces.push(Uint8Array.from(data));
      put.received += data.length;
      return ok(toBe16(page));
    }
    this.put = null;
    if (put.received !== put.size) return refusal('invalid length');
    const bytes = new Uint8Array(put.size);
    let at = 0;
    for (const p of put.pieces) {
      bytes.set(p, at);
      at += p.length;
    }
    if (put.project) {
      this.nodes.get(put.nodeId)!.data = bytes;
    } else {
      const name = Array.from(put.name).slice(0, 16).join('');
      this.addSound(
        put.slotOrProject,
        bytes,
        this.soundMetadata(bytes, { channels: 1, samplerate: 46875, ...put.json, name }),
        put.nodeId,
      );
    }
    return ok(toBe16(page));
  }

  private soundMetadata(pcm: Uint8Array, given: Record<string, unknown>): Record<string, unknown> {
    return {
      name: given.name,
      channels: given.channels,
      samplerate: given.samplerate,
      format: 's16',
      'sound.playmode': 'oneshot',
      'sound.rootnote': 60,
      'sound.pan': 0,
      'sound.pitch': 0,
      'sound.amplitude': 100,
      'envelope.attack': 0,
      'envelope.release': 255,
      ...given,
      crc: crc32(pcm),
      'sound.loopstart': -1,
      'sound.loopend': -1,
    };
  }

  private getInit(node: number, offset: number): Outcome {
    const target = this.nodes.get(node);
    if (!target || node === 0 || node === this.soundsNode || node === this.projectsNode)
      return refusal('invalid file id');
    if (offset !== 0) return refusal('offset not supported for raw');
    this.get = { data: target.data };
    return ok([
      target.directory ? 2 : 0,
      ...toBe16(node),
      ...toBe32(target.data.length),
      ...utf8(target.name),
      0,
    ]);
  }

  private getData(page: number): Outcome {
    if (!this.get) return refusal('not initialized');
    const room = this.pageRoom();
    const slice = this.get.data.subarray(page * room, (page + 1) * room);
    return ok([...toBe16(page), ...slice]);
  }

  private pageRoom(): number {
    const room = replyRoom(this.chunkSize, 2);
    return this.readPageBytes === null ? room : Math.max(1, Math.min(room, this.readPageBytes));
  }

  private list(node: number, page: number): Outcome {
    const folder = this.nodes.get(node);
    if (!folder || !folder.directory || folder.parent === this.projectsNode)
      return refusal('invalid id');
    const children = [...this.nodes.values()]
      .filter((n) => n.parent === node && n.id !== node)
      .sort((x, y) => (node === 0 ? 0 : (x.slot ?? x.id) - (y.slot ?? y.id)));
    // Entries are packed into pages that each fit one chunk.
    const room = replyRoom(this.chunkSize, 2);
    const pages: number[][] = [[]];
    for (const child of children) {
      const entry = [
        ...toBe16(child.id),
        child.directory ? 2 : 0,
        ...toBe32(child.directory ? 0 : child.data.length),
        ...utf8(child.name),
        0,
      ];
      if (pages[pages.length - 1].length + entry.length > room) pages.push([]);
      pages[pages.length - 1].push(...entry);
    }
    return ok([...toBe16(page), ...(pages[page] ?? [])]);
  }

  private playback(action: number, node: number): Outcome {
    const target = this.nodes.get(node);
    if (!target || target.parent !== this.soundsNode) return refusal('invalid file id');
    if (action === 1) this.playing = node;
    else if (action === 2) {
      if (this.playing === node) this.playing = null;
    } else return refusal('unknown command');
    return ok();
  }

  private delete(node: number): Outcome {
    const target = this.nodes.get(node);
    if (!target) return refusal('invalid file id');
    if (target.parent === this.projectsNode) {
      target.data = new Uint8Array(0);
      return ok();
    }
    if (target.parent !== this.soundsNode) return refusal('invalid area');
    if ((target.slot ?? 0) <= MODEL_INFO[this.model].romSlots || this.playing === node)
      return refusal('failed to delete');
    this.nodes.delete(node);
    if (target.slot !== undefined) this.slotNodes.delete(target.slot);
    return ok();
  }

  private metadataSet(request: ParsedRequest, node: number, text: string): Outcome {
    if (node === PROJECT_SWITCH_NODE) {
      if (request.session2 !== 124) return refusal('invalid id');
      try {
        const active = (JSON.parse(text) as { active?: unknown }).active;
        if (typeof active !== 'number' || active % 1000 !== 0 || active < 1000 || active > 9000)
          return refusal('range error (active)');
        this.activeProject = active / 1000;
        return ok();
      } catch {
        return refusal('invalid json');
      }
    }
    const length = utf8(text).length;
    const tooLong =
      this.singleMetadataWrite === 'text-up-to-chunk'
        ? length > this.chunkSize - 8
        : packedFrameSize(request) > this.chunkSize;
    if (tooLong) return refusal('invalid length');
    return this.applyMetadata(node, text);
  }

  private metadataPagedPage(page: number, data: number[]): Outcome {
    const paged = this.pagedMetadata;
    if (!paged) return refusal('not initialized');
    if (page !== paged.nextPage) return refusal('invalid offset');
    paged.nextPage++;
    if (data.length > 0) {
      paged.pieces.push(...data);
      return ok();
    }
    this.pagedMetadata = null;
    if (paged.pieces.length !== paged.length) return refusal('invalid length');
    return this.applyMetadata(paged.node, new TextDecoder().decode(Uint8Array.from(paged.pieces)));
  }

  private applyMetadata(nodeId: number, text: string): Outcome {
    const node = this.nodes.get(nodeId);
    if (!node || nodeId === 0) return refusal('invalid file id');
    if (node.id === this.soundsNode || node.id === this.projectsNode)
      return refusal('invalid area');
    let given: Record<string, unknown>;
    try {
      given = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return refusal('invalid json');
    }
    if (node.parent === this.soundsNode) {
      const problem =
        this.metadataRefusal?.(given, nodeId) ??
        this.checkSoundMetadata(given) ??
        this.changeRefused(node, given);
      if (problem) return refusal(problem);
      this.metadataWrites.push({ node: nodeId, metadata: JSON.parse(text) });
      const zones = given['sample.mode'] === 'multi' || 'regions' in given;
      if (zones && this.zoneWritesIgnored > 0) {
        this.zoneWritesIgnored--;
        const { regions: _regions, ...rest } = given;
        given = { ...rest, 'sample.mode': 'single' };
        delete node.metadata.regions;
      }
    }
    node.metadata = { ...node.metadata, ...given };
    return ok();
  }

  private changeRefused(node: Node, given: Record<string, unknown>): string | null {
    for (const key of this.refusesChangesTo)
      if (key in given && JSON.stringify(given[key]) !== JSON.stringify(node.metadata[key]))
        return `value out of range (${key})`;
    return null;
  }

  /** The device's own checks, with its own texts. */
  private checkSoundMetadata(m: Record<string, unknown>): string | null {
    for (const key of READ_ONLY_KEYS) if (key in m) return `value out of range (${key})`;
    if (typeof m.name === 'string' && utf8(m.name).length > 16) return 'invalid length (name)';
    const playmode = m['sound.playmode'];
    if (playmode !== undefined && !PLAYMODES[this.model].includes(String(playmode)))
      return `unknown playmode (${String(playmode)})`;
    for (const [key, [lo, hi]] of Object.entries(rangesOf(this.model))) {
      const v = m[key];
      if (v !== undefined && (typeof v !== 'number' || v < lo || v > hi))
        return `range error (${key})`;
    }
    if (this.model !== 'EP-40' && 'time.mode' in m)
      return 'metadata setting not supported for this id (time.mode)';
    if (this.model === 'EP-40' && m['sound.bpm'] !== undefined) {
      const bpm = m['sound.bpm'];
      if (typeof bpm !== 'number' || bpm < 60 || bpm > 180) return 'range error (sound.bpm)';
    }
    if (this.model === 'EP-133' && (m['sample.mode'] === 'multi' || 'regions' in m))
      return 'metadata setting not supported for this id (regions)';
    return null;
  }

  private metadataGet(nodeId: number, page: number): Outcome {
    const node = this.nodes.get(nodeId);
    if (!node) return refusal('invalid file id');
    const metadata =
      nodeId === this.soundsNode
        ? {
            max_capacity: this.capacity,
            free_space_in_bytes: this.freeSpace,
            formats: this.soundFormats,
          }
        : node.parent === this.soundsNode && !this.returnsZones
          ? withoutZones(node.metadata)
          : node.metadata;
    const text = [...utf8(JSON.stringify(metadata)), 0];
    const room = this.pageRoom();
    return ok([...toBe16(page), ...text.slice(page * room, (page + 1) * room)]);
  }
}

/** A request as the device reads it. */
export type SimRequest =
  | { op: 'greeting' }
  | { op: 'file-init'; chunkSize: number }
  | { op: 'list'; node: number; page: number }
  | { op: 'get-init'; node: number; offset: number }
  | { op: 'get-data'; page: number }
  | {
      op: 'put-init';
      project: boolean;
      kind: number;
      targetFileId: number;
      parentNode: number;
      size: number;
      name: string;
      /** The JSON text after the name, when one was sent. */
      json?: string;
    }
  | { op: 'put-data'; page: number; data: number[] }
  | { op: 'playback'; node: number; start: boolean; action: number }
  | { op: 'delete'; node: number }
  | { op: 'metadata-set'; node: number; json: string }
  | { op: 'metadata-get'; node: number; page: number }
  | { op: 'metadata-paged-init'; node: number; length: number }
  | { op: 'metadata-paged-page'; page: number; data: number[] }
  | { op: 'unknown' };

export function decodeRequest(r: ParsedRequest): SimRequest {
  const a = r.args;
  if (r.command === 1) return { op: 'greeting' };
  if (r.command !== 5) return { op: 'unknown' };
  switch (a[0]) {
    case 1:
      return { op: 'file-init', chunkSize: be32(a, 2) };
    case 2: {
      if (a[1] === 1) return { op: 'put-data', page: be16(a, 2), data: a.slice(4) };
      if (a[1] !== 0) return { op: 'unknown' };
      const name = cString(a, 11);
      return {
        op: 'put-init',
        kind: a[2],
        project: (a[2] & 3) === 2,
        targetFileId: be16(a, 3),
        parentNode: be16(a, 5),
        size: be32(a, 7),
        name: name.text,
        json: name.next < a.length ? cString(a, name.next).text : undefined,
      };
    }
    case 3:
      if (a[1] === 0) return { op: 'get-init', node: be16(a, 2), offset: be32(a, 4) };
      if (a[1] === 1) return { op: 'get-data', page: be16(a, 2) };
      return { op: 'unknown' };
    case 4:
      return { op: 'list', page: be16(a, 1), node: be16(a, 3) };
    case 5:
      return { op: 'playback', action: a[1], start: a[1] === 1, node: be16(a, 2) };
    case 6:
      return { op: 'delete', node: be16(a, 1) };
    case 7:
      if (a[1] === 1) return { op: 'metadata-set', node: be16(a, 2), json: cString(a, 4).text };
      if (a[1] === 2) return { op: 'metadata-get', node: be16(a, 2), page: be16(a, 4) };
      if (a[1] === 4 && a[2] === 0)
        return { op: 'metadata-paged-init', node: be16(a, 3), length: be32(a, 5) };
      if (a[1] === 4 && a[2] === 1)
        return { op: 'metadata-paged-page', page: be16(a, 3), data: a.slice(5) };
      return { op: 'unknown' };
    default:
      return { op: 'unknown' };
  }
}

function packedFrameSize(r: ParsedRequest): number {
  return 10 + r.args.length + Math.ceil(r.args.length / 7);
}

/** A sound's metadata as the samplers send it back: a multisample's zones are left out. */
function withoutZones(metadata: Record<string, unknown>): Record<string, unknown> {
  const { regions: _regions, ...rest } = metadata;
  return rest;
}

function slotName(slot: number): string {
  return `${String(slot).padStart(3, '0')}.pcm`;
}

/** A stand-in archive: the project format belongs to the projects interface. */
function defaultProjectArchive(project: number): Uint8Array {
  const bytes = new Uint8Array(1536 + project * 100);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + project * 17) & 0xff;
  return bytes;
}
