// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { createVantorelClient } from './client';
import {
  downloadItem,
  extensionFor,
  IMPORT_LIMIT,
  importName,
  isEditorAudio,
  prepareImport,
} from './importItem';
import type { Net } from './network';

const ORIGIN = 'https://community.test';

/** A download reply whose body (one piece) reports whether it was read. */
function downloadNet(status: number, headers: Record<string, string>, size: number) {
  let sent = false;
  const read = vi.fn(async () => {
    if (sent || size === 0) return null;
    sent = true;
    return new Uint8Array(size);
  });
  const net: Net = async () => ({ status, headers, read, cancel: () => {} });
  return { client: createVantorelClient({ baseUrl: ORIGIN, net, token: () => 't' }), read };
}

describe('downloading an item', () => {
  it.each([
    [200, { 'content-length': String(IMPORT_LIMIT) }, IMPORT_LIMIT, null],
    [
      200,
      { 'content-length': String(IMPORT_LIMIT + 1) },
      IMPORT_LIMIT + 1,
      'That file is too large to import.',
    ],
    [200, {}, IMPORT_LIMIT + 1, 'That file is too large to import.'],
    [200, {}, 0, 'The download was empty.'],
    [404, {}, 1, 'This item is no longer available.'],
    [410, {}, 1, 'This item is no longer available.'],
    [429, {}, 1, 'Too many requests. Please try again shortly.'],
    [502, {}, 1, 'Download failed (502).'],
  ])('status %i, headers %j, %i bytes', async (status, given, size, message) => {
    const headers: Record<string, string> = given;
    const { client, read } = downloadNet(status, headers, size);
    const r = await downloadItem(client, '7').catch((e: Error) => e.message);
    if (message === null) expect(r).toMatchObject({ bytes: { length: IMPORT_LIMIT } });
    else expect(r).toBe(message);
    // A declared size over the cap is refused before the body is read.
    if (headers['content-length'] && Number(headers['content-length']) > IMPORT_LIMIT)
      expect(read).not.toHaveBeenCalled();
  });

  it('sends no authorization', async () => {
    const service = createMockService();
    service.addItem({
      card: { id: 7, slug: 'kick' },
      record: {},
      download: { bytes: new Uint8Array([1]), contentType: 'audio/wav' },
    });
    const client = createVantorelClient({
      baseUrl: ORIGIN,
      net: mockNet(service, ORIGIN),
      token: () => 'secret',
    });
    await downloadItem(client, '7');
    expect(service.requests[0].headers.authorization).toBeUndefined();
  });
});

const wav = () => {
  const b = new Uint8Array(44);
  b.set(new TextEncoder().encode('RIFF'), 0);
  b.set(new TextEncoder().encode('WAVE'), 8);
  return b;
};

describe('preparing an import', () => {
  it.each([
    ['', 'patch'],
    ['Kick & Snare (v2)', 'Kick_Snare_v2_'],
    ['Ünïcode—name', '_n_code_name'],
    ['x'.repeat(70), 'x'.repeat(60)],
  ])('names %j as %j', (title, name) => expect(importName(title)).toBe(name));

  it.each([
    ['audio/aiff', 'aif'],
    ['audio/x-aiff', 'aif'],
    ['audio/mpeg', 'mp3'],
    ['audio/flac', 'flac'],
    ['application/octet-stream', 'wav'],
  ])('%s takes .%s', (ct, ext) => expect(extensionFor(ct)).toBe(ext));

  it('checks the audio signature when nothing converts', async () => {
    const passthrough = async () => ({ kind: 'passthrough' as const });
    expect(isEditorAudio(wav())).toBe(true);
    const aifc = new TextEncoder().encode('FORM\0\0\0\0AIFC');
    expect(isEditorAudio(aifc)).toBe(true);
    await expect(
      prepareImport('t', { bytes: new Uint8Array(12), contentType: 'audio/wav' }, passthrough),
    ).rejects.toThrow('This item is not an audio file the editor can import.');
    expect(
      await prepareImport('My Kick', { bytes: aifc, contentType: 'audio/aiff; x=1' }, passthrough),
    ).toMatchObject({ kind: 'ready', file: { name: 'My_Kick.aif', type: 'audio/aiff' } });
    expect(
      await prepareImport('k', { bytes: wav(), contentType: 'text/plain' }, passthrough),
    ).toMatchObject({ kind: 'ready', file: { name: 'k.wav', type: 'audio/wav' } });
  });

  it('asks before a lossy conversion and fails with the conversion error', async () => {
    const loss = { fidelity: 'lossy', entries: [{ kind: 'x', detail: 'Zones flattened' }] };
    const converted = async () => ({
      kind: 'converted' as const,
      conversion: { bytes: wav(), loss: loss as never },
    });
    expect(
      await prepareImport('Pad', { bytes: new Uint8Array(4), contentType: '' }, converted),
    ).toMatchObject({
      kind: 'confirm',
      file: { name: 'Pad.wav', type: 'audio/wav' },
      details: ['Zones flattened'],
    });
    const failed = async () => ({ kind: 'error' as const, message: 'bad patch' });
    await expect(
      prepareImport('P', { bytes: new Uint8Array(4), contentType: '' }, failed),
    ).rejects.toThrow('bad patch');
  });
});
