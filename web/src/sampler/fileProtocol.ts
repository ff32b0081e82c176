// The file command (command byte 5): request bodies and the reading of replies, byte by byte.
// Every multi-byte number is big-endian; bodies are 7-bit packed into the frame.
import { debug } from './log';
import {
  CMD_FILE,
  commandPayload,
  encodeUtf8,
  readCString,
  readU16,
  readU32,
  u16,
  u32,
} from './sysex';

export const FILE_INIT = 1;
export const FILE_PUT = 2;
export const FILE_GET = 3;
export const FILE_LIST = 4;
export const FILE_PLAYBACK = 5;
export const FILE_DELETE = 6;
export const FILE_METADATA = 7;

export const PUT_INIT = 0;
export const PUT_DATA = 1;
export const GET_INIT = 0;
export const GET_DATA = 1;
export const PLAYBACK_START = 1;
export const PLAYBACK_STOP = 2;
export const METADATA_SET = 1;
export const METADATA_GET = 2;
export const METADATA_SET_PAGED = 4;

export const PUT_KIND_FILE = 1;
export const PUT_KIND_PROJECT = 2;
const PUT_KIND_FLAG = 4;

export const DEFAULT_CHUNK_SIZE = 1024;
export const FALLBACK_CHUNK_SIZE = 8192;
export const PROJECT_SWITCH_NODE = 2000;
export const MAX_PUT_NAME_CHARS = 54;

/** Data bytes in one file page: 18 bytes of frame and header stay free, one in eight packs. */
export function filePageSize(chunkSize: number): number {
  const room = chunkSize - 18;
  return room - Math.floor(room / 8);
}

export function metadataPageSize(chunkSize: number): number {
  const room = chunkSize - 20;
  return room - Math.floor(room / 8);
}

/** The longest metadata text sent in one METADATA_SET. */
export function singleMetadataLimit(chunkSize: number): number {
  return chunkSize - 8;
}

function file(body: number[] | Uint8Array): Uint8Array {
  return commandPayload(CMD_FILE, body);
}

