// The Project Viewer through the real app in kestrin-headless: the demo opens with its pads,
// plays and stops; a slot of a simulated EP-133 downloads only the sounds the sample cache
// lacks.
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../test-support/projects/projectFixture';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: {
    plug(n: string, o: object): void;
    requests(n: string): { op: string; node: number | null }[];
    soundNode(n: string, slot: number): number | null;
  };
  indexedDB: IDBFactory;
};

describe('the Project Viewer', () => {
  it('opens the demo with its pads, plays and stops', async () => {
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    await page.goto(`${suite.app.url}#/project-viewer?demo=pocket-groove&from=/project-library`);
    await page.getByTestId('viewer-project-name').getByText('Dodaru Rorazu').waitFor();
    await page
      .locator('[data-testid=viewer-pad][data-group=a][data-label="1"]')
      .getByText('Kick')
      .waitFor();
    await page.locator('[data-project-viewer-loading]').waitFor({ state: 'detached' });
    expect(await page.getByText("The demo sounds didn't load").count()).toBe(0);

    await page.getByRole('tab', { name: 'Timeline' }).click();
    expect(await page.getByTestId('pattern-block').count()).toBe(11);
    await page
      .locator('[data-testid=timeline-group][data-group=b]')
      .getByText('Piano Roll')
      .click();
    await page.getByTestId('piano-roll').waitFor();
    await page.getByRole('button', { name: 'Play' }).click();
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    await page.getByTestId('playhead').waitFor();
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: 'Play' }).waitFor();

    await page.getByRole('button', { name: 'Close Demo' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/project-library'));
    await context.close();
  });

  it('opens the demo from the Device Info card and goes back there on Close Demo', async () => {
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    await page.goto(`${suite.app.url}#/device-info`);
    await page.getByTestId('demo-project-card').getByRole('button', { name: 'Open Demo' }).click();
    await page.getByTestId('viewer-project-name').getByText('Dodaru Rorazu').waitFor();
    await page.getByRole('button', { name: 'Close Demo' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/device-info'));
    await page.getByTestId('demo-project-card').waitFor();
    await context.close();
  });

  it('downloads only the sounds of a device slot that are not cached', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/project-viewer`);
    const projectBytes: Record<number, number[]> = {};
    projectBytes[2] = Array.from(
      projectArchive({
        pads: {
          a: [
            [1, 11],
            [2, 12],
            [3, 13],
          ],
        },
        bpm: 120,
      }),
    );
    await page.evaluate((bytes) => {
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0133',
        soundNames: { 11: 'kick', 12: 'snare', 13: 'hat' },
        projectBytes: bytes,
      });
    }, projectBytes);

    await page.getByTestId('viewer-source').getByText('Device', { exact: true }).click();
    await page.getByRole('textbox', { name: 'Project Slot' }).click();
    await page.getByRole('option', { name: 'Project 2' }).click();
    await page.getByRole('button', { name: 'Load' }).click();
    await page.getByTestId('viewer-project-name').getByText('P02').waitFor();
    await page
      .locator('[data-testid=viewer-pad][data-group=a][data-label="8"]')
      .getByText('snare')
      .waitFor();

    // Sound 12 leaves the cache; loading the slot again reads only it from the EP.
    await page.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const open = window.indexedDB.open('kestrin-sample-cache');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const db = open.result;
            const tx = db.transaction(['sampleData', 'sampleMeta'], 'readwrite');
            tx.objectStore('sampleData').delete('K0133_012');
            tx.objectStore('sampleMeta').delete('K0133_012');
            tx.oncomplete = () => {
              db.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
    );
    const before = (await page.evaluate(() => window.__simulatedMidi.requests('EP-133'))).length;
    await page.getByRole('button', { name: 'Reload' }).click();
    await page.getByTestId('viewer-project-name').getByText('P02').waitFor();
    await page.locator('[data-project-viewer-loading]').waitFor({ state: 'detached' });
    const all = (await page.evaluate(() => window.__simulatedMidi.requests('EP-133'))).slice(
      before,
    );
    const nodes = await page.evaluate(() =>
      [11, 12, 13].map((slot) => window.__simulatedMidi.soundNode('EP-133', slot)),
    );
    const reads = all.filter((r) => r.op === 'get-init' && nodes.includes(r.node));
    expect(reads.map((r) => r.node)).toEqual([nodes[1]]);
    await context.close();
  });
});
