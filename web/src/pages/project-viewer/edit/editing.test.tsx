// Editing a library project in the page: drawing in the note grid with undo and redo from the
// keyboard, the draft flushed at window close and offered back at the next opening, the leave
// question, and "Before You Edit".
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { MantineProvider } from '@mantine/core';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useReducer } from 'react';
import { createMemoryDisk, type MemoryDisk } from '../../../../test-support/folderStore';
import { projectArchive, projectWith } from '../../../../test-support/projects/projectFixture';
import { createSerialQueue } from '../../../library/binServices';
import { decodeProject } from '../../../projects/codec';
import { createProjectsDbOpener } from '../../../projects/store/db';
import { createProjectLibrary } from '../../../projects/store/projectLibrary';
import { CloseFlushers } from '../../../platform/frame/closeFlushers';
import { NavigationGuard } from '../../../platform/frame/navigationGuard';
import {
  createFolderDraftStore,
  PROJECT_DRAFTS_FOLDER,
  type DraftStore,
} from '../../../projects/drafts/draftStore';
import { initialEditorState, projectEditorReducer } from '../../../projects/model/editor';
import { ACK_NOT_SAVED } from '../../../projects/model/editModeAck';
import { DraftDialogs } from '../drafts/DraftDialogs';
import { useProjectDraft } from '../drafts/useProjectDraft';
import { BeforeYouEditDialog } from './BeforeYouEditDialog';
import { NoteGrid } from './NoteGrid';
import { ProjectEditing, type EditableProject } from './ProjectEditing';

const project = projectWith({
  patterns: { a01: { notes: [[0, 1, 60, 100, 24]] } },
  scenes: [[1, 0, 0, 0]],
  pads: { a: [[1, 5]] },
});

function Editing({ store }: { store: DraftStore }) {
  const [editor, dispatch] = useReducer(projectEditorReducer, initialEditorState, (s) =>
    projectEditorReducer(s, { type: 'SET_PROJECT', project }),
  );
  const control = useProjectDraft({ store, projectId: 'p1', revision: 5, editor, dispatch });
  return (
    <>
      <DraftDialogs control={control} name="Beat" canSave onSaveToLibrary={async () => true} />
      {control.phase.kind === 'clear' && (
        <NoteGrid
          project={editor.project!}
          patternRef="a01"
          group="a"
          editor={editor}
          dispatch={dispatch}
        />
      )}
      <span data-testid="edits">{editor.editCount}</span>
    </>
  );
}

let disk: MemoryDisk;
const open = () => {
  const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
  render(
    <MantineProvider>
      <Editing store={store} />
    </MantineProvider>,
  );
};
const cell = (pad: number, step: number) =>
  document.querySelector(`[data-testid="note-cell"][data-pad="${pad}"][data-step="${step}"]`)!;
/** A button by its label; role queries walk every cell of the grid. */
const button = (label: string) => screen.getByText(label).closest('button')!;
const key = (k: string, extra: Partial<KeyboardEventInit> = {}, target: Element = document.body) =>
  fireEvent.keyDown(target, { key: k, ctrlKey: true, ...extra });

beforeEach(() => {
  disk = createMemoryDisk();
});
afterEach(cleanup);

