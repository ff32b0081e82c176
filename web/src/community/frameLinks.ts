// What the frame does with an item link: turn Beta Tester Mode on when its consent allows, then
// open the item on the community page when that page is shown in this build and mode.
import { track } from '../platform/analytics';
import { isBetaMode, readBetaMode } from '../shell/betaMode';
import { toolAvailability, type ToolContext } from '../shell/tools';
import { pendingItem, type DeepLink } from './deepLinks';
import { community } from './service';

export const COMMUNITY_PATH = '/vantorel-network';

/** Opens the item on the community page when it is shown; tells whether it did. */
export async function openItemLink(
  link: Extract<DeepLink, { kind: 'item' | 'import' }>,
  navigate: (path: string) => void,
  ctx: () => ToolContext,
): Promise<boolean> {
  const ref = link.kind === 'item' ? link.slug : link.id;
  const beta = isBetaMode() || (await readBetaMode().catch(() => false));
  if (toolAvailability(COMMUNITY_PATH, { ...ctx(), betaMode: beta }) !== 'visible') return false;
  pendingItem.set({ kind: 'item', ref });
  navigate(COMMUNITY_PATH);
  return true;
}

export function installCommunityLinks(
  navigate: (path: string) => void,
  ctx: () => ToolContext,
): Promise<void> {
  return community().links.enable({
    onLink(link) {
      void openItemLink(link, navigate, ctx);
      // Every link is taken, even when the page stays hidden.
      return true;
    },
    onEvent: (name, properties) => track(name, properties),
  });
}
