// Golden byte vectors, written out by hand from the protocol's own examples and tables. The
// interface's codec and the simulated sampler are both checked against them, each with its own
// reading of the bytes, so neither can drift with the other.

export const hex = (text: string): Uint8Array =>
  Uint8Array.from(
    text.trim() === ''
      ? []
      : text
          .trim()
          .split(/\s+/)
          .map((b) => parseInt(b, 16)),
  );

/** 7-bit packing: 0 bytes give none, 7 give 8, 8 give 10, 80 01 gives 01 00 01. */
export const PACK_VECTORS = [
  { name: 'nothing', plain: '', packed: '' },
  { name: 'two bytes, one with bit 7', plain: '80 01', packed: '01 00 01' },
  {
    name: 'one full group of seven',
    plain: '80 81 7f 00 ff 01 40',
    packed: '13 00 01 7f 00 7f 01 40',
  },
  {
    name: 'eight bytes: a group and a group of one',
    plain: '80 81 7f 00 ff 01 40 92',
    packed: '13 00 01 7f 00 7f 01 40 01 12',
  },
];

/** The universal identity request to every device. */
export const IDENTITY_REQUEST = 'f0 7e 7f 06 01 f7';

/** A request as both sides name it: what the frame carries, decoded. */
export type GoldenRequest =
  | { op: 'greeting' }
  | { op: 'file-init'; chunkSize: number }
  | { op: 'list'; node: number; page: number }
  | { op: 'get-init'; node: number }
  | { op: 'get-data'; page: number }
  | {
      op: 'put-init';
      project: boolean;
      targetFileId: number;
      parentNode: number;
      size: number;
      name: string;
      json?: Record<string, unknown>;
    }
  | { op: 'put-data'; page: number; data: string }
  | { op: 'playback'; node: number; start: boolean }
  | { op: 'delete'; node: number }
  | { op: 'metadata-set'; node: number; json: string }
  | { op: 'metadata-get'; node: number; page: number }
  | { op: 'metadata-paged-init'; node: number; length: number }
  | { op: 'metadata-paged-page'; page: number; data: string }
  | { op: 'project-switch'; project: number };

export interface RequestVector {
  name: string;
  deviceId: number;
  counter: number;
  session2: number;
  request: GoldenRequest;
  frame: string;
}