describe('editing a library project', () => {
  it('draws a hit, undoes and redoes it from the keyboard, and offers the draft back', async () => {
    open();
    await screen.findByTestId('note-editor');
    fireEvent.click(cell(3, 4));
    expect(cell(3, 4).getAttribute('aria-label')).toBe('9, bar 1 step 5, velocity 100');
    key('z');
    expect(cell(3, 4).getAttribute('data-hits')).toBe('0');
    // Keys typed into a field are the field's own.
    key('y', {}, screen.getByLabelText('Pitch for New Hits'));
    expect(cell(3, 4).getAttribute('data-hits')).toBe('0');
    key('y');
    expect(cell(3, 4).getAttribute('data-hits')).toBe('1');
    expect(screen.getByTestId('edits').textContent).toBe('1');

    // The window closes before the write's delay: the close flushes it.
    const outcome = await act(() => CloseFlushers.flushAll());
    expect(outcome).toEqual({ unfinished: [], failed: [] });
    cleanup();

    open();
    expect(await screen.findByText('Resume Unsaved Edits?')).toBeTruthy();
    expect(screen.getByText(/^Beat has 1 edit you haven't saved, from /)).toBeTruthy();
    fireEvent.click(button('Resume Edits'));
    await screen.findByTestId('note-editor');
    expect(screen.getByTestId('edits').textContent).toBe('1');
    expect(cell(3, 4).getAttribute('data-hits')).toBe('1');
  });

  it('asks before leaving with unsaved edits, and Discard removes the draft', async () => {
    open();
    await screen.findByTestId('note-editor');
    fireEvent.click(cell(2, 0));
    await act(() => CloseFlushers.flushAll());
    expect(disk.tree().some((p) => p.endsWith('draft-a.json'))).toBe(true);
    const proceed = vi.fn();
    act(() => NavigationGuard.run(proceed));
    expect(await screen.findByText('Leave Beat?')).toBeTruthy();
    expect(screen.getByText("You have 1 edits that aren't in the Library yet.")).toBeTruthy();
    expect(proceed).not.toHaveBeenCalled();
    fireEvent.click(button('Discard'));
    await waitFor(() => expect(proceed).toHaveBeenCalledTimes(1));
    expect(disk.tree()).toEqual([`${PROJECT_DRAFTS_FOLDER}/`]);
  });

  it('opens the saved version when the draft cannot be read, leaving the draft alone', async () => {
    disk.folders.add(PROJECT_DRAFTS_FOLDER);
    disk.folders.add(`${PROJECT_DRAFTS_FOLDER}/p1`);
    disk.files.set(
      `${PROJECT_DRAFTS_FOLDER}/p1/draft-a.json`,
      new TextEncoder().encode('{"format":9}'),
    );
    open();
    expect(await screen.findByText("Couldn't Open Your Draft")).toBeTruthy();
    expect(
      screen.getByText("The unsaved edits for Beat can't be read, so they haven't been applied."),
    ).toBeTruthy();
    expect(screen.queryByTestId('note-editor')).toBeNull();
    fireEvent.click(button('Open Saved Version'));
    await screen.findByTestId('note-editor');
    expect(disk.files.has(`${PROJECT_DRAFTS_FOLDER}/p1/draft-a.json`)).toBe(true);
  });
});

describe('Before You Edit', () => {
  it.each([
    [false, true, 'Tick the box to start editing.', false],
    [true, false, ACK_NOT_SAVED, false],
    [true, true, null, true],
  ])('ticked %s, kept %s', async (tick, kept, words, started) => {
    const onStart = vi.fn();
    render(
      <MantineProvider>
        <BeforeYouEditDialog onStart={onStart} onClose={() => {}} acknowledge={async () => kept} />
      </MantineProvider>,
    );
    if (tick) fireEvent.click(screen.getByLabelText('I understand'));
    fireEvent.click(button('Start Editing'));
    if (words) expect(await screen.findByText(words)).toBeTruthy();
    else await waitFor(() => expect(onStart).toHaveBeenCalled());
    expect(onStart.mock.calls.length > 0).toBe(started);
  });
});

describe('the viewer’s editing panel', () => {
  it('starts after Before You Edit and saves the edits as "<name> (Copy)"', async () => {
    globalThis.indexedDB = new IDBFactory();
    const library = createProjectLibrary({
      db: () => createProjectsDbOpener().open(),
      folders: null,
      queue: createSerialQueue(),
    });
    const tarData = projectArchive({ patterns: { a01: {} }, scenes: [[1, 0, 0, 0]] });
    const stored = await library.add({ name: 'Beat', tags: [], groups: [], tarData, samples: [] });
    const open: EditableProject = {
      source: 'library',
      name: 'Beat',
      project: decodeProject(tarData, 'Beat'),
      library: stored,
    };
    render(
      <MantineProvider>
        <ProjectEditing
          open={open}
          drafts={createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER))}
          library={library}
        />
      </MantineProvider>,
    );
    await waitFor(() => expect(button('Edit').hasAttribute('disabled')).toBe(false));
    fireEvent.click(button('Edit'));
    fireEvent.click(await screen.findByLabelText('I understand'));
    fireEvent.click(button('Start Editing'));
    await screen.findByTestId('note-editor');
    fireEvent.click(cell(1, 8));
    fireEvent.click(button('Save to Library'));
    expect(await screen.findByText('Saved to the Library as Beat (Copy).')).toBeTruthy();
    const copy = (await library.list()).find((p) => p.name === 'Beat (Copy)')!;
    const saved = decodeProject((await library.get(copy.id))!.tarData, 'x');
    expect(saved.patterns.a01.events).toMatchObject([{ tick: 192, padAddress: 0, velocity: 100 }]);
    expect(disk.tree().filter((p) => p.endsWith('.json'))).toEqual([]);
  });

  const sceneCell = (scene: number, group: string) =>
    document.querySelector(`[data-testid="scene-cell"][data-cell="${scene}:${group}"]`)!;
  const menu = async (scene: number, group: string, item: string) => {
    fireEvent.click(sceneCell(scene, group).querySelector('button')!);
    fireEvent.click(await screen.findByRole('menuitem', { name: item }));
    // The menu closes before the next one opens, so the next item is the new cell's own.
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  };

  it.each([
    [
      'a pattern dragged to the next scene',
      async () => {
        fireEvent.dragStart(sceneCell(0, 'a'));
        fireEvent.dragOver(sceneCell(1, 'a'));
        fireEvent.drop(sceneCell(1, 'a'));
        await waitFor(() => expect(sceneCell(1, 'a').getAttribute('data-pattern')).toBe('A01'));
      },
      'Saved to the Library as Beat (Copy).',
      [0, 1],
    ],
    [
      'a pattern pasted into a group without it',
      async () => {
        await menu(0, 'a', 'Copy Pattern');
        await menu(1, 'b', 'Paste Pattern');
      },
      "S.02 plays pattern B01, which isn't in the project.",
      [1, 0],
    ],
    [
      'a deleted scene',
      async () => fireEvent.click(screen.getByLabelText('Delete S.01')),
      "Scenes can't be added, removed or moved yet: the song and scene count would have to change.",
      [0, 0],
    ],
  ])('saves %s, or says why not', async (_name, change, words, groupA) => {
    globalThis.indexedDB = new IDBFactory();
    const library = createProjectLibrary({
      db: () => createProjectsDbOpener().open(),
      folders: null,
      queue: createSerialQueue(),
    });
    const tarData = projectArchive({
      patterns: { a01: {} },
      scenes: [
        [1, 0, 0, 0],
        [0, 0, 0, 0],
      ],
    });
    const stored = await library.add({ name: 'Beat', tags: [], groups: [], tarData, samples: [] });
    render(
      <MantineProvider>
        <ProjectEditing
          open={{
            source: 'library',
            name: 'Beat',
            project: decodeProject(tarData, 'Beat'),
            library: stored,
          }}
          drafts={createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER))}
          library={library}
        />
      </MantineProvider>,
    );
    await waitFor(() => expect(button('Edit').hasAttribute('disabled')).toBe(false));
    fireEvent.click(button('Edit'));
    // "Before You Edit" shows only until it was answered once in this run.
    await waitFor(() =>
      expect(
        screen.queryByTestId('scene-editor') ?? screen.queryByLabelText('I understand'),
      ).not.toBeNull(),
    );
    if (!screen.queryByTestId('scene-editor')) {
      fireEvent.click(screen.getByLabelText('I understand'));
      fireEvent.click(button('Start Editing'));
    }
    await screen.findByTestId('scene-editor');
    expect(screen.getAllByTestId('scene-row')).toHaveLength(2);
    await change();
    // The change is an unsaved edit before it is saved.
    await waitFor(() => expect(button('Save to Library').disabled).toBe(false));
    fireEvent.click(button('Save to Library'));
    // A refusal says why, then where the edits are.
    expect(await screen.findByText(words, { exact: false })).toBeTruthy();
    const copy = (await library.list()).find((p) => p.name === 'Beat (Copy)');
    if (words.startsWith('Saved')) {
      const saved = decodeProject((await library.get(copy!.id))!.tarData, 'x');
      expect(saved.scenes.slice(0, 2).map((s) => s.groupA)).toEqual(groupA);
    } else expect(copy).toBeUndefined();
    // The scene change undoes like any other edit.
    fireEvent.click(button('Undo'));
    expect(sceneCell(0, 'a').getAttribute('data-pattern')).toBe('A01');
    expect(sceneCell(1, 'b').getAttribute('data-pattern')).toBe('');
    // The undo's draft write lands before the panel goes.
    await waitFor(() =>
      expect(screen.getByTestId('project-editing').dataset.draft).not.toBe('pending'),
    );
  });
});
