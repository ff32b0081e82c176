// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { createVantorelClient } from './client';
import { createImportModel } from './importModel';

const ORIGIN = 'https://community.test';
const WAV = (() => {
  const b = new Uint8Array(44);
  b.set(new TextEncoder().encode('RIFF'), 0);
  b.set(new TextEncoder().encode('WAVE'), 8);
  return b;
})();

function setup(loads = true, online = true, lossy = false) {
  const service = createMockService();
  service.addItem({
    card: { id: 9, slug: 'kick', title: 'Kick' },
    record: {},
    download: { bytes: WAV, contentType: 'audio/wav' },
  });
  const client = createVantorelClient({
    baseUrl: ORIGIN,
    net: mockNet(service, ORIGIN),
    token: () => null,
  });
  const loaded: string[] = [];
  const navigate = vi.fn();
  const track = vi.fn();
  const model = createImportModel({
    client,
    convert: async () =>
      lossy
        ? {
            kind: 'converted',
            conversion: {
              bytes: WAV,
              loss: {
                fidelity: 'lossy',
                entries: [{ kind: 'slot_dropped', detail: 'zones flattened' }],
              } as never,
            },
          }
        : { kind: 'passthrough' },
    loadIntoEditor: async (f) => {
      loaded.push(f.name);
      return loads;
    },
    navigate,
    track,
    online: () => online,
  });
  return { service, model, loaded, navigate, track };
}

describe('importing an item', () => {
  it('loads the file into the editor and goes there', async () => {
    const t = setup();
    await t.model.start({ id: 9, title: 'Kick' });
    expect(t.loaded).toEqual(['Kick.wav']);
    expect(t.navigate).toHaveBeenCalledWith('/sample-editor');
    expect(t.model.state.get()).toEqual({ kind: 'idle' });
    expect(t.track.mock.calls.map((c) => c[0])).toEqual([
      'vantorel_import_start',
      'vantorel_import_success',
    ]);
  });

  it.each([
    [
      'the editor refuses it',
      { id: 9, loads: false, online: true },
      'The editor could not load this file.',
    ],
    ['it is gone', { id: 404, loads: true, online: true }, 'This item is no longer available.'],
    [
      'the network is down',
      { id: 404, loads: true, online: false },
      'No network connection. Reconnect and try again.',
    ],
  ])('fails when %s', async (_, c, message) => {
    const t = setup(c.loads, c.online);
    await t.model.start({ id: c.id, title: 'Kick' });
    expect(t.model.state.get()).toEqual({ kind: 'error', message });
    expect(t.navigate).not.toHaveBeenCalled();
    expect(t.track).toHaveBeenLastCalledWith('vantorel_import_fail');
  });

  it('pauses to confirm a lossy conversion, then imports it', async () => {
    const t = setup(true, true, true);
    await t.model.start({ id: 9, title: 'Kick', slug: 'kick' });
    expect(t.model.state.get()).toMatchObject({ kind: 'confirm', details: ['zones flattened'] });
    expect(t.track).toHaveBeenLastCalledWith('vantorel_import_lossy_confirm', {
      slug: 'kick',
      fidelity: 'lossy',
    });
    expect(t.loaded).toEqual([]);
    await t.model.confirm();
    expect(t.loaded).toEqual(['Kick.wav']);
    expect(t.navigate).toHaveBeenCalledWith('/sample-editor');
  });

  it('a reset voids an attempt under way', async () => {
    const t = setup();
    const release = t.service.hold('GET /api/v1/items/9/download');
    const running = t.model.start({ id: 9, title: 'Kick' });
    t.model.reset();
    release();
    await running;
    expect(t.loaded).toEqual([]);
    expect(t.model.state.get()).toEqual({ kind: 'idle' });
  });
});
