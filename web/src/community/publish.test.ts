import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { createVantorelClient } from './client';
import {
  canPublish,
  newPublishForm,
  publishFileName,
  publishPatch,
  publishSource,
  type PublishForm,
} from './publish';
import { createSignInSession } from './session';
import { memoryTokenStore } from './tokenStore';

const ORIGIN = 'https://community.test';
const form = (p: Partial<PublishForm>): PublishForm => ({
  ...newPublishForm(),
  title: 'Warm Keys',
  description: 'A soft electric piano.',
  tags: 'keys',
  ...p,
});

afterEach(() => {
  publishSource.openPatch = null;
});

describe('the publish form', () => {
  it.each([
    [{}, true],
    [{ title: '  ab ' }, false],
    [{ description: 'too short' }, false],
    [{ tags: ' , ,' }, false],
    [{ licenceId: '' }, false],
  ])('%j can publish: %s', (p, ok) => expect(canPublish(form(p))).toBe(ok));

  it.each([
    ['Warm Keys (v2)', 'T', 'Warm Keys _v2_.wav'],
    ['', 'Ünï', '_n_.wav'],
    ['', '', 'patch.wav'],
  ])('names %j / %j as %j', (sample, title, name) =>
    expect(publishFileName(sample, title)).toBe(name),
  );
});

describe('publishing', () => {
  async function signedIn() {
    const service = createMockService();
    let session: ReturnType<typeof createSignInSession> | null = null;
    const client = createVantorelClient({
      baseUrl: ORIGIN,
      net: mockNet(service, ORIGIN),
      token: () => session?.token() ?? null,
    });
    const stored = service.issue();
    session = createSignInSession({ client, store: memoryTokenStore(stored) });
    await session.initAuth();
    return { service, client, session, track: vi.fn() };
  }

  it('uploads the open patch with its metadata', async () => {
    const d = await signedIn();
    publishSource.openPatch = async () => ({
      bytes: new Uint8Array([1, 2, 3]),
      sampleName: 'Keys',
    });
    const r = await publishPatch(form({ tags: 'keys, soft ,' }), d);
    expect(r.held).toBe(false);
    const req = d.service.requests.find((q) => q.method === 'POST')!;
    expect(req.headers['x-vt-filename']).toBe('Keys.wav');
    expect(JSON.parse(decodeURIComponent(req.headers['x-vt-meta']))).toMatchObject({
      title: 'Warm Keys',
      tags: ['keys', 'soft'],
      bpm: null,
      sourceApp: 'kestrin',
    });
  });

  it.each([
    ['no patch source', null, 'There is no patch loaded to publish.'],
    [
      'an empty patch',
      async () => ({ bytes: new Uint8Array(), sampleName: 'x' }),
      'There is no patch loaded to publish.',
    ],
  ])('refuses %s', async (_, source, message) => {
    const d = await signedIn();
    publishSource.openPatch = source;
    await expect(publishPatch(form({}), d)).rejects.toThrow(message);
  });

  it('asks to sign in first', async () => {
    const d = await signedIn();
    await d.session.signOut();
    await expect(publishPatch(form({}), d)).rejects.toThrow('Please sign in to publish.');
  });
});
