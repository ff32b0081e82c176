import { MantineProvider } from '@mantine/core';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryDisk } from '../../../test-support/folderStore';
import {
  createFakeCapture,
  input,
  summaryOf,
} from '../../../test-support/recorder/fakeCaptureClient';
import { RecorderSession, STEREO_ONLY, type Notice } from '../../recorder/recorderSession';
import { serialiseIndex, type TakeRecord } from '../../recorder/takesIndex';
import { NOT_A_TAKE } from '../../recorder/takeAudio';
import type { HandedFile } from '../../sampleEditor/editorHandOver';
import { RecorderView, type TakeEditor } from './RecorderView';

const DIR = 'usb-recordings';

function take(id: string, over: Partial<TakeRecord> = {}): TakeRecord {
  return {
    id,
    name: 'Take 1',
    fileName: `${id}.wav`,
    parts: 1,
    frames: 96000,
    sampleRate: 48000,
    channels: 2,
    createdAt: new Date(2024, 2, 5, 14, 7).getTime(),
    state: 'done',
    ...over,
  };
}

function mount(
  takes: TakeRecord[] = [],
  fake = createFakeCapture([input('usb', { name: 'EP-133 K.O. II' })]),
  editor?: TakeEditor,
) {
  const disk = createMemoryDisk();
  disk.folders.add(DIR);
  disk.files.set(`${DIR}/takes.json`, serialiseIndex(takes));
  for (const t of takes) disk.files.set(`${DIR}/${t.fileName}`, new Uint8Array(44));
  const notices: Notice[] = [];
  const session = new RecorderSession({
    client: fake,
    folderAt: () => disk.store(DIR),
    notify: (n) => notices.push(n),
    packs: {
      list: async () => [],
      add: async () => ({ id: 'p' }),
      appendSample: async () => ({}),
    },
  });
  render(
    <MantineProvider>
      <RecorderView
        session={session}
        notify={(n) => notices.push(n)}
        canSaveToLibrary
        editor={editor}
      />
    </MantineProvider>,
  );
  return { disk, fake, notices, session };
}

afterEach(cleanup);

describe('the USB Recorder page', () => {
  it('records a take and lists it when it stops', async () => {
    const { fake } = mount();
    const record = await screen.findByRole('button', { name: 'Record' });
    await screen.findByText('Ready to Record');
    fake.summary = summaryOf('x', 96000);
    fireEvent.click(record);
    fireEvent.click(await screen.findByRole('button', { name: 'Stop Recording' }));
    const row = await screen.findByTestId('take-row');
    expect(within(row).getByText('Take 1')).toBeInTheDocument();
    expect(within(row).getByText(/0:02 · .* · Stereo, 48 kHz/)).toBeInTheDocument();
  });

  it('shows the unsupported text in place of the input', async () => {
    const fake = createFakeCapture();
    fake.listErrors = ["input capture isn't supported on this platform"];
    mount([], fake);
    expect(
      await screen.findByText(/USB recording needs the desktop app on macOS, Windows or Linux/),
    ).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Record' })).toBeNull();
  });

  it('refuses a blank name and renames', async () => {
    const { session } = mount([take('take-1')]);
    fireEvent.click(await screen.findByRole('button', { name: 'More Actions for Take 1' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Rename' }));
    const field = await screen.findByLabelText('Name');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(screen.getByText('Give the take a name.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    fireEvent.change(field, { target: { value: `  ${'x'.repeat(90)}` } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(session.takes.get()[0].name).toBe('x'.repeat(78)));
  });

  it('refuses to put a four-channel take in the Library', async () => {
    const { notices } = mount([take('take-4', { channels: 4 })]);
    fireEvent.click(await screen.findByRole('button', { name: 'More Actions for Take 1' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Save to Library' }));
    await vi.waitFor(() =>
      expect(notices).toContainEqual({
        tone: 'red',
        title: 'Could Not Save to Library',
        message: STEREO_ONLY,
      }),
    );
  });

  it('deletes a take after the confirmation', async () => {
    const { disk } = mount([take('take-1')]);
    fireEvent.click(await screen.findByRole('button', { name: 'More Actions for Take 1' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await vi.waitFor(() => expect(screen.queryByTestId('take-row')).toBeNull());
    expect(disk.files.has(`${DIR}/take-1.wav`)).toBe(false);
  });

  describe('Open in Sample Editor', () => {
    const fakeEditor = (holdsFiles: boolean) => {
      const opened: HandedFile[] = [];
      const editor: TakeEditor = { holdsFiles: () => holdsFiles, open: (f) => opened.push(f) };
      return { opened, editor };
    };
    const choose = async () => {
      fireEvent.click(await screen.findByRole('button', { name: 'More Actions for Take 1' }));
      fireEvent.click(await screen.findByRole('menuitem', { name: 'Open in Sample Editor' }));
    };

    it('is not offered without an editor to hand the take to', async () => {
      mount([take('take-1')]);
      fireEvent.click(await screen.findByRole('button', { name: 'More Actions for Take 1' }));
      await screen.findByRole('menuitem', { name: 'Rename' });
      expect(screen.queryByRole('menuitem', { name: 'Open in Sample Editor' })).toBeNull();
    });

    it.each([
      { holdsFiles: false, answer: null, opens: true },
      { holdsFiles: true, answer: 'Cancel', opens: false },
      { holdsFiles: true, answer: 'Replace', opens: true },
    ])(
      'with samples in the editor: $holdsFiles, answering $answer',
      async ({ holdsFiles, answer, opens }) => {
        const { opened, editor } = fakeEditor(holdsFiles);
        const { disk } = mount([take('take-1')], undefined, editor);
        disk.files.set(`${DIR}/take-1.wav`, new Uint8Array([7, 8, 9]));
        await choose();
        if (answer) {
          expect(
            await screen.findByText(
              'The editor has samples loaded. Opening this take replaces them.',
            ),
          ).toBeInTheDocument();
          fireEvent.click(screen.getByRole('button', { name: answer }));
        } else expect(screen.queryByText('Replace Current Work?')).toBeNull();
        if (opens)
          await vi.waitFor(() =>
            expect(opened).toEqual([
              {
                name: 'Take 1.wav',
                bytes: new Uint8Array([7, 8, 9]),
                failure: { title: 'Could Not Open in Sample Editor', message: NOT_A_TAKE },
              },
            ]),
          );
        else {
          await vi.waitFor(() => expect(screen.queryByText('Replace Current Work?')).toBeNull());
          expect(opened).toEqual([]);
        }
      },
    );

    it('refuses a four-channel take and opens nothing', async () => {
      const { opened, editor } = fakeEditor(false);
      const { notices } = mount([take('take-4', { channels: 4 })], undefined, editor);
      await choose();
      await vi.waitFor(() =>
        expect(notices).toContainEqual({
          tone: 'red',
          title: 'Could Not Open in Sample Editor',
          message: STEREO_ONLY,
        }),
      );
      expect(opened).toEqual([]);
    });
  });
});
