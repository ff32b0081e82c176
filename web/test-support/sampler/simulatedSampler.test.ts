// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildReplyFrame,
  crc32,
  decodeSevenBit,
  encodeSevenBit,
  parseRequestFrame,
  replyRoom,
} from './codec';
import {
  INTERNAL_ERROR_FRAME,
  PACK_VECTORS,
  REPLY_VECTORS,
  REQUEST_VECTORS,
  hex,
  type GoldenRequest,
} from './golden';
import { plugSimulatedSampler } from './index';
import type { SimInput, SimMessageEvent } from './simulatedMidi';
import { SimulatedSampler, decodeRequest, type SimRequest } from './simulatedSampler';

const bytes = (text: string) => Array.from(hex(text));

/** What the golden request says, in the simulator's own terms. */
function expected(req: GoldenRequest): SimRequest {
  switch (req.op) {
    case 'get-init':
      return { ...req, offset: 0 };
    case 'put-init':
      return {
        op: 'put-init',
        project: req.project,
        kind: req.project ? 6 : 5,
        targetFileId: req.targetFileId,
        parentNode: req.parentNode,
        size: req.size,
        name: req.name,
        json: req.json ? JSON.stringify(req.json) : undefined,
      };
    case 'put-data':
    case 'metadata-paged-page':
      return { ...req, data: bytes(req.data) };
    case 'playback':
      return { ...req, action: req.start ? 1 : 2 };
    case 'project-switch':
      return {
        op: 'metadata-set',
        node: 2000,
        json: JSON.stringify({ active: req.project * 1000 }),
      };
    default:
      return req;
  }
}

describe('the simulator reads the golden vectors its own way', () => {
  it.each(PACK_VECTORS)('7-bit: $name', ({ plain, packed }) => {
    expect(encodeSevenBit(hex(plain))).toEqual(bytes(packed));
    expect(decodeSevenBit(hex(packed))).toEqual(bytes(plain));
  });

  it.each(REQUEST_VECTORS)('request: $name', ({ frame, request, deviceId, counter, session2 }) => {
    const parsed = parseRequestFrame(hex(frame))!;
    expect(parsed).toMatchObject({ deviceId, counter, session1: 0x40, session2 });
    expect(decodeRequest(parsed)).toEqual(expected(request));
  });

  it.each(REPLY_VECTORS)('reply: $name', (v) => {
    const header = {
      deviceId: v.deviceId,
      session1: 0x40,
      session2: v.session2,
      counter: v.counter,
    };
    expect(buildReplyFrame(header, v.echo, v.status, hex(v.body))).toEqual(hex(v.frame));
  });
});

describe('the simulator answers golden requests with golden replies', () => {
  const sim = () => new SimulatedSampler({ deviceId: 5, chunkSize: 1024 });
  const answer = (s: SimulatedSampler, frame: string) => {
    const out = s.receive(hex(frame));
    expect(out).toHaveLength(1);
    return (out[0] as { frame: Uint8Array }).frame;
  };
  const request = (name: string) => REQUEST_VECTORS.find((v) => v.name.startsWith(name))!.frame;
  const reply = (name: string) => hex(REPLY_VECTORS.find((v) => v.name.startsWith(name))!.frame);

  it('opens a file session announcing its chunk size', () => {
    expect(answer(sim(), request('FILE_INIT'))).toEqual(
      reply('FILE_INIT announcing chunk size 1,024'),
    );
    const big = new SimulatedSampler({ deviceId: 5, chunkSize: 8192 });
    expect(answer(big, request('FILE_INIT'))).toEqual(
      reply('FILE_INIT announcing chunk size 8,192'),
    );
  });

  it('refuses to delete a file it does not have', () => {
    expect(answer(sim(), request('FILE_DELETE'))).toEqual(reply('a refusal'));
  });

  it('switches projects under session2 124 and answers with 3C', () => {
    const s = sim();
    expect(answer(s, request('project switch'))).toEqual(reply('project switch'));
    expect(s.activeProject).toBe(3);
  });

  it('sends the internal-error frame byte for byte', () => {
    const s = sim();
    const sent: Uint8Array[] = [];
    s.setSender((e) => 'frame' in e && sent.push(e.frame));
    s.sendInternalError(INTERNAL_ERROR_FRAME.text);
    expect(sent).toEqual([hex(INTERNAL_ERROR_FRAME.frame)]);
  });
});

describe('the simulator on its own', () => {
  it('computes the standard CRC-32', () => {
    expect(crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926);
  });

  it('packs reply pages that fit one chunk', () => {
    for (const chunk of [1024, 8192]) {
      const room = replyRoom(chunk, 2);
      const frame = buildReplyFrame(
        { deviceId: 1, session1: 64, session2: 121, counter: 0 },
        5,
        0,
        new Array(2 + room).fill(0xff),
      );
      expect(frame.length).toBeLessThanOrEqual(chunk);
      const over = buildReplyFrame(
        { deviceId: 1, session1: 64, session2: 121, counter: 0 },
        5,
        0,
        new Array(3 + room).fill(0xff),
      );
      expect(over.length).toBeGreaterThan(chunk);
    }
  });

  it('answers the identity inquiry with its device id, unless told not to', () => {
    const s = new SimulatedSampler({ deviceId: 0x42 });
    const out = s.receive(hex('f0 7e 7f 06 01 f7'));
    expect(Array.from((out[0] as { frame: Uint8Array }).frame.subarray(0, 5))).toEqual([
      0xf0, 0x7e, 0x42, 0x06, 0x02,
    ]);
    expect(
      new SimulatedSampler({ identityReply: false }).receive(hex('f0 7e 7f 06 01 f7')),
    ).toEqual([]);
  });

  it('ignores frames for another device id', () => {
    const s = new SimulatedSampler({ deviceId: 5 });
    expect(s.receive(hex('f0 00 20 76 06 40 79 00 01 f7'))).toEqual([]);
    expect(s.receive(hex('f0 00 20 76 00 40 79 00 01 f7'))).toHaveLength(1);
  });

  it('never gives its folders fixed node ids', () => {
    const a = new SimulatedSampler({ seed: 1 });
    const b = new SimulatedSampler({ seed: 2 });
    expect(a.soundsNode).not.toBe(b.soundsNode);
    for (const s of [a, b]) {
      expect(s.soundsNode).toBeGreaterThan(999);
      expect([s.soundsNode, s.projectsNode, ...Object.values(s.projectNodes)]).not.toContain(2000);
    }
  });
});

// Ports behave as real ones do, so a client that never opens its input cannot pass here and fail
// on a device.
describe('the simulated MIDI access', () => {
  const identityRequest = [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7];
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    { name: 'a closed input', open: async () => {}, heard: 0 },
    {
      name: 'an input opened with open()',
      open: async (p: SimInput) => void (await p.open()),
      heard: 1,
    },
    {
      name: 'an input whose onmidimessage is set',
      open: async (p: SimInput) => {
        p.onmidimessage = () => {};
      },
      heard: 1,
    },
    {
      name: 'an input closed again',
      open: async (p: SimInput) => {
        await p.open();
        await p.close();
      },
      heard: 0,
    },
  ])('delivers replies to $name only when it is open', async ({ open, heard }) => {
    const { plugged } = plugSimulatedSampler();
    const frames: Uint8Array[] = [];
    plugged.input.addEventListener('midimessage', (e: SimMessageEvent) => frames.push(e.data));
    await open(plugged.input);
    plugged.output.send(identityRequest);
    await settle();
    expect(frames).toHaveLength(heard);
  });
});