function concat(...parts: ArrayLike<number>[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function buildFileInitMessage(chunkSize = DEFAULT_CHUNK_SIZE): Uint8Array {
  return file([FILE_INIT, 1, ...u32(chunkSize)]);
}

/** A FILE_INIT reply this short names no chunk size. */
export const FILE_INIT_REPLY_LENGTH = 7;

export function parseFileInitResponse(reply: Uint8Array): number {
  if (reply.length < FILE_INIT_REPLY_LENGTH) {
    debug('[parseFileInitResponse] Response too short, using default chunk size 8192');
    return FALLBACK_CHUNK_SIZE;
  }
  return readU32(reply, 3);
}

export interface PutInitRequest {
  project: boolean;
  targetFileId: number;
  parentNode: number;
  size: number;
  name: string;
  /** Sent as a JSON object after the name (a sound's channels and samplerate). */
  json?: Record<string, unknown>;
}

export function buildFilePutInitMessage(req: PutInitRequest): Uint8Array {
  const kind = (req.project ? PUT_KIND_PROJECT : PUT_KIND_FILE) | PUT_KIND_FLAG;
  const name = Array.from(req.name).slice(0, MAX_PUT_NAME_CHARS).join('');
  const parts: ArrayLike<number>[] = [
    [FILE_PUT, PUT_INIT, kind, ...u16(req.targetFileId), ...u16(req.parentNode), ...u32(req.size)],
    encodeUtf8(name),
    [0],
  ];
  if (req.json) parts.push(encodeUtf8(JSON.stringify(req.json)), [0]);
  return file(concat(...parts));
}

export type PutInitResult =
  | { kind: 'ok'; fileId: number }
  | { kind: 'refused'; status: number; deviceMessage: string }
  | { kind: 'invalid' };

export function parseFilePutInitResponse(reply: Uint8Array): PutInitResult {
  if (reply.length < 2) {
    debug('[parseFilePutInitResponse] Response too short:', reply.length);
    return { kind: 'invalid' };
  }
  const status = reply[1];
  if (status !== 0) {
    const deviceMessage = reply.length > 2 ? readCString(reply, 2).text.trim() : '';
    if (deviceMessage) debug('[parseFilePutInitResponse] Error from device:', deviceMessage);
    debug(`[parseFilePutInitResponse] Error status: ${status} - device rejected the request`);
    return { kind: 'refused', status, deviceMessage };
  }
  if (reply.length < 4) {
    debug('[parseFilePutInitResponse] Response too short for file ID:', reply.length);
    return { kind: 'invalid' };
  }
  return { kind: 'ok', fileId: readU16(reply, 2) };
}

export function buildFilePutDataMessage(page: number, data: Uint8Array): Uint8Array {
  return file(concat([FILE_PUT, PUT_DATA, ...u16(page)], data));
}

export function buildFileGetInitMessage(node: number): Uint8Array {
  return file([FILE_GET, GET_INIT, ...u16(node), ...u32(0)]);
}

export interface GetInitResult {
  flags: number;
  nodeId: number;
  size: number;
  filename: string;
}

export function parseFileGetInitResponse(reply: Uint8Array): GetInitResult | null {
  if (reply.length < 9 || reply[1] !== 0) return null;
  return {
    flags: reply[2],
    nodeId: readU16(reply, 3),
    size: readU32(reply, 5),
    filename: readCString(reply, 9).text,
  };
}

export function buildFileGetDataMessage(page: number): Uint8Array {
  return file([FILE_GET, GET_DATA, ...u16(page)]);
}

/** Statuses 16 and 64 are taken as success: the device sends them and their meaning is its own. */
export function parseFileGetDataResponse(
  reply: Uint8Array,
): { page: number; data: Uint8Array } | null {
  if (reply.length < 4) return null;
  const status = reply[1];
  if (status !== 0 && status !== 16 && status !== 64) return null;
  return { page: readU16(reply, 2), data: reply.subarray(4) };
}

export function buildFileListMessage(node: number, page: number): Uint8Array {
  return file([FILE_LIST, ...u16(page), ...u16(node)]);
}

export interface FileEntry {
  nodeId: number;
  flags: number;
  size: number;
  name: string;
  isDirectory: boolean;
}

export function parseFileListResponse(reply: Uint8Array): FileEntry[] {
  const entries: FileEntry[] = [];
  let at = 4;
  // An entry is 7 bytes of node, flags and size, then its name.
  while (at + 7 <= reply.length) {
    const nodeId = readU16(reply, at);
    const flags = reply[at + 2];
    const size = readU32(reply, at + 3);
    const { text, used } = readCString(reply, at + 7);
    entries.push({ nodeId, flags, size, name: text, isDirectory: (flags & 2) !== 0 });
    at += 7 + used;
  }
  return entries;
}

export function buildPlaybackMessage(node: number, start: boolean): Uint8Array {
  return file([
    FILE_PLAYBACK,
    start ? PLAYBACK_START : PLAYBACK_STOP,
    ...u16(node),
    ...u32(0),
    ...u32(0),
  ]);
}

export function buildFileDeleteMessage(node: number): Uint8Array {
  return file([FILE_DELETE, ...u16(node)]);
}

export function buildMetadataSetMessage(node: number, json: string): Uint8Array {
  return file(concat([FILE_METADATA, METADATA_SET, ...u16(node)], encodeUtf8(json), [0]));
}

export function buildMetadataGetMessage(node: number, page: number): Uint8Array {
  return file([FILE_METADATA, METADATA_GET, ...u16(node), ...u16(page)]);
}

export function buildMetadataSetPagedInitMessage(node: number, length: number): Uint8Array {
  return file([FILE_METADATA, METADATA_SET_PAGED, 0, ...u16(node), ...u32(length)]);
}

export function buildMetadataSetPagedPageMessage(page: number, bytes: Uint8Array): Uint8Array {
  return file(concat([FILE_METADATA, METADATA_SET_PAGED, 1, ...u16(page)], bytes));
}

export function buildProjectSwitchMessage(project: number): Uint8Array {
  if (!Number.isInteger(project) || project < 1 || project > 9)
    throw new Error(`buildProjectSwitchMessage: project must be an integer 1..9 (got ${project})`);
  return buildMetadataSetMessage(PROJECT_SWITCH_NODE, JSON.stringify({ active: project * 1000 }));
}

export interface GroupDump {
  fileId: number;
  pads: { pad: number; soundId: number; raw: Uint8Array }[];
}

export function parseGroupDumpResponse(reply: Uint8Array): GroupDump | null {
  if (reply.length < 4) {
    debug('[parseGroupDumpResponse] Response too short:', reply.length);
    return null;
  }
  if (reply[1] !== 0) {
    debug('[parseGroupDumpResponse] Error status:', reply[1]);
    return null;
  }
  if (reply.length < 148) {
    debug('[parseGroupDumpResponse] Truncated response:', reply.length, 'expected', 148);
    return null;
  }
  const pads = [];
  for (let i = 0; i < 12; i++) {
    const raw = reply.slice(4 + i * 12, 16 + i * 12);
    pads.push({ pad: i + 1, soundId: readU16(raw, 0), raw });
  }
  return { fileId: readU16(reply, 2), pads };
}
