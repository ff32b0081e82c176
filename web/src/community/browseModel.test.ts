// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { createBrowseModel, OFFLINE_MESSAGE, PAGE_MAX, UNREACHABLE_MESSAGE } from './browseModel';
import { createVantorelClient, VantorelError } from './client';
import { CODE_REFUSED, parseConnectionCode } from './connectionCode';

const ORIGIN = 'https://community.test';

function setup(count = 300, online = true) {
  const service = createMockService();
  for (let i = 0; i < count; i++)
    service.addItem({ card: { id: i, slug: `item-${i}`, title: `Item ${i}` }, record: {} });
  const client = createVantorelClient({
    baseUrl: ORIGIN,
    net: mockNet(service, ORIGIN),
    token: () => null,
  });
  const model = createBrowseModel({ client, online: () => online });
  return { service, model };
}

afterEach(() => vi.useRealTimers());

describe('loading results', () => {
  it('waits while the user types, and browses at once for an empty or blank search', async () => {
    vi.useFakeTimers();
    const { service, model } = setup(3);
    model.setSearch('It');
    model.setSearch('Item 1');
    await vi.advanceTimersByTimeAsync(349);
    expect(service.requests).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requests.map((r) => r.path)).toEqual(['/api/v1/search?q=Item%201']);
    expect(model.state.get().results.map((c) => c.slug)).toEqual(['item-1']);
    model.setSearch('   ');
    await vi.advanceTimersByTimeAsync(0);
    expect(service.requests[1].path).toBe('/api/v1/items?sort=popular&limit=24');
  });

  it('drops a reply to an older request', async () => {
    const { service, model } = setup(3);
    const release = service.hold('GET /api/v1/items');
    const first = model.load();
    model.setDevice('ep-40');
    release();
    await first;
    await vi.waitFor(() => expect(model.state.get().status.kind).toBe('ready'));
    // The mock's cards have no device, so the newer request (device ep-40) finds none.
    expect(model.state.get().results).toEqual([]);
  });

  it('loads more in steps of 24 until 240', async () => {
    const { service, model } = setup();
    await model.load();
    let steps = 0;
    while (model.canLoadMore()) {
      model.loadMore();
      await vi.waitFor(() => expect(model.state.get().status.kind).toBe('ready'));
      steps++;
    }
    expect(steps).toBe(9);
    expect(model.state.get().results).toHaveLength(PAGE_MAX);
    expect(service.requests.at(-1)?.path).toContain('limit=240');
    model.setSort('newest');
    expect(model.state.get().pageSize).toBe(24);
  });

  it.each([
    [new VantorelError(429, 'rate', '', 30), true, 'Too many requests. Try again in about 30s.'],
    [new VantorelError(429, 'rate', ''), true, 'Too many requests.'],
    [new VantorelError(500, 'http_error', 'Broken'), true, 'Broken'],
    [new VantorelError(0, 'timeout', 'x'), true, UNREACHABLE_MESSAGE],
    [new TypeError('fetch failed'), false, OFFLINE_MESSAGE],
  ])('shows %s as a message', async (error, online, message) => {
    const client = { browse: () => Promise.reject(error) } as never;
    const model = createBrowseModel({ client, online: () => online });
    await model.load();
    expect(model.state.get().status).toMatchObject({ kind: 'error', message });
  });
});

describe('connection codes', () => {
  it.each([
    ['abc.def', { code: 'abc', state: 'def' }],
    ['  abc.def  ', { code: 'abc', state: 'def' }],
    ['kestrin://auth?code=abc&state=def', { code: 'abc', state: 'def' }],
    ['abc.def.ghi', null],
    ['.def', null],
    ['abc.', null],
    ['abcdef', null],
    ['kestrin://item/abc', null],
    ['https://auth?code=abc&state=def', null],
  ])('%j', (text, parsed) => expect(parseConnectionCode(text)).toEqual(parsed));

  it('has the refusal text', () => {
    expect(CODE_REFUSED).toBe(
      'That does not look like a connection code. Copy it exactly as shown.',
    );
  });
});
