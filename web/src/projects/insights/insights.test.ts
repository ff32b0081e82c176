// @vitest-environment node
// The Insights statistics over small libraries: facts read through the real codec where the
// archive matters, and plain facts where only the arithmetic does. Dates are local.
import { describe, expect, it } from 'vitest';
import { projectWith } from '../../../test-support/projects/projectFixture';
import type { ActivityEvent } from '../activity/eventLog';
import { lockScore, structure, tempo, tightestBeat } from './beats';
import { factsOf, soundDisplayName, type ProjectFacts } from './facts';
import { fxHabits, mixing, quantile } from './mixing';
import { personality } from './personality';
import { soundDna, soundUsage } from './soundUsage';
import { temporal } from './temporal';
import {
  bannerYear,
  reviewCards,
  reviewWindow,
  yearOverYearWords,
  yearStats,
} from './yearInReview';

let n = 0;
function facts(o: Partial<ProjectFacts> & { sounds?: number[] } = {}): ProjectFacts {
  const { sounds = [], ...rest } = o;
  return {
    id: `p${++n}`,
    name: 'P',
    createdAt: 0,
    modifiedAt: 0,
    bpm: 120,
    groupSounds: { a: sounds, b: [], c: [], d: [] },
    padsWithSound: { a: sounds.length, b: 0, c: 0, d: 0 },
    faders: [null, null, null, null],
    sends: [null, null, null, null],
    effectType: 0,
    noteTicks: [],
    patterns: 0,
    scenes: 0,
    notes: 0,
    sampleNames: {},
    ...rest,
  };
}

describe('reading a project', () => {
  it('takes sounds, notes, tempo and counts from the archive', () => {
    const p = projectWith({
      pads: {
        a: [
          [1, 1],
          [2, 1],
          [3, 5],
        ],
        c: [[1, 1200]],
      },
      patterns: {
        a01: {
          notes: [
            [0, 1, 60, 100, 12],
            [24, 2, 60, 100, 12],
            [48, 1, 60, 100, 12],
          ],
        },
      },
      scenes: [
        [1, 0, 0, 0],
        [0, 0, 0, 0],
      ],
      bpm: 127.5,
    });
    const f = factsOf({ id: 'x', name: 'X', createdAt: 1, modifiedAt: 2 }, p);
    expect(f).toMatchObject({
      bpm: 127.5,
      groupSounds: { a: [1, 5], b: [], c: [1200], d: [] },
      padsWithSound: { a: 3, b: 0, c: 1, d: 0 },
      patterns: 1,
      scenes: 1,
      notes: 3,
    });
    expect(lockScore(f.noteTicks)).toBe(1);
    expect(tempo([f]).bins.map((b) => b.label)).toEqual(['120-129']);
  });

  it('counts a project it cannot decode as empty with its tempo', () => {
    expect(
      factsOf({ id: 'x', name: 'X', createdAt: 0, modifiedAt: 0, bpm: 98 }, null),
    ).toMatchObject({ bpm: 98, notes: 0, patterns: 0 });
    expect(factsOf({ id: 'x', name: 'X', createdAt: 0, modifiedAt: 0 }, null).bpm).toBe(134);
  });

  it.each([
    [1, [], 'ark kick'],
    [2, [], 'Sound 2'],
    [950, [], 'Sound 950'],
    [1201, [], 'Synth 1201'],
    [950, [{ 950: 'My Vox' }], 'My Vox'],
    [950, [{ 950: '' }], 'Custom 950'],
  ])('names sound %s', (id, names, expected) => {
    expect(
      soundDisplayName(
        id,
        names.map((sampleNames) => facts({ sampleNames })),
      ),
    ).toBe(expected);
  });
});

