// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { readWav } from '../audio';
import { initialDocument, type EditorDocument } from '../sampleEditor/document';
import { entry } from '../sampleEditor/send/testFixtures';
import { createVantorelClient } from './client';
import {
  canPublish,
  newPublishForm,
  patchFromEditor,
  publishFileName,
  publishPatch,
  type OpenPatchSource,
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
  const openPatch: OpenPatchSource = async () => null;
  return { service, client, session, track: vi.fn(), openPatch };
}

describe('publishing', () => {
  it('uploads the open patch with its metadata', async () => {
    const d = await signedIn();
    d.openPatch = async () => ({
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
    ['no patch', async () => null, 'There is no patch loaded to publish.'],
    [
      'an empty patch',
      async () => ({ bytes: new Uint8Array(), sampleName: 'x' }),
      'There is no patch loaded to publish.',
    ],
  ])('refuses %s', async (_, source, message) => {
    const d = await signedIn();
    d.openPatch = source;
    await expect(publishPatch(form({}), d)).rejects.toThrow(message);
  });

  it('asks to sign in first', async () => {
    const d = await signedIn();
    await d.session.signOut();
    await expect(publishPatch(form({}), d)).rejects.toThrow('Please sign in to publish.');
  });
});

describe("the editor's patch", () => {
  const doc = (p: Partial<EditorDocument>): EditorDocument => ({
    ...initialDocument(),
    mode: 'multisample',
    presetName: 'Warm/Keys',
    ...p,
  });

  it.each([
    ['an empty editor offers none', doc({}), null],
    [
      'a loaded sample is the sampler WAV with its sample name',
      doc({ multisampleFiles: [entry('a', 60)] }),
      'Warm_Keys',
    ],
  ])('%s', async (_, d, name) => {
    const patch = await patchFromEditor(d, { backend: fakeAudioBackend() });
    if (name === null) return expect(patch).toBeNull();
    expect(patch?.sampleName).toBe(name);
    expect(readWav(patch!.bytes).asset.frameCount).toBeGreaterThan(0);
  });

  it('says why a patch cannot be built instead of passing for an empty editor', async () => {
    const clash = doc({ multisampleFiles: [entry('a', 58), entry('b', 60), entry('c', 60)] });
    await expect(patchFromEditor(clash, { backend: fakeAudioBackend() })).rejects.toThrow(
      /share the same root note/,
    );
  });

  it('uploads the WAV the editor builds under its sample name', async () => {
    const d = await signedIn();
    const editor = doc({ multisampleFiles: [entry('a', 60)] });
    d.openPatch = () => patchFromEditor(editor, { backend: fakeAudioBackend(), random: () => 0.5 });
    await publishPatch(form({ title: 'Ignored title' }), d);
    const req = d.service.requests.find((q) => q.method === 'POST')!;
    expect(req.headers['x-vt-filename']).toBe('Warm_Keys.wav');
    const built = await patchFromEditor(editor, { backend: fakeAudioBackend(), random: () => 0.5 });
    expect(req.body).toEqual(built!.bytes);
  });
});
