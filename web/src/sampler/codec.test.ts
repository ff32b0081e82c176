// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  INTERNAL_ERROR_FRAME,
  PACK_VECTORS,
  REPLY_VECTORS,
  REQUEST_VECTORS,
  hex,
  type GoldenRequest,
} from '../../test-support/sampler/golden';
import {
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
  singleMetadataLimit,
} from './fileProtocol';
import { internalErrorText, parseGreetingResponse } from './greeting';
import {
  CMD_GREETING,
  IDENTITY_REQUEST,
  buildSysexMessage,
  commandPayload,
  encodeUtf8,
  pack7Bit,
  readCString,
  replyPayload,
  unpack7Bit,
} from './sysex';

function payloadOf(req: GoldenRequest): Uint8Array {
  switch (req.op) {
    case 'greeting':
      return commandPayload(CMD_GREETING);
    case 'file-init':
      return buildFileInitMessage(req.chunkSize);
    case 'list':
      return buildFileListMessage(req.node, req.page);
    case 'get-init':
      return buildFileGetInitMessage(req.node);
    case 'get-data':
      return buildFileGetDataMessage(req.page);
    case 'put-init':
      return buildFilePutInitMessage(req);
    case 'put-data':
      return buildFilePutDataMessage(req.page, hex(req.data));
    case 'playback':
      return buildPlaybackMessage(req.node, req.start);
    case 'delete':
      return buildFileDeleteMessage(req.node);
    case 'metadata-set':
      return buildMetadataSetMessage(req.node, req.json);
    case 'metadata-get':
      return buildMetadataGetMessage(req.node, req.page);
    case 'metadata-paged-init':
      return buildMetadataSetPagedInitMessage(req.node, req.length);
    case 'metadata-paged-page':
      return buildMetadataSetPagedPageMessage(req.page, hex(req.data));
    case 'project-switch':
      return buildProjectSwitchMessage(req.project);
  }
}

describe('7-bit packing against the golden vectors', () => {
  it.each(PACK_VECTORS)('$name', ({ plain, packed }) => {
    expect(pack7Bit(hex(plain))).toEqual(hex(packed));
    expect(unpack7Bit(hex(packed))).toEqual(hex(plain));
  });

  it('gives n + ceil(n / 7) bytes and round-trips every length of a group boundary', () => {
    for (const n of [1, 6, 7, 8, 13, 14, 15, 881, 7153]) {
      const data = Uint8Array.from({ length: n }, (_, i) => (i * 151 + 7) & 0xff);
      const packed = pack7Bit(data);
      expect(packed.length).toBe(n + Math.ceil(n / 7));
      expect(packed.every((b) => b < 0x80)).toBe(true);
      expect(unpack7Bit(packed)).toEqual(data);
    }
  });

  it('yields nothing for a trailing top-bits byte with no data', () => {
    expect(unpack7Bit(hex('13 00 01 7f 00 7f 01 40 01'))).toEqual(hex('80 81 7f 00 ff 01 40'));
  });
});

describe('request frames against the golden vectors', () => {
  it.each(REQUEST_VECTORS)('$name', ({ request, deviceId, counter, session2, frame }) => {
    const header = { session1: 64, session2, messageCounter: counter };
    expect(buildSysexMessage(payloadOf(request), header, deviceId)).toEqual(hex(frame));
  });

  it('sends the universal identity request', () => {
    expect(IDENTITY_REQUEST).toEqual(hex('f0 7e 7f 06 01 f7'));
  });

  it('cuts a PUT_INIT name to 54 characters, not bytes', () => {
    const long = 'é'.repeat(60);
    const payload = buildFilePutInitMessage({
      project: false,
      targetFileId: 0,
      parentNode: 1,
      size: 0,
      name: long,
    });
    const body = unpack7Bit(payload, 1);
    const { text } = readCString(body, 11);
    expect(text).toBe('é'.repeat(54));
  });

  it('refuses a project switch outside 1 to 9', () => {
    expect(() => buildProjectSwitchMessage(10)).toThrow(
      'buildProjectSwitchMessage: project must be an integer 1..9 (got 10)',
    );
    expect(() => buildProjectSwitchMessage(2.5)).toThrow('(got 2.5)');
  });
});

describe('reply payloads against the golden vectors', () => {
  it.each(REPLY_VECTORS)('$name', ({ frame, echo, status, body }) => {
    expect(replyPayload(hex(frame))).toEqual(Uint8Array.from([echo, status, ...hex(body)]));
  });

  const reply = (name: string) =>
    replyPayload(hex(REPLY_VECTORS.find((v) => v.name.startsWith(name))!.frame));

  it('reads each reply as its command defines', () => {
    expect(parseGreetingResponse(reply('greeting'))).toEqual({ product: 'EP-40', serial: 'ABC1' });
    expect(parseFileInitResponse(reply('FILE_INIT announcing chunk size 1,024'))).toBe(1024);
    expect(parseFileInitResponse(reply('FILE_INIT announcing chunk size 8,192'))).toBe(8192);
    expect(parseFileListResponse(reply('root listing'))).toEqual([
      { nodeId: 1000, flags: 2, size: 0, name: 'sounds', isDirectory: true },
      { nodeId: 1203, flags: 2, size: 0, name: 'projects', isDirectory: true },
    ]);
    expect(parseFileGetInitResponse(reply('GET_INIT'))).toEqual({
      flags: 0,
      nodeId: 901,
      size: 1762,
      filename: '901.pcm',
    });
    const data = parseFileGetDataResponse(reply('GET_DATA'));
    expect(data?.page).toBe(300);
    expect(data?.data).toEqual(hex('00 ff 80 7f'));
    expect(parseFilePutInitResponse(reply('PUT_INIT'))).toEqual({ kind: 'ok', fileId: 901 });
    expect(parseFilePutInitResponse(reply('a refusal'))).toEqual({
      kind: 'refused',
      status: 1,
      deviceMessage: 'invalid file id',
    });
  });

  it('reads the text of an internal-error frame', () => {
    expect(internalErrorText(hex(INTERNAL_ERROR_FRAME.frame))).toBe(INTERNAL_ERROR_FRAME.text);
  });
});

