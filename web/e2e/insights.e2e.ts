// The Insights page through the real app and kestrin-headless over three fixture projects: the
// Sound DNA, the Year in Review cards and a share card rendered to a PNG.
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../test-support/projects/projectFixture';
import { bundleScript, headlessSuite } from './fixtures';

const suite = headlessSuite();

describe('the Insights page', () => {
  it('shows the DNA and the cards and makes a PNG of a card', async () => {
    const page = suite.page;
    await page.evaluate(await bundleScript('pages/insightsLibrary.ts'));
    const archives = [
      projectArchive({
        pads: { a: [[1, 1]] },
        patterns: { a01: { notes: [[0, 1, 60, 100, 12]] } },
      }),
      projectArchive({ pads: { a: [[1, 1]], b: [[2, 100]] } }),
      projectArchive({ pads: { c: [[1, 200]] } }),
    ];
    for (const [i, tar] of archives.entries())
      await page.evaluate(
        ([name, bytes]) =>
          (
            window as unknown as {
              insightsLibrary: { add(n: string, t: readonly number[]): Promise<string> };
            }
          ).insightsLibrary.add(name, bytes),
        [`P${i + 1}`, [...tar]] as const,
      );
    await page.goto(`${suite.app.url}#/insights`);
    await page.waitForSelector('text=Insights is private');
    await page.waitForSelector("text=One sound defines 67% of your work. That's your bedrock.");
    expect(
      await page.$$eval('[data-testid=dna-sound]', (rows) => rows.map((r) => r.textContent)),
    ).toEqual(['ark kick67%']);

    await page.click('button:has-text("Your Year in Beats")');
    await page.waitForSelector('[data-testid=review-card-year-over-year]');
    expect(await page.$$eval('[data-testid^=review-card-]', (cards) => cards.length)).toBe(8);
    await page.click('[data-testid=review-card-personality] button:has-text("Share")');
    const png = await page.waitForSelector('[data-testid=share-png]', { timeout: 20_000 });
    // The preview is the PNG itself: decoded by the browser at twice the card's width.
    const width = await png.evaluate(async (img) => {
      const el = img as HTMLImageElement;
      await el.decode();
      return el.naturalWidth;
    });
    expect(width).toBeGreaterThan(400);
  });
});