export const REQUEST_VECTORS: RequestVector[] = [
  {
    name: 'greeting: F0 00 20 76, device id, 40 79, counter, 01, F7',
    deviceId: 0,
    counter: 0,
    session2: 0x79,
    request: { op: 'greeting' },
    frame: 'f0 00 20 76 00 40 79 00 01 f7',
  },
  {
    name: 'FILE_INIT asking for chunk size 1,024',
    deviceId: 5,
    counter: 1,
    session2: 0x79,
    request: { op: 'file-init', chunkSize: 1024 },
    frame: 'f0 00 20 76 05 40 79 01 05 00 01 01 00 00 04 00 f7',
  },
  {
    name: 'FILE_LIST of the root, page 0',
    deviceId: 5,
    counter: 2,
    session2: 0x79,
    request: { op: 'list', node: 0, page: 0 },
    frame: 'f0 00 20 76 05 40 79 02 05 00 04 00 00 00 00 f7',
  },
  {
    name: 'FILE_LIST of node 1000, page 1 (bit 7 in the node)',
    deviceId: 5,
    counter: 3,
    session2: 0x79,
    request: { op: 'list', node: 1000, page: 1 },
    frame: 'f0 00 20 76 05 40 79 03 05 10 04 00 01 03 68 f7',
  },
  {
    name: 'GET_INIT of node 901 at offset 0',
    deviceId: 5,
    counter: 4,
    session2: 0x79,
    request: { op: 'get-init', node: 901 },
    frame: 'f0 00 20 76 05 40 79 04 05 08 03 00 03 05 00 00 00 00 00 f7',
  },
  {
    name: 'GET_DATA page 300',
    deviceId: 5,
    counter: 5,
    session2: 0x79,
    request: { op: 'get-data', page: 300 },
    frame: 'f0 00 20 76 05 40 79 05 05 00 03 01 01 2c f7',
  },
  {
    name: 'PUT_INIT of a 1,762-byte sound "kick" to slot 901 with its channels and rate',
    deviceId: 5,
    counter: 6,
    session2: 0x79,
    request: {
      op: 'put-init',
      project: false,
      targetFileId: 901,
      parentNode: 1000,
      size: 1762,
      name: 'kick',
      json: { channels: 1, samplerate: 46875 },
    },
    frame:
      'f0 00 20 76 05 40 79 06 05 50 02 00 05 03 05 03 68 08 00 00 06 62 6b 69 63 00 6b 00 7b ' +
      '22 63 68 61 00 6e 6e 65 6c 73 22 3a 00 31 2c 22 73 61 6d 70 00 6c 65 72 61 74 65 22 00 ' +
      '3a 34 36 38 37 35 7d 00 00 f7',
  },
  {
    name: 'PUT_DATA page 2 with no data ends the file',
    deviceId: 5,
    counter: 7,
    session2: 0x79,
    request: { op: 'put-data', page: 2, data: '' },
    frame: 'f0 00 20 76 05 40 79 07 05 00 02 01 00 02 f7',
  },
  {
    name: 'PUT_DATA page 0 with four bytes',
    deviceId: 5,
    counter: 8,
    session2: 0x79,
    request: { op: 'put-data', page: 0, data: '00 ff 80 7f' },
    frame: 'f0 00 20 76 05 40 79 08 05 60 02 01 00 00 00 7f 00 00 7f f7',
  },
  {
    name: 'PUT_INIT of project 03, device chooses the node, no JSON',
    deviceId: 5,
    counter: 9,
    session2: 0x79,
    request: {
      op: 'put-init',
      project: true,
      targetFileId: 0,
      parentNode: 1203,
      size: 10240,
      name: '03',
    },
    frame: 'f0 00 20 76 05 40 79 09 05 40 02 00 06 00 00 04 33 00 00 00 28 00 30 33 00 f7',
  },
  {
    name: 'PLAYBACK_START of node 901',
    deviceId: 5,
    counter: 10,
    session2: 0x79,
    request: { op: 'playback', node: 901, start: true },
    frame: 'f0 00 20 76 05 40 79 0a 05 08 05 01 03 05 00 00 00 00 00 00 00 00 00 f7',
  },
  {
    name: 'PLAYBACK_STOP of node 901',
    deviceId: 5,
    counter: 11,
    session2: 0x79,
    request: { op: 'playback', node: 901, start: false },
    frame: 'f0 00 20 76 05 40 79 0b 05 08 05 02 03 05 00 00 00 00 00 00 00 00 00 f7',
  },
  {
    name: 'FILE_DELETE of node 901',
    deviceId: 5,
    counter: 12,
    session2: 0x79,
    request: { op: 'delete', node: 901 },
    frame: 'f0 00 20 76 05 40 79 0c 05 04 06 03 05 f7',
  },
  {
    name: 'METADATA_SET of node 901',
    deviceId: 5,
    counter: 13,
    session2: 0x79,
    request: { op: 'metadata-set', node: 901, json: '{"name":"kick"}' },
    frame:
      'f0 00 20 76 05 40 79 0d 05 08 07 01 03 05 7b 22 6e 00 61 6d 65 22 3a 22 6b 00 69 63 6b ' +
      '22 7d 00 f7',
  },
  {
    name: 'METADATA_GET of node 901, page 0',
    deviceId: 5,
    counter: 14,
    session2: 0x79,
    request: { op: 'metadata-get', node: 901, page: 0 },
    frame: 'f0 00 20 76 05 40 79 0e 05 08 07 02 03 05 00 00 f7',
  },
  {
    name: 'METADATA_SET_PAGED init of node 901, 300 bytes',
    deviceId: 5,
    counter: 15,
    session2: 0x79,
    request: { op: 'metadata-paged-init', node: 901, length: 300 },
    frame: 'f0 00 20 76 05 40 79 0f 05 10 07 04 00 03 05 00 00 00 01 2c f7',
  },
  {
    name: 'METADATA_SET_PAGED page 1',
    deviceId: 5,
    counter: 16,
    session2: 0x79,
    request: { op: 'metadata-paged-page', page: 1, data: '7b 22 61 22 3a 31 7d' },
    frame: 'f0 00 20 76 05 40 79 10 05 00 07 04 01 00 01 7b 22 00 61 22 3a 31 7d f7',
  },
  {
    name: 'project switch to project 3: METADATA_SET of node 2000 under session2 124',
    deviceId: 5,
    counter: 127,
    session2: 0x7c,
    request: { op: 'project-switch', project: 3 },
    frame:
      'f0 00 20 76 05 40 7c 7f 05 08 07 01 07 50 7b 22 61 00 63 74 69 76 65 22 3a 00 33 30 30 ' +
      '30 7d 00 f7',
  },
];

/** Replies: F0 00 20 76, device id, 40, session2 ^ 40, counter, echo, status, packed body, F7. */
export interface ReplyVector {
  name: string;
  deviceId: number;
  counter: number;
  /** The session2 of the request answered. */
  session2: number;
  echo: number;
  status: number;
  /** The body after the status, unpacked. */
  body: string;
  frame: string;
}

const ascii = (text: string) =>
  Array.from(new TextEncoder().encode(text))
    .map((b) => b.toString(16).padStart(2, '0'))
    .join(' ');