describe('sound usage and the Sound DNA', () => {
  it('is still forming with 2 projects, whatever the cover', () => {
    const dna = soundDna([facts({ sounds: [1] }), facts({ sounds: [1] })]);
    expect(dna.sounds.map((s) => s.id)).toEqual([1]);
    expect(dna.words).toBe('Your signature palette is still forming. Build a few more projects.');
  });

  it('finds factory sound 1 alone at 75 % when three of four projects share it', () => {
    const dna = soundDna([
      facts({ sounds: [1, 100] }),
      facts({ sounds: [1] }),
      facts({ sounds: [200, 1] }),
      facts({ sounds: [300] }),
    ]);
    expect(dna.sounds).toEqual([{ id: 1, projects: 3, share: 0.75 }]);
    expect(dna.coverage).toBe(0.75);
    expect(dna.words).toBe("One sound defines 75% of your work. That's your bedrock.");
  });

  it.each([
    [[[1], [2], [3], [4]], [1, 2, 3], '3 samples define 75% of your work. The signature is tight.'],
    [[[950], [950], [951]], [], 'No single sound is shaping half your work yet. You stay varied.'],
    [[[5, 6], [6, 5], [7]], [5], "One sound defines 67% of your work. That's your bedrock."],
  ])('chooses greedily from %j', (sets, chosen, words) => {
    const dna = soundDna(sets.map((sounds) => facts({ sounds })));
    expect(dna.sounds.map((s) => s.id)).toEqual(chosen);
    expect(dna.words).toBe(words);
  });

  it('ranks, splits defining sounds from one-offs and counts the untouched', () => {
    const u = soundUsage([
      facts({ sounds: [3, 1, 950] }),
      facts({ sounds: [3, 950] }),
      facts({ sounds: [1, 2] }),
    ]);
    expect(u.top.map((s) => [s.id, s.projects])).toEqual([
      [1, 2],
      [3, 2],
      [950, 2],
      [2, 1],
    ]);
    expect(u.defining.map((s) => s.id)).toEqual([1, 3]);
    expect(u.oneOffs.map((s) => s.id)).toEqual([2]);
    expect(u.custom.map((s) => s.id)).toEqual([950]);
    expect([u.untouched, u.factoryTotal]).toEqual([468, 471]);
  });
});

describe('mixing, effects, tempo and tightness', () => {
  it.each([
    [[1, 2, 3, 4], 0.25, 1.75],
    [[4, 1, 3, 2], 0.5, 2.5],
    [[7], 0.75, 7],
    [[], 0.5, null],
  ])('quantile of %j at %s is %s', (values, q, expected) => {
    expect(quantile(values, q)).toBe(expected);
  });

  it.each([
    [
      [0.5, 0.5, 0.55, 0.5],
      'Even-handed mixer. No group dominates, the four buses sit close together.',
    ],
    [
      [0.9, 0.5, 0.2, 0.5],
      'Group A is your foundation, kicks and weight live there. Group C sits back, holds the texture.',
    ],
    [
      [0.5, 0.9, 0.5, 0.1],
      'Group B drives the front of your mix. Group D sits back, more wallpaper than weight.',
    ],
  ])('reads faders %j', (faders, words) => {
    const eight = Array.from({ length: 8 }, () => facts({ faders }));
    expect(mixing(eight).words).toBe(words);
    expect(mixing(eight.slice(0, 7)).words).toMatch(/still settling/);
  });

  it('counts effect types and their words', () => {
    const list = [5, 5, 5, 1, 0].map((effectType) =>
      facts({ effectType, sends: [0.4, null, 0, null] }),
    );
    const fx = fxHabits(list);
    expect(fx.types.map((t) => [t.name, t.count])).toEqual([
      ['Filter', 3],
      ['Off', 1],
      ['Delay', 1],
    ]);
    expect(fx.words).toBe(
      'Filter shapes 60% of your projects. You live on the sweep, house and techno roots showing.',
    );
    expect(fx.groups[0]).toEqual({ group: 'A', averageSend: 0.4, effect: 'Filter' });
    expect(fx.groups[2].averageSend).toBeNull();
    expect(fxHabits(list.map((f) => ({ ...f, effectType: 0 }))).words).toMatch(/runs dry/);
  });

  it.each([
    [[127.5], ['120-129'], '120-129'],
    [[120, 130], ['120-129', '130-139'], '120-129'],
    [[95, 131, 133], ['90-99', '100-109', '110-119', '120-129', '130-139'], '130-139'],
  ])('bins tempos %j', (bpms, labels, common) => {
    const t = tempo(bpms.map((bpm) => facts({ bpm })));
    expect(t.bins.map((b) => b.label)).toEqual(labels);
    expect(t.commonRange).toBe(common);
  });

  it.each([
    [[0, 24, 48, 96], 1],
    [[12], 0],
    [[6, 30], 0.5],
    [[0, 12], 0.5],
  ])('scores ticks %j as %s locked', (ticks, score) => {
    expect(lockScore(ticks)).toBe(score);
  });

  it('picks the tightest beat, more notes winning a tie', () => {
    const a = facts({ noteTicks: [0], modifiedAt: new Date(2026, 2, 4).getTime() });
    const b = facts({ noteTicks: [0, 24], modifiedAt: new Date(2026, 4, 9).getTime() });
    expect(tightestBeat([a, b]).words).toBe('Your tightest beat was 9 May, 100% locked. Felt it.');
    expect(tightestBeat([facts()]).words).toBe(
      'No beat data captured yet. Sequence some notes and come back.',
    );
  });

  it('averages the structure', () => {
    const s = structure([
      facts({ patterns: 3, scenes: 1, notes: 10 }),
      facts({ patterns: 2, scenes: 2, notes: 5 }),
    ]);
    expect(s.rows.map((r) => r.value)).toEqual(['2.5', '1.5', '8']);
  });
});

