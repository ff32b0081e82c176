import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import {
  createMockService,
  mockNet,
  type MockReply,
} from '../../../test-support/community/mockService';
import type { OpenPatchSource } from '../../community/publish';
import { buildCommunity, setCommunity } from '../../community/service';
import { memoryTokenStore } from '../../community/tokenStore';
import { PublishDialog } from './PublishDialog';

const ORIGIN = 'https://community.test';
const patch: OpenPatchSource = async () => ({ bytes: new Uint8Array([1]), sampleName: 'Keys' });

async function setup(replies: Record<string, MockReply>) {
  const service = createMockService();
  for (const [key, reply] of Object.entries(replies)) service.script(key, reply);
  const c = buildCommunity(ORIGIN, mockNet(service, ORIGIN), memoryTokenStore(service.issue()));
  await c.session.initAuth();
  setCommunity(c);
  render(
    <MantineProvider>
      <PublishDialog presetName="Warm Keys" openPatch={patch} onClose={() => {}} />
    </MantineProvider>,
  );
  return service;
}

async function fillAndPublish() {
  fireEvent.change(await screen.findByLabelText(/Description/), {
    target: { value: 'A soft electric piano.' },
  });
  fireEvent.change(screen.getByLabelText(/Tags/), { target: { value: 'keys' } });
  fireEvent.click(screen.getByRole('button', { name: 'Publish' }));
}

afterEach(() => setCommunity(null));

describe('the publish dialog', () => {
  it('starts from the preset name and waits for a description and a tag', async () => {
    await setup({});
    expect((screen.getByLabelText(/Title/) as HTMLInputElement).value).toBe('Warm Keys');
    expect(
      screen.getByText('A title (3+), a description (10+) and at least one tag are required.'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Publish' }).hasAttribute('disabled')).toBe(true);
  });

  it.each([
    [
      'a live item',
      { status: 201, body: { slug: 'warm', held: false } },
      'Published',
      'is live',
      true,
    ],
    [
      'a held item',
      { status: 201, body: { slug: 'warm', held: true } },
      'Published — in review',
      'being reviewed',
      false,
    ],
    [
      'a refusal',
      { status: 400, body: { error: 'bad_request', message: 'Tag too long' } },
      "Couldn't publish",
      'Tag too long',
      false,
    ],
  ])('shows %s', async (_, reply, heading, line, webLink) => {
    await setup({ 'POST /api/v1/items': reply });
    await fillAndPublish();
    expect(await screen.findByText(heading)).toBeTruthy();
    expect(screen.getByText(new RegExp(line))).toBeTruthy();
    expect(!!screen.queryByRole('button', { name: 'View on Web' })).toBe(webLink);
  });

  it('says the taxonomy could not be loaded', async () => {
    await setup({ 'GET /api/v1/taxonomy': { status: 503, body: {} } });
    expect(await screen.findByText("Couldn't load")).toBeTruthy();
  });
});
