// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EditorMode } from '../../sampleEditor/document';
import { modeDemoAction, NO_MODE_DEMO, type ModeDemo } from './tourModeDemo';

/** Runs actions in order from a mode, applying each switch; returns the modes switched to. */
function run(start: EditorMode, actions: string[], userSwitch?: [number, EditorMode]) {
  let mode = start;
  let demo: ModeDemo = NO_MODE_DEMO;
  const switched: EditorMode[] = [];
  actions.forEach((a, i) => {
    if (userSwitch && userSwitch[0] === i) mode = userSwitch[1];
    const r = modeDemoAction(a, mode, demo);
    if (!r) return;
    demo = r.demo;
    if (r.set) {
      mode = r.set;
      switched.push(r.set);
    }
  });
  return { mode, switched };
}

const MULTI = 'sample-editor.demo-multisample';
const KIT = 'sample-editor.demo-kit';
const END = 'sample-editor.end-mode-demo';

describe('the editor mode demonstrations', () => {
  it.each([
    [
      'a one-shot user sees the multisample editor, then gets it back',
      'single',
      [MULTI, END],
      ['multisample', 'single'],
      'single',
    ],
    [
      'the tour steps in order',
      'loop',
      [MULTI, END, MULTI, END, KIT, END],
      ['multisample', 'loop', 'multisample', 'loop', 'kit', 'loop'],
      'loop',
    ],
    ['already in the mode: nothing switches', 'multisample', [MULTI, END], [], 'multisample'],
    ['an end without a demonstration does nothing', 'single', [END], [], 'single'],
    ['someone else’s action is ignored', 'single', ['file-manager.demo-upload'], [], 'single'],
  ] as const)('%s', (_name, start, actions, switched, end) => {
    const r = run(start, [...actions]);
    expect(r.switched).toEqual(switched);
    expect(r.mode).toBe(end);
  });

  it('leaves a mode the user picked during the step alone', () => {
    const r = run('single', [MULTI, END], [1, 'pitched']);
    expect(r.switched).toEqual(['multisample']);
    expect(r.mode).toBe('pitched');
  });
});
