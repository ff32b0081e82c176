// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  collectedText,
  listSentence,
  pulledText,
  retryOutcome,
  retryRound,
  showMissingNotice,
  type MissingEntry,
  type MissingNoticeView,
} from './missingNotices';

const entry = (name: string, missing: number, soundCount = 8): MissingEntry => ({
  id: name,
  name,
  missing,
  soundCount,
});

const named = (name: string) => Object.assign(new Error(name), { name });

describe('missing-sounds notices', () => {
  it.each([
    [[entry('P01', 1)], 'P01 is missing 1 sound.'],
    [[entry('P01', 2), entry('P02', 1)], 'P01 is missing 2 sounds and P02 is missing 1.'],
    [
      [entry('P01', 2), entry('P02', 1), entry('P03', 3), entry('P05', 1)],
      'P01 is missing 2 sounds, P02 is missing 1, P03 is missing 3 and 1 more project is missing sounds.',
    ],
    [
      [entry('A', 1), entry('B', 1), entry('C', 1), entry('D', 1), entry('E', 4)],
      'A is missing 1 sound, B is missing 1, C is missing 1 and 2 more projects are missing sounds.',
    ],
  ])('names at most three projects', (entries, text) => {
    expect(listSentence(entries)).toBe(text);
  });

  it.each([
    [
      [entry('Dub', 1, 6)],
      true,
      undefined,
      "Dub is in the Library, but 1 of its 6 sounds didn't copy from the EP. Restoring it won't bring that one back.",
    ],
    [
      [entry('Dub', 3, 6)],
      true,
      undefined,
      "Dub is in the Library, but 3 of its 6 sounds didn't copy from the EP. Restoring it won't bring those 3 back.",
    ],
    [
      [entry('P01', 1)],
      false,
      1,
      "1 project is in the Library. P01 is missing 1 sound. Restoring it won't bring the missing sound back.",
    ],
    [
      [entry('P01', 2), entry('P02', 1), entry('P03', 3), entry('P05', 1)],
      false,
      5,
      "5 projects are in the Library. P01 is missing 2 sounds, P02 is missing 1, P03 is missing 3 and 1 more project is missing sounds. Restoring them won't bring the missing sounds back.",
    ],
  ])('words a pull', (entries, single, saved, text) => {
    expect(pulledText(entries, single, saved)).toBe(text);
  });

  it.each([
    [
      'changed-in-library',
      ['A', 'B'],
      "A and B changed in the Library after the pull, so Retry can't fill them. Pull them from the EP again to get all their sounds.",
    ],
    [
      'unknown-source',
      ['A'],
      "A doesn't say which EP it came from, so Retry can't fill it. Pull it from the EP again to get all its sounds.",
    ],
    [
      'changed-on-device',
      ['A', 'B'],
      'A and B changed on the EP after the pull, so Retry left the saved copies as they are. Pull them again to save the new versions.',
    ],
  ] as const)('words the collected kind %s', (kind, names, text) => {
    expect(collectedText(kind, names)).toBe(text);
  });
});

describe('retryRound', () => {
  it('stops at an error of no known kind, leaving that project and the untried ones listed', async () => {
    const tried: string[] = [];
    const entries = [entry('First', 2), entry('Second', 1)];
    const round = await retryRound(entries, async (id) => {
      tried.push(id);
      throw new Error('timeout');
    });
    expect(tried).toEqual(['First']);
    expect(round.left.map((e) => e.name)).toEqual(['First', 'Second']);
    expect(retryOutcome(entries, round, false)).toEqual({
      title: 'Sounds Still Missing',
      color: 'yellow',
      lines: [
        "The sounds didn't copy. Connect the EP and try again.",
        'First is missing 2 sounds and Second is missing 1.',
      ],
      offerRetry: true,
    });
  });

  it('collects known kinds, goes on, and reports what is still missing', async () => {
    const entries = [entry('A', 2), entry('B', 1), entry('C', 3, 9), entry('D', 1)];
    const answers: Record<string, () => Promise<{ missing: unknown[]; soundCount: number }>> = {
      A: async () => Promise.reject(named('ProjectChangedOnDeviceError')),
      B: async () => ({ missing: [], soundCount: 8 }),
      C: async () => ({ missing: [{}], soundCount: 9 }),
      D: async () => Promise.reject(named('UnknownSourceForRetryError')),
    };
    const round = await retryRound(entries, (id) => answers[id]());
    expect(round.reachedEnd).toBe(true);
    expect(round.left).toEqual([entry('C', 1, 9)]);
    expect(retryOutcome(entries, round, false).lines).toEqual([
      'A changed on the EP after the pull, so Retry left the saved copy as it is. Pull it again to save the new version.',
      "D doesn't say which EP it came from, so Retry can't fill it. Pull it from the EP again to get all its sounds.",
      'C is still missing 1 of its 9 sounds.',
    ]);
  });

  it.each([
    [[entry('Dub', 2, 6)], true, 'Dub now has all 6 of its sounds.'],
    [[entry('Dub', 2, 6)], false, 'Dub now has all its sounds.'],
    [
      [entry('A', 1), entry('B', 1), entry('C', 1), entry('D', 1), entry('E', 1)],
      false,
      'A, B, C and 2 more projects now have all their sounds.',
    ],
  ])('closes green when everything copied', async (entries, single, line) => {
    const round = await retryRound(entries, async () => ({ missing: [], soundCount: 6 }));
    expect(retryOutcome(entries, round, single)).toMatchObject({
      title: 'All Sounds Copied',
      color: 'green',
      lines: [line],
      autoClose: 5_000,
    });
  });

  it('asks for the EP the projects came from after a wrong device', async () => {
    const entries = [entry('A', 1), entry('B', 1)];
    const round = await retryRound(entries, async () =>
      Promise.reject(named('WrongDeviceForRetryError')),
    );
    expect(retryOutcome(entries, round, false).lines[0]).toBe(
      'Connect the EP these came from, then try again.',
    );
  });
});

describe('the notice over a retry', () => {
  it('is replaced in place while it retries, and a second Retry tries only those left', async () => {
    const views: MissingNoticeView[] = [];
    const tried: string[] = [];
    let reloads = 0;
    const deps = {
      retry: async (id: string) => {
        tried.push(id);
        if (id === 'B') throw new Error('The EP stopped answering.');
        return { missing: [], soundCount: 8 };
      },
      reload: async () => void reloads++,
      present: (v: MissingNoticeView) => views.push(v),
    };
    await showMissingNotice(
      'Projects Pulled, Sounds Missing',
      ['x'],
      [entry('A', 1), entry('B', 2)],
      false,
      deps,
    );
    expect(views.map((v) => [v.title, v.retry?.busy])).toEqual([
      ['Projects Pulled, Sounds Missing', false],
    ]);
    await views[0].retry!.onClick!();
    expect(views).toHaveLength(3);
    expect(views[1].retry?.busy).toBe(true);
    expect(views[2]).toMatchObject({
      title: 'Sounds Still Missing',
      lines: [
        "The sounds didn't copy. Connect the EP and try again.",
        'B is still missing 2 of its 8 sounds.',
      ],
      retry: { busy: false },
    });
    expect(reloads).toBe(1);
    await views[2].retry!.onClick!();
    expect(views).toHaveLength(5);
    expect(tried).toEqual(['A', 'B', 'B']);
  });
});