describe('reply readers at their edges', () => {
  it('falls back to chunk size 8,192 on a FILE_INIT reply of 6 bytes', () => {
    expect(parseFileInitResponse(hex('05 00 01 00 00 04'))).toBe(8192);
  });

  it.each([
    { chunk: 1024, file: 881, metadata: 879, single: 1016 },
    { chunk: 8192, file: 7153, metadata: 7151, single: 8184 },
  ])('sizes pages from chunk size $chunk', ({ chunk, file, metadata, single }) => {
    expect(filePageSize(chunk)).toBe(file);
    expect(metadataPageSize(chunk)).toBe(metadata);
    expect(singleMetadataLimit(chunk)).toBe(single);
  });

  it('keeps a full file page, with its frame, within one chunk', () => {
    for (const chunk of [1024, 8192]) {
      const frame = buildSysexMessage(
        buildFilePutDataMessage(65535, new Uint8Array(filePageSize(chunk)).fill(0xff)),
        { session1: 64, session2: 121, messageCounter: 0 },
      );
      expect(frame.length).toBeLessThanOrEqual(chunk);
    }
  });

  it('accepts GET_DATA statuses 0, 16 and 64 and nothing else', () => {
    for (const status of [0, 16, 64])
      expect(parseFileGetDataResponse(Uint8Array.of(5, status, 0, 1, 9))).not.toBeNull();
    for (const status of [1, 63, 65])
      expect(parseFileGetDataResponse(Uint8Array.of(5, status, 0, 1, 9))).toBeNull();
    expect(parseFileGetDataResponse(Uint8Array.of(5, 0, 0))).toBeNull();
  });

  it('tells PUT_INIT replies that are too short from refusals', () => {
    expect(parseFilePutInitResponse(Uint8Array.of(5))).toEqual({ kind: 'invalid' });
    expect(parseFilePutInitResponse(Uint8Array.of(5, 0, 3))).toEqual({ kind: 'invalid' });
    expect(parseFilePutInitResponse(Uint8Array.of(5, 2))).toEqual({
      kind: 'refused',
      status: 2,
      deviceMessage: '',
    });
  });

  it('reads a listing entry whose name runs to the end without its NUL', () => {
    const body = [0, 0, 0, 7, 0, 0, 0, 0, 9, ...encodeUtf8('007.pcm')];
    expect(parseFileListResponse(Uint8Array.from([5, 0, ...body]))).toEqual([
      { nodeId: 7, flags: 0, size: 9, name: '007.pcm', isDirectory: false },
    ]);
  });

  it('counts a missing terminator in readCString', () => {
    expect(readCString(encodeUtf8('ab\0cd'), 0)).toEqual({ text: 'ab', used: 3 });
    expect(readCString(encodeUtf8('abcd'), 2)).toEqual({ text: 'cd', used: 3 });
  });
});

describe('the greeting', () => {
  it('parses keys in any order, with extra keys, empty parts and blanks', () => {
    const text =
      ' serial : X9 ;; junk; chip_id:1;product: EP-133 ;mode:normal;sku:TE032AS001;os_version:2.0.5;serial:X10';
    const payload = Uint8Array.from([1, 0, ...encodeUtf8(text), 0]);
    expect(parseGreetingResponse(payload)).toEqual({
      serial: 'X10',
      product: 'EP-133',
      mode: 'normal',
      sku: 'TE032AS001',
      os_version: '2.0.5',
    });
  });

  it('gives an empty record for a reply shorter than 3 bytes', () => {
    expect(parseGreetingResponse(Uint8Array.of(1, 0))).toEqual({});
  });
});

describe('internal-error frames', () => {
  it('turns unprintable bytes into blanks and cuts at 120 characters', () => {
    const frame = Uint8Array.from([
      0xf0,
      0,
      0x20,
      0x76,
      1,
      0x33,
      0x41,
      0x0a,
      0x42,
      ...new Array(200).fill(0x43),
      0xf7,
    ]);
    const text = internalErrorText(frame)!;
    expect(text.startsWith('A B')).toBe(true);
    expect(text.length).toBe(120);
  });

  it('is not a reply frame (byte 5 is session1 there)', () => {
    expect(internalErrorText(hex(REPLY_VECTORS[1].frame))).toBeNull();
  });
});
