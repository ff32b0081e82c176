import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBetaModeForTests } from '../shell/betaMode';
import type { ToolContext } from '../shell/tools';
import { pendingItem } from './deepLinks';
import { installCommunityLinks, openItemLink } from './frameLinks';
import type { LinkCallbacks } from './linkHandler';
import { setCommunity, type Community } from './service';

const ctx: ToolContext = {
  platform: 'linux',
  nativeShell: true,
  betaMode: false,
  stemsAvailable: null,
};

function capture(): { callbacks: () => LinkCallbacks } {
  let cb: LinkCallbacks | null = null;
  setCommunity({
    links: {
      enable: async (c: LinkCallbacks) => {
        cb = c;
      },
      handle: async () => {},
    },
  } as unknown as Community);
  return { callbacks: () => cb! };
}

afterEach(() => {
  setCommunity(null);
  setBetaModeForTests(false);
  pendingItem.take();
});

describe('the frame’s item links', () => {
  it.each([
    ['Beta Tester Mode on', true, { kind: 'import' as const, id: '42' }, '42'],
    ['Beta Tester Mode on', true, { kind: 'item' as const, slug: 'a/b' }, 'a/b'],
    ['Beta Tester Mode off, no consent', false, { kind: 'import' as const, id: '42' }, null],
  ])('%s: %j', async (_, beta, link, opened) => {
    setBetaModeForTests(beta);
    const { callbacks } = capture();
    const navigate = vi.fn();
    await installCommunityLinks(navigate, () => ctx);
    expect(callbacks().onLink(link)).toBe(true);
    if (opened) {
      await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/vantorel-network'));
      expect(pendingItem.take()).toEqual({ kind: 'item', ref: opened });
    } else {
      // The link is taken; with the page hidden nothing opens.
      expect(await openItemLink(link, navigate, () => ctx)).toBe(false);
      expect(pendingItem.read()).toBeNull();
      expect(navigate).not.toHaveBeenCalled();
    }
  });
});