export const REPLY_VECTORS: ReplyVector[] = [
  {
    name: 'greeting text product:EP-40;serial:ABC1;',
    deviceId: 0,
    counter: 0,
    session2: 0x79,
    echo: 1,
    status: 0,
    body: ascii('product:EP-40;serial:ABC1;') + ' 00',
    frame:
      'f0 00 20 76 00 40 39 00 01 00 00 70 72 6f 64 75 63 74 00 3a 45 50 2d 34 30 3b 00 73 65 ' +
      '72 69 61 6c 3a 00 41 42 43 31 3b 00 f7',
  },
  {
    name: 'FILE_INIT announcing chunk size 1,024',
    deviceId: 5,
    counter: 1,
    session2: 0x79,
    echo: 5,
    status: 0,
    body: '01 00 00 04 00',
    frame: 'f0 00 20 76 05 40 39 01 05 00 00 01 00 00 04 00 f7',
  },
  {
    name: 'FILE_INIT announcing chunk size 8,192',
    deviceId: 5,
    counter: 1,
    session2: 0x79,
    echo: 5,
    status: 0,
    body: '01 00 00 20 00',
    frame: 'f0 00 20 76 05 40 39 01 05 00 00 01 00 00 20 00 f7',
  },
  {
    name: 'root listing page 0: sounds at 1000 and projects at 1203',
    deviceId: 5,
    counter: 2,
    session2: 0x79,
    echo: 5,
    status: 0,
    body:
      '00 00 03 e8 02 00 00 00 00 ' +
      ascii('sounds') +
      ' 00 04 b3 02 00 00 00 00 ' +
      ascii('projects') +
      ' 00',
    frame:
      'f0 00 20 76 05 40 39 02 05 00 08 00 00 03 68 02 00 00 00 00 00 73 6f 75 6e 64 08 73 00 ' +
      '04 33 02 00 00 00 00 00 70 72 6f 6a 65 00 63 74 73 00 f7',
  },
  {
    name: 'GET_INIT reply: flags 0, node 901, 1,762 bytes, 901.pcm',
    deviceId: 5,
    counter: 4,
    session2: 0x79,
    echo: 5,
    status: 0,
    body: '00 03 85 00 00 06 e2 ' + ascii('901.pcm') + ' 00',
    frame: 'f0 00 20 76 05 40 39 04 05 00 44 00 03 05 00 00 06 62 00 39 30 31 2e 70 63 6d 00 00 f7',
  },
  {
    name: 'GET_DATA reply, page 300, four bytes',
    deviceId: 5,
    counter: 5,
    session2: 0x79,
    echo: 5,
    status: 0,
    body: '01 2c 00 ff 80 7f',
    frame: 'f0 00 20 76 05 40 39 05 05 00 18 01 2c 00 7f 00 7f f7',
  },
  {
    name: 'PUT_INIT reply assigning file id 901',
    deviceId: 5,
    counter: 6,
    session2: 0x79,
    echo: 5,
    status: 0,
    body: '03 85',
    frame: 'f0 00 20 76 05 40 39 06 05 00 02 03 05 f7',
  },
  {
    name: 'a refusal: status 1, "invalid file id"',
    deviceId: 5,
    counter: 12,
    session2: 0x79,
    echo: 5,
    status: 1,
    body: ascii('invalid file id') + ' 00',
    frame:
      'f0 00 20 76 05 40 39 0c 05 01 00 69 6e 76 61 6c 69 64 00 20 66 69 6c 65 20 69 00 64 00 f7',
  },
  {
    name: 'METADATA_GET reply, page 0, the whole text with its NUL',
    deviceId: 5,
    counter: 14,
    session2: 0x79,
    echo: 5,
    status: 0,
    body: '00 00 ' + ascii('{"name":"kick"}') + ' 00',
    frame:
      'f0 00 20 76 05 40 39 0e 05 00 00 00 00 7b 22 6e 61 6d 00 65 22 3a 22 6b 69 63 00 6b 22 ' +
      '7d 00 f7',
  },
  {
    name: 'project switch acknowledged: session2 124 comes back as 3C',
    deviceId: 5,
    counter: 127,
    session2: 0x7c,
    echo: 5,
    status: 0,
    body: '',
    frame: 'f0 00 20 76 05 40 3c 7f 05 00 f7',
  },
];

/** The device's internal-error report: byte 5 is 33 where a reply carries session1. */
export const INTERNAL_ERROR_FRAME = {
  deviceId: 5,
  text: 'assert failed: fs.c:12',
  frame: 'f0 00 20 76 05 33 61 73 73 65 72 74 20 66 61 69 6c 65 64 3a 20 66 73 2e 63 3a 31 32 f7',
};
