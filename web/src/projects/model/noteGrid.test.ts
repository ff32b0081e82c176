import { afterEach } from 'vitest';
import { createFakeBridge } from '../../../test-support/fakeBridge';
import { installFakeStore } from '../../../test-support/fakeNativeStore';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { setBridgeTransport } from '../../platform/bridge';
import { sessionLog } from '../../platform/log';
import { ownGet } from '../codec/records';
import type { NoteEvent } from '../codec/types';
import { acknowledgeEditMode, hasAcknowledgedEditMode } from './editModeAck';
import {
  cellAnnouncement,
  cellName,
  editorShortcut,
  newHit,
  noteLengthOptions,
  pitchForNewHits,
  type KeyLike,
} from './noteGrid';

afterEach(() => {
  setBridgeTransport(null);
  window.localStorage.clear();
  sessionLog.clear();
});

describe('the note grid', () => {
  it('offers the lengths the editor can write and draws hits one grid step long', () => {
    expect(noteLengthOptions().map((g) => g.label)).toEqual([
      '1/2',
      '1/4',
      '1/8',
      '1/8T',
      '1/16',
      '1/16T',
      '1/32',
    ]);
    expect(newHit(5, 24, 62)).toEqual({ tick: 120, velocity: 100, note: 62, length: 24 });
    expect(newHit(2, 384, 60)).toEqual({ tick: 768, velocity: 100, note: 60, length: 96 });
    expect(cellName(2, 16)).toBe('Bar 2 · Step 16');
  });

  it("takes the pitch a pad's hits use most, the first to reach the top count, else the pad's note", () => {
    const project = projectWith({
      patterns: {
        a01: {
          notes: [
            [0, 1, 64, 100, 24],
            [24, 1, 62, 100, 24],
            [48, 1, 62, 100, 24],
            [72, 1, 64, 100, 24],
            [96, 2, 50, 100, 24],
          ],
        },
      },
    });
    const a01 = ownGet(project.patterns, 'a01');
    expect(pitchForNewHits(a01, 1, 60)).toBe(62);
    expect(pitchForNewHits(a01, 3, 48)).toBe(48);
    expect(pitchForNewHits(undefined, 1, 57)).toBe(57);
  });

  it('reads a cell out with its first hit, its count, or as empty', () => {
    const hit = (velocity: number): NoteEvent => ({
      type: 'note',
      tick: 408,
      padAddress: 0,
      midiNote: 60,
      velocity,
      duration: 24,
      flags: 0,
    });
    expect(cellAnnouncement('7', 408, 24, [hit(90)])).toBe('7, bar 2 step 2, velocity 90');
    expect(cellAnnouncement('ENTER', 408, 24, [hit(90), hit(20)])).toBe(
      'ENTER, bar 2 step 2, velocity 90, 2 hits',
    );
    expect(cellAnnouncement('.', 0, 48, [])).toBe('., bar 1 step 1, empty');
  });

  const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    isComposing: false,
    ...mods,
  });

  it.each<[string, KeyLike, Parameters<typeof editorShortcut>[1], 'undo' | 'redo' | null]>([
    ['Control+Z', key('z', { ctrlKey: true }), { modalOpen: false }, 'undo'],
    ['Command+Z', key('z', { metaKey: true }), { modalOpen: false }, 'undo'],
    ['Control+Y', key('y', { ctrlKey: true }), { modalOpen: false }, 'redo'],
    ['Command+Shift+Z', key('Z', { metaKey: true, shiftKey: true }), { modalOpen: false }, 'redo'],
    ['Z alone', key('z'), { modalOpen: false }, null],
    ['Alt held', key('z', { ctrlKey: true, altKey: true }), { modalOpen: false }, null],
    ['while composing', key('z', { ctrlKey: true, isComposing: true }), { modalOpen: false }, null],
    ['in a dialog', key('z', { ctrlKey: true }), { modalOpen: true }, null],
    [
      'in a text input',
      key('z', { ctrlKey: true }),
      { modalOpen: false, target: { tagName: 'input', type: 'text' } },
      null,
    ],
    [
      'with a select focused',
      key('z', { ctrlKey: true }),
      { modalOpen: false, focused: { tagName: 'SELECT' } },
      null,
    ],
    [
      'in editable content',
      key('z', { ctrlKey: true }),
      { modalOpen: false, target: { tagName: 'DIV', isContentEditable: true } },
      null,
    ],
    [
      'on a range input',
      key('z', { ctrlKey: true }),
      { modalOpen: false, target: { tagName: 'INPUT', type: 'range' } },
      'undo',
    ],
  ])('answers %s', (_, event, context, answer) => {
    expect(editorShortcut(event, context)).toBe(answer);
  });
});

describe('the edit-mode acknowledgement', () => {
  it('is kept as version 1 in edit-mode-ack.dat', async () => {
    const bridge = createFakeBridge();
    const folder = installFakeStore(bridge);
    setBridgeTransport(bridge);
    expect(await hasAcknowledgedEditMode()).toBe(false);
    expect(await acknowledgeEditMode()).toBe(true);
    expect(JSON.parse(folder.files.get('edit-mode-ack.dat')!)).toEqual({ ks_edit_mode_ack: 1 });
    expect(await hasAcknowledgedEditMode()).toBe(true);
  });

  it('lives in local storage outside the native shell, and a failed save is logged', async () => {
    expect(await acknowledgeEditMode()).toBe(true);
    expect(window.localStorage.getItem('ks_edit_mode_ack')).toBe('1');
    const bridge = createFakeBridge();
    const folder = installFakeStore(bridge);
    folder.failing.set('plugin:store|save', 'disk full');
    setBridgeTransport(bridge);
    expect(await acknowledgeEditMode()).toBe(false);
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      'Edit mode acknowledgement not saved: disk full',
    );
  });
});
