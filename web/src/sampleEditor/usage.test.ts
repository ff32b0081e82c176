// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EditorUsage } from './usage';

describe('editor usage reports', () => {
  it('reports the empty panel once per mode and previews at most every 10 s', () => {
    const sent: [string, unknown][] = [];
    let t = 0;
    const usage = new EditorUsage(
      (name, p) => sent.push([name, p]),
      () => t,
    );
    usage.emptyPanelShown('single');
    usage.emptyPanelShown('single');
    usage.emptyPanelShown('loop');
    usage.previewed('keyboard', 'multisample');
    t = 9_999;
    usage.previewed('keyboard', 'multisample');
    t = 10_000;
    usage.previewed('midi', 'multisample');
    expect(sent).toEqual([
      ['sample_editor_empty_shown', { mode: 'single' }],
      ['sample_editor_empty_shown', { mode: 'loop' }],
      ['sample_previewed', { source: 'keyboard', mode: 'multisample' }],
      ['sample_previewed', { source: 'midi', mode: 'multisample' }],
    ]);
  });
});
