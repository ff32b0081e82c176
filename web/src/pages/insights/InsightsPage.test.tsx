// The Insights page over loaded sources: its states, the private notice, the banner and the
// events the review logs.
import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import type { ProjectFacts } from '../../projects/insights/facts';
import { InsightsScreen } from './InsightsPage';

const facts = (id: string, sounds: number[]): ProjectFacts => ({
  id,
  name: id,
  createdAt: 0,
  modifiedAt: 0,
  bpm: 120,
  groupSounds: { a: sounds, b: [], c: [], d: [] },
  padsWithSound: { a: sounds.length, b: 0, c: 0, d: 0 },
  faders: [null, null, null, null],
  sends: [null, null, null, null],
  effectType: 0,
  noteTicks: [0],
  patterns: 1,
  scenes: 1,
  notes: 1,
  sampleNames: {},
});

function sources(list: ProjectFacts[] | Error) {
  const logged: [string, Record<string, unknown> | undefined][] = [];
  const events = {
    getEvents: async () => [],
    pruneEventsOlderThan: async () => 0,
    getCached: async (key: string) => {
      const f = list instanceof Error ? undefined : list.find((p) => `facts:${p.id}` === key);
      return f ? { version: 1, modifiedAt: 0, facts: f } : undefined;
    },
    putCached: async () => {},
    logEvent: async (type: string, payload?: Record<string, unknown>) =>
      void logged.push([type, payload]),
  };
  const library = {
    list: async () => {
      if (list instanceof Error) throw list;
      return list.map((f) => ({
        id: f.id,
        name: f.name,
        tags: [],
        groups: [],
        createdAt: 0,
        modifiedAt: 0,
      }));
    },
    get: async () => undefined,
  };
  return { s: { library, events }, logged };
}

const show = (s: ReturnType<typeof sources>['s'], now = new Date(2026, 5, 1).getTime()) =>
  render(
    <MantineProvider>
      <MemoryRouter>
        <InsightsScreen sources={s} now={() => now} />
      </MemoryRouter>
    </MantineProvider>,
  );

beforeEach(() => localStorage.clear());

describe('the Insights page', () => {
  it('shows the DNA, the private notice once, and logs the review it opens', async () => {
    const { s, logged } = sources([facts('a', [1]), facts('b', [1]), facts('c', [1, 2])]);
    const first = show(s);
    expect(
      await screen.findByText("One sound defines 100% of your work. That's your bedrock."),
    ).toBeTruthy();
    expect(screen.getByText('Insights is private')).toBeTruthy();
    expect(screen.getAllByTestId('dna-sound').map((e) => e.textContent)).toEqual(['ark kick100%']);
    fireEvent.click(screen.getByRole('button', { name: 'Your Year in Beats' }));
    expect(await screen.findByTestId('review-card-personality')).toBeTruthy();
    expect(logged[0]).toEqual(['wrapped_opened', undefined]);
    expect(
      logged.filter(([t]) => t === 'wrapped_card_viewed').map(([, p]) => p?.cardIndex),
    ).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    first.unmount();
    show(s);
    await screen.findByText(/bedrock/);
    expect(screen.queryByText('Insights is private')).toBeNull();
  });

  it.each([
    [[], 'No Stats Yet'],
    [new Error('disk gone'), 'Could Not Load Insights'],
  ])('shows %s as %s', async (list, title) => {
    show(sources(list).s);
    expect(await screen.findByText(title)).toBeTruthy();
  });

  it('offers the year in January and remembers a dismissal', async () => {
    const { s } = sources([facts('a', [1])]);
    const jan = new Date(2027, 0, 5).getTime();
    const seen = vi.fn();
    window.addEventListener('wrapped-auto-trigger-dismissed', seen);
    const page = show(s, jan);
    expect(await screen.findByText(/Your 2026 Year in Beats is here\./)).toBeTruthy();
    fireEvent.click(
      screen.getAllByRole('button').find((b) => b.className.includes('CloseButton'))!,
    );
    await waitFor(() => expect(screen.queryByText(/Year in Beats is here/)).toBeNull());
    expect(localStorage.getItem('wrapped-auto-trigger-2026')).toBe('dismissed');
    expect(seen).toHaveBeenCalledTimes(1);
    page.unmount();
    show(s, jan);
    await screen.findByText(/signature palette is still forming/);
    expect(screen.queryByText(/Year in Beats is here/)).toBeNull();
    window.removeEventListener('wrapped-auto-trigger-dismissed', seen);
  });
});