describe('the producer personality', () => {
  it.each([
    [0.1, 10, 'The Minimalist'],
    [0.1, 40, 'The Beatmaker'],
    [0.8, 10, 'The Texturalist'],
    [0.8, 40, 'The Maximalist'],
  ])('sends %s and %s pads a project read as %s', (send, pads, name) => {
    const list = Array.from({ length: 8 }, () =>
      facts({ sends: [send, send, null, 2], padsWithSound: { a: pads, b: 0, c: 0, d: 0 } }),
    );
    const p = personality(list);
    expect(p.caption.startsWith(`Your Producer Personality is ${name}. `)).toBe(true);
    expect(p.caption.endsWith(' — Kestrin')).toBe(true);
    expect(p.firm).toBe(true);
    expect(p.concentration).toBe(1);
  });

  it('divides density by 64 pads, spreads concentration and says it is still building', () => {
    const p = personality([facts({ padsWithSound: { a: 8, b: 8, c: 8, d: 8 } })]);
    expect(p.density).toBe(0.5);
    expect(p.concentration).toBe(0);
    expect(p.progress).toBe('Building, 1 of 8 projects');
  });
});

describe('when the user works', () => {
  const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime();

  it('lays out 53 weeks ending today and finds the peak hour and weekday', () => {
    const now = at(2026, 11, 16, 15);
    const t = temporal(
      [at(2026, 11, 15, 22), at(2026, 11, 8, 22), at(2026, 11, 9, 10), at(2020, 0, 1)],
      now,
    );
    expect(t.cells[0].weekday).toBe(0);
    expect(t.cells.at(-1)?.day).toBe(new Date(2026, 11, 16).getTime());
    expect(t.weeks).toBe(53);
    expect(t.cells.reduce((s, c) => s + c.count, 0)).toBe(3);
    expect(t.peakHour).toBe(22);
    expect(t.words).toBe(
      "Tuesday-night producer. Sessions run past midnight, that's where the gold drops.",
    );
  });

  it.each([
    [6, 'early-morning'],
    [10, 'mid-morning'],
    [14, 'afternoon'],
    [20, 'evening'],
  ])('names hour %s %s', (hour, part) => {
    const t = temporal([at(2026, 11, 14, hour)], at(2026, 11, 16));
    expect(t.words).toBe(`Monday-${part} producer. That's when your beats land.`);
  });
});

