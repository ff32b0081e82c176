// Editing a library project in the Project Viewer through the real app in kestrin-headless: the
// send dialog opened in place, a pattern dragged between scenes and put back, then draw a hit,
// undo and redo it from the keyboard, reload and resume the draft, and save it to the Library as
// "<name> (Copy)".
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../test-support/projects/projectFixture';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: { plug(n: string, o: object): void };
  indexedDB: IDBFactory;
};

describe('editing a library project', () => {
  it('draws, undoes, redoes, resumes after a reload and saves a copy', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/project-library`);
    await page.getByTestId('project-library-page').waitFor();
    const projectBytes: Record<number, number[]> = {};
    for (let n = 1; n <= 9; n++) projectBytes[n] = Array.from(new Uint8Array(1024));
    projectBytes[1] = Array.from(
      projectArchive({
        patterns: { a01: { notes: [[0, 1, 60, 100, 24]] } },
        scenes: [[1, 0, 0, 0]],
        pads: { a: [[1, 1]] },
        bpm: 120,
      }),
    );
    await page.evaluate((bytes) => {
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0153',
        soundNames: { 1: 'kick' },
        projectBytes: bytes,
      });
    }, projectBytes);
    await page.getByRole('button', { name: 'Copy from Device' }).click();
    await page.getByRole('button', { name: 'Copy to Library' }).click();
    await page.locator('[data-testid=project-row][data-name="Project 1"]').waitFor();

    const id = await page.evaluate(
      () =>
        new Promise<string>((resolve, reject) => {
          const open = window.indexedDB.open('kestrin-projects');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const all = open.result.transaction('projects').objectStore('projects').getAll();
            all.onsuccess = () => {
              open.result.close();
              resolve(
                (all.result as { id: string; name: string }[]).find((p) => p.name === 'Project 1')!
                  .id,
              );
            };
            all.onerror = () => reject(all.error);
          };
        }),
    );
    await page.goto(`${suite.app.url}#/project-viewer?libraryProjectId=${id}`);
    await page.getByTestId('viewer-project-name').getByText('Project 1').waitFor();

    // Send to Device opens its dialog over the viewer, not on another page.
    await page.getByRole('button', { name: 'Send to Device' }).click();
    await page.getByTestId('send-dialog').getByText('Project 1', { exact: true }).waitFor();
    expect(await page.evaluate(() => location.hash)).toBe(
      `#/project-viewer?libraryProjectId=${id}`,
    );
    await page.getByTestId('send-dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('send-dialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByLabel('I understand').check();
    await page.getByRole('button', { name: 'Start Editing' }).click();
    await page.getByRole('toolbar', { name: 'Note editing' }).waitFor();
    // A pattern dragged to the next scene moves there; Ctrl+Z puts it back.
    const sceneCell = (cell: string, pattern: string) =>
      page.locator(`[data-testid=scene-cell][data-cell="${cell}"][data-pattern="${pattern}"]`);
    await sceneCell('0:a', 'A01').dragTo(sceneCell('1:a', ''));
    await sceneCell('1:a', 'A01').waitFor();
    await sceneCell('0:a', '').waitFor();
    await page.keyboard.press('Control+z');
    await sceneCell('0:a', 'A01').waitFor();
    const cell = page.locator('[data-testid=note-cell][data-pad="1"][data-step="4"]');
    await cell.click();
    await page
      .locator('[data-testid=note-cell][data-pad="1"][data-step="4"][data-hits="1"]')
      .waitFor();
    await page.keyboard.press('Control+z');
    await page
      .locator('[data-testid=note-cell][data-pad="1"][data-step="4"][data-hits="0"]')
      .waitFor();
    await page.keyboard.press('Control+y');
    await page
      .locator('[data-testid=note-cell][data-pad="1"][data-step="4"][data-hits="1"]')
      .waitFor();
    await page.locator('[data-testid=project-editing][data-draft=written]').waitFor();

    await page.reload();
    await page.getByText('Resume Unsaved Edits?').waitFor();
    await page.getByRole('button', { name: 'Resume Edits' }).click();
    await page
      .locator('[data-testid=note-cell][data-pad="1"][data-step="4"][data-hits="1"]')
      .waitFor();
    await page.getByRole('button', { name: 'Save to Library' }).click();
    await page.getByText('Saved to the Library as Project 1 (Copy).').waitFor();

    await page.goto(`${suite.app.url}#/project-library`);
    await page.locator('[data-testid=project-row][data-name="Project 1 (Copy)"]').waitFor();
    expect(await page.locator('[data-testid=project-row][data-name="Project 1"]').count()).toBe(1);
    await context.close();
  });
});
