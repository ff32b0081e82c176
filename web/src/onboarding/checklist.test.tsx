import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryRecord, recordingService, testWrapper } from '../../test-support/recordingAnalytics';
import { setAnalyticsClient } from '../platform/analytics';
import { ChecklistCard, resetChecklistSessionForTests } from './ChecklistCard';
import {
  FLAGS,
  MILESTONES,
  checklistItems,
  checklistSources,
  doneCount,
  milestoneFirstSample,
  noteDeviceSeen,
  readChecklistState,
  type ChecklistState,
} from './checklist';

const original = { ...checklistSources };

beforeEach(() => {
  checklistSources.tourSeen = async () => false;
});

afterEach(() => {
  Object.assign(checklistSources, original);
  window.localStorage.clear();
  setAnalyticsClient(null);
  resetChecklistSessionForTests();
});

async function consentedService(granted = true) {
  const service = recordingService();
  const a = testWrapper(
    memoryRecord({ enabled: granted, consentAskedAt: '2026-01-01T00:00:00Z', machineId: 'm' }),
    service,
  );
  await a.initialize();
  setAnalyticsClient(a);
  return { service, a };
}

const state = (over: Partial<ChecklistState> = {}): ChecklistState => ({
  deviceConnected: false,
  tourSeen: false,
  sampleImported: false,
  firstSampleCreated: false,
  multisampleCount: 0,
  sentToDevice: false,
  insightsSeen: false,
  ep40Seen: false,
  batchProcessed: false,
  ...over,
});

describe('checklist model', () => {
  it('a fresh install is 1 of 7 (installing)', async () => {
    const items = checklistItems(await readChecklistState());
    expect(items).toHaveLength(7);
    expect(doneCount(items)).toBe(1);
    expect(items.filter((i) => i.done).map((i) => i.id)).toEqual(['install']);
    expect(items[4].id).toBe('batch_samples');
  });

  it.each([
    [{}, 'batch_samples', false],
    [{ batchProcessed: true }, 'batch_samples', true],
    [{ ep40Seen: true }, 'build_multisample', false],
    [{ multisampleCount: 2 }, 'build_multisample', true],
    [{ firstSampleCreated: true }, 'build_multisample', true],
  ])('with %j the fifth item is %s, done %s', (over, id, done) => {
    const items = checklistItems(state(over));
    expect(items[4]).toMatchObject({ id, done });
  });

  it('a built multisample also counts as an edited sample', () => {
    expect(checklistItems(state({ multisampleCount: 1 }))[3]).toMatchObject({
      id: 'edit_sample',
      done: true,
    });
  });

  it('an EP-40 that was connected opens "Build a Multisample" and counts as connected', async () => {
    noteDeviceSeen('EP 40 Riddim');
    const s = await readChecklistState();
    expect(s).toMatchObject({ ep40Seen: true, deviceConnected: true });
    expect(checklistItems(s)[4]).toMatchObject({ id: 'build_multisample', done: false });
    window.localStorage.clear();
    noteDeviceSeen('EP-133 K.O. II');
    expect(window.localStorage.getItem(FLAGS.ep40Seen)).toBeNull();
    expect(window.localStorage.getItem(FLAGS.deviceSeen)).toBe('true');
  });

  it('sends recorded in the Insights log before the flag existed count, and write the flag', async () => {
    const asked: string[][] = [];
    checklistSources.insightsHasEvent = async (types) => {
      asked.push(types);
      return true;
    };
    const s = await readChecklistState();
    expect(s.sentToDevice).toBe(true);
    expect(s.deviceConnected).toBe(true);
    expect(asked).toEqual([['sample_uploaded', 'sample_pack_pushed', 'project_set_pushed']]);
    expect(window.localStorage.getItem(FLAGS.sentToDevice)).toBe('true');
  });

  it('the older Insights flag counts', async () => {
    window.localStorage.setItem('insights-seen', '1');
    expect((await readChecklistState()).insightsSeen).toBe(true);
  });
});

describe('milestones', () => {
  it('without consent nothing is written; after consent the first one is recorded once', async () => {
    const { service, a } = await consentedService(false);
    milestoneFirstSample();
    expect(window.localStorage.getItem(MILESTONES.firstSample)).toBeNull();
    await a.setEnabled(true);
    milestoneFirstSample();
    milestoneFirstSample();
    expect(service.names()).toEqual(['first_sample_created']);
    expect(window.localStorage.getItem(MILESTONES.firstSample)).toBe('true');
  });
});

describe('the card', () => {
  const renderCard = (navigate = vi.fn(), replayTour = vi.fn()) =>
    render(
      <MantineProvider>
        <ChecklistCard
          navigate={navigate}
          replayTour={replayTour}
          connectionTips={<p>Use a data cable.</p>}
        />
      </MantineProvider>,
    );

  it('shows the progress, records being shown once, and opens items', async () => {
    const { service } = await consentedService();
    const navigate = vi.fn();
    const replay = vi.fn();
    const first = renderCard(navigate, replay);
    await screen.findByText('1 of 7 done');
    expect(screen.getByText(/Install the App/).textContent).toBe('Install the App (done)');
    fireEvent.click(screen.getByText('See Your Library in Insights'));
    expect(navigate).toHaveBeenCalledWith('/insights');
    fireEvent.click(screen.getByText('Take the Tour'));
    expect(replay).toHaveBeenCalled();
    fireEvent.click(screen.getByText('Connect Your EP'));
    expect(screen.getByText('Use a data cable.')).toBeInTheDocument();
    first.unmount();
    renderCard();
    await screen.findByText('1 of 7 done');
    expect(service.sent.map((s) => [s.name, s.properties])).toEqual([
      ['checklist_shown', { items_done: 1 }],
      ['checklist_item_clicked', { item: 'insights' }],
      ['checklist_item_clicked', { item: 'tour' }],
      ['checklist_item_clicked', { item: 'connect_device' }],
    ]);
  });

  it('"Hide This" hides it for good', async () => {
    const { service } = await consentedService();
    const first = renderCard();
    fireEvent.click(await screen.findByText('Hide This'));
    expect(screen.queryByTestId('checklist-card')).toBeNull();
    expect(service.sent.at(-1)).toMatchObject({
      name: 'checklist_dismissed',
      properties: { items_done: 1 },
    });
    first.unmount();
    renderCard();
    await act(async () => {});
    expect(screen.queryByTestId('checklist-card')).toBeNull();
  });

  it('says "All set" once when everything is done, then stays hidden', async () => {
    const { service } = await consentedService();
    for (const k of [
      FLAGS.deviceSeen,
      FLAGS.sampleImported,
      FLAGS.batchProcessed,
      FLAGS.sentToDevice,
      FLAGS.insightsSeen,
    ])
      window.localStorage.setItem(k, 'true');
    checklistSources.tourSeen = async () => true;
    const first = renderCard();
    await screen.findByText('All set. Go make something.');
    window.dispatchEvent(new Event('focus'));
    await waitFor(() =>
      expect(screen.getByText('All set. Go make something.')).toBeInTheDocument(),
    );
    first.unmount();
    renderCard();
    await act(async () => {});
    expect(screen.queryByTestId('checklist-card')).toBeNull();
    expect(service.names()).toEqual(['checklist_completed']);
  });

  it('reads the state again when a tour finishes', async () => {
    renderCard();
    await screen.findByText('1 of 7 done');
    checklistSources.tourSeen = async () => true;
    window.dispatchEvent(new Event('ks:tour-progress'));
    await screen.findByText('2 of 7 done');
  });
});