describe('Year in Review', () => {
  const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime();
  const ev = (
    timestamp: number,
    type: string,
    payload: Record<string, unknown> = {},
  ): ActivityEvent => ({ id: `${timestamp}${type}`, timestamp, type, payload });

  it.each([
    [at(2027, 0, 5), 2026],
    [at(2027, 0, 10, 23), 2026],
    [at(2027, 0, 11, 0), null],
    [at(2026, 10, 19, 23), null],
    [at(2026, 10, 20, 0), 2026],
    [at(2026, 11, 31), 2026],
    [at(2026, 5, 1), null],
  ])('on %s the banner offers %s', (now, year) => {
    expect(bannerYear(now)).toBe(year);
  });

  it('looks at the year with 30 active days in it, else the lifetime', () => {
    const thirty = Array.from({ length: 30 }, (_, i) => facts({ modifiedAt: at(2026, 1, 1 + i) }));
    expect(reviewWindow(thirty, at(2026, 11, 1)).kind).toBe('year');
    expect(reviewWindow(thirty.slice(1), at(2026, 11, 1)).kind).toBe('lifetime');
  });

  it('sums the year from events and projects in the window', () => {
    const w = { from: at(2026, 0, 1, 0), until: at(2027, 0, 1, 0) };
    const list = [
      facts({ createdAt: at(2026, 3, 1), modifiedAt: at(2026, 3, 2) }),
      facts({ createdAt: at(2025, 3, 1), modifiedAt: at(2025, 3, 1) }),
    ];
    const events = [
      ev(at(2026, 3, 3), 'sample_uploaded', { count: 4 }),
      ev(at(2026, 3, 3, 13), 'sample_uploaded'),
      ev(at(2026, 5, 1), 'stem_exported', { stemCount: 4 }),
      ev(at(2026, 5, 2), 'als_exported'),
      ev(at(2025, 5, 2), 'als_exported'),
      ev(at(2026, 7, 2), 'multisample_created'),
    ];
    expect(yearStats(list, events, w)).toEqual({
      events: 5,
      projectsAdded: 1,
      samplesUploaded: 5,
      stemsExported: 4,
      liveSetsExported: 1,
      multisamplesCreated: 1,
      activeDays: 6,
      longestStreak: 3,
      firstActivity: at(2026, 3, 1),
      lastActivity: at(2026, 7, 2),
    });
  });

  it.each([
    [
      [5, 130],
      [3, 120],
      'You made 2 more projects this year and pushed your tempo up 10 BPM. Getting faster, getting busier.',
    ],
    [
      [4, 100],
      [3, 120],
      'You made 1 more project this year and dropped your tempo 20 BPM. Settling in, slowing down, sounds healthy.',
    ],
    [[4, 122], [3, 120], 'You made 1 more project this year. Tempo held steady.'],
    [[1, 122], [3, 120], '2 fewer projects than last year. Quality over quantity, maybe.'],
    [[3, 150], [3, 120], 'Same project count as last year. The work continues.'],
  ])('compares %j with last year %j', ([p1, t1], [p0, t0], words) => {
    expect(
      yearOverYearWords({ projects: p1, meanTempo: t1 }, { projects: p0, meanTempo: t0 }),
    ).toBe(words);
  });

  it('makes the eight cards, each caption ending with the product', () => {
    const list = [
      facts({ sounds: [1], padsWithSound: { a: 1, b: 1, c: 0, d: 0 } }),
      facts({ sounds: [1] }),
      facts({ sounds: [2] }),
    ];
    const { cards } = reviewCards(list, [], at(2026, 11, 1));
    expect(cards.map((c) => c.title)).toEqual([
      'Your Year in Beats',
      'Count',
      'Sound DNA',
      'Top FX',
      'Tightest Beat',
      'Personality',
      'Dead Zones',
      'Year over Year',
    ]);
    expect(cards.every((c) => c.caption.endsWith('Made with Kestrin.'))).toBe(true);
    expect(cards[6].lines).toContain('A and C never met (3 and 0 projects)');
    expect(cards[6].lines).not.toContain('A and B never met (3 and 1 projects)');
  });
});
