// The project export dialogs (MIDI, stems, one pad's stem, Ableton Live Set) as one host the
// Project Viewer and the Project Library both mount: options, progress, the save receipt,
// failures and closing.
import {
  Alert,
  Button,
  Checkbox,
  Group,
  Modal,
  SegmentedControl,
  Select,
  Stack,
  Text,
} from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { BUILT_IN_VERSION } from '../../platform/appInfo';
import { isNativeShell } from '../../platform/bridge';
import { exportFailureNotice } from '../../platform/exportSaving';
import { GROUP_IDS, type GroupId } from '../../projects/codec/types';
import { padLabel } from '../../projects/model/pads';
import {
  EXPORT_KINDS,
  exportLiveSet,
  exportMidi,
  exportPadStem,
  exportReceipt,
  exportStems,
  type ExportFlowResult,
} from '../../projects/export/flows';
import type { LiveSetLayout } from '../../projects/export/liveSetTracks';
import type { StemRate } from '../../projects/export/stems';
import type { PlaybackSetup } from '../../projects/playback/setup';

export type ProjectExportKind = 'midi' | 'stems' | 'padStem' | 'liveSet';

/** The pad a single stem is saved for. */
export interface ExportPad {
  group: GroupId;
  padNumber: number;
  /** "A7 Kick", as the pad grid labels it. */
  name: string;
}

/** How long a finished export's receipt stays before the dialog closes. */
export const CLOSE_AFTER_MS = 2_000;

const WHAT: Record<ProjectExportKind, string> = {
  midi: 'MIDI files',
  stems: 'stems',
  padStem: 'stem',
  liveSet: 'Live Set',
};

const TITLE: Record<ProjectExportKind, string> = {
  midi: EXPORT_KINDS.midi.title,
  stems: EXPORT_KINDS.stems.title,
  padStem: 'Export Pad Stem',
  liveSet: 'Export to Ableton Live (Preview)',
};

type Stage =
  | { kind: 'idle' }
  | { kind: 'running'; text: string }
  | { kind: 'done'; receipt: string; report?: string }
  | { kind: 'failed'; message: string; tone: 'failed' | 'partial' };

const padKey = (p: { group: GroupId; padNumber: number }) => `${p.group}${p.padNumber}`;

const sceneLabel = (n: number) => `S.${String(n).padStart(2, '0')}`;

function SceneRange({
  count,
  start,
  end,
  onChange,
}: {
  count: number;
  start: number;
  end: number;
  onChange: (start: number, end: number) => void;
}) {
  const data = Array.from({ length: count }, (_, i) => ({
    value: String(i + 1),
    label: sceneLabel(i + 1),
  }));
  return (
    <Group grow>
      <Select
        label="Start Scene"
        data={data}
        value={String(start)}
        allowDeselect={false}
        onChange={(v) => {
          const s = Number(v);
          onChange(s, Math.max(s, end));
        }}
      />
      <Select
        label="End Scene"
        data={data}
        value={String(end)}
        allowDeselect={false}
        onChange={(v) => {
          const e = Number(v);
          onChange(Math.min(start, e), e);
        }}
      />
    </Group>
  );
}

/** The render options every stem export asks for. */
function StemOptions(p: {
  wet: boolean;
  bits: 16 | 24;
  rate: StemRate;
  onWet: (wet: boolean) => void;
  onBits: (bits: 16 | 24) => void;
  onRate: (rate: StemRate) => void;
}) {
  return (
    <>
      <Checkbox
        label="Include Master Effect (wet)"
        checked={p.wet}
        onChange={(e) => p.onWet(e.currentTarget.checked)}
      />
      <Group grow>
        <Select
          label="Bit Depth"
          data={['16', '24']}
          value={String(p.bits)}
          allowDeselect={false}
          onChange={(v) => p.onBits(v === '24' ? 24 : 16)}
        />
        <Select
          label="Sample Rate"
          data={[
            { value: 'source', label: 'Source' },
            { value: '44100', label: '44.1 kHz' },
            { value: '48000', label: '48 kHz' },
          ]}
          value={String(p.rate)}
          allowDeselect={false}
          onChange={(v) => p.onRate(v === 'source' ? 'source' : v === '48000' ? 48_000 : 44_100)}
        />
      </Group>
    </>
  );
}

export function ExportDialogHost({
  kind,
  projectName,
  model,
  pad,
  prepare,
  onClose,
}: {
  kind: ProjectExportKind | null;
  projectName: string;
  model?: string;
  /** The pad whose stem "padStem" saves. */
  pad?: ExportPad | null;
  /** The project's playback setup with its sounds loaded (the stems render them). */
  prepare: () => Promise<PlaybackSetup>;
  onClose: () => void;
}) {
  const [stage, setStage] = useState<Stage>({ kind: 'idle' });
  const [sceneCount, setSceneCount] = useState(0);
  const [pads, setPads] = useState<{ group: GroupId; padNumber: number; name: string }[]>([]);
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [start, setStart] = useState(1);
  const [end, setEnd] = useState(1);
  const prepared = useRef<Promise<PlaybackSetup> | null>(null);
  const [midiScope, setMidiScope] = useState<'full' | 'range'>('full');
  const [stemMode, setStemMode] = useState<'groups' | 'pads'>('groups');
  const [groups, setGroups] = useState<GroupId[]>([...GROUP_IDS]);
  const [includeMix, setIncludeMix] = useState(true);
  const [split, setSplit] = useState(false);
  const [wet, setWet] = useState(true);
  const [bits, setBits] = useState<16 | 24>(16);
  const [rate, setRate] = useState<StemRate>(44_100);
  const [layout, setLayout] = useState<LiveSetLayout>('drumRack');
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
    },
    [],
  );

  // The project is read once per opening of a dialog: the ranges need its scene count.
  useEffect(() => {
    if (!kind) {
      prepared.current = null;
      return;
    }
    let live = true;
    const setup = prepare();
    prepared.current = setup;
    setup.then(
      (s) => {
        if (!live) return;
        setSceneCount(s.spans.length);
        const playing = GROUP_IDS.flatMap((group) =>
          s.project.groups[group]
            .filter((p) => p.soundId > 0)
            .map((p) => ({
              group,
              padNumber: p.padNumber,
              name: `${padLabel(p.padNumber)} ${p.soundName ?? `Sound ${p.soundId}`}`,
            })),
        );
        setPads(playing);
        setPicked(new Set(playing.map(padKey)));
        setStart(1);
        setEnd(Math.max(1, s.spans.length));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // A new dialog, not a new callback, reads the project again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [kind]);

  if (!kind) return null;
  const busy = stage.kind === 'running';
  const close = () => {
    if (busy) return;
    if (closeTimer.current) clearTimeout(closeTimer.current);
    setStage({ kind: 'idle' });
    onClose();
  };

  const finish = (out: ExportFlowResult) => {
    if (!out.ok) {
      setStage({ kind: 'failed', message: out.error, tone: 'failed' });
      return;
    }
    if (out.saved === null) {
      setStage({ kind: 'failed', message: 'Nothing to export in this range.', tone: 'failed' });
      return;
    }
    const receipt = exportReceipt(out.saved, out.fileName);
    if (receipt === null) {
      setStage({ kind: 'idle' });
      return;
    }
    setStage({ kind: 'done', receipt, ...(out.report ? { report: out.report } : {}) });
    // A Live Set's report lists the sounds that got placeholders: it stays until closed.
    if (!out.report)
      closeTimer.current = setTimeout(() => {
        setStage({ kind: 'idle' });
        onClose();
      }, CLOSE_AFTER_MS);
  };

  const run = async () => {
    setStage({ kind: 'running', text: 'Preparing…' });
    try {
      const setup = await (prepared.current ?? prepare());
      const range = { startScene: start, endScene: end };
      if (kind === 'midi')
        finish(
          await exportMidi(
            setup,
            midiScope === 'full'
              ? {}
              : { ...range, pads: pads.filter((p) => picked.has(padKey(p))) },
          ),
        );
      else if (kind === 'padStem') {
        if (!pad) return setStage({ kind: 'idle' });
        finish(
          await exportPadStem(
            setup,
            { group: pad.group, padNumber: pad.padNumber },
            { wet, bits, rate, ...range },
            { onProgress: (text) => setStage({ kind: 'running', text }) },
          ),
        );
      } else if (kind === 'stems')
        finish(
          await exportStems(
            setup,
            { mode: stemMode, groups, includeMix, splitByScene: split, wet, bits, rate, ...range },
            { onProgress: (text) => setStage({ kind: 'running', text }) },
          ),
        );
      else
        finish(
          await exportLiveSet(setup, {
            ...range,
            layout,
            ...(model ? { deviceModel: model } : {}),
            toolVersion: BUILT_IN_VERSION,
            exportedAt: new Date().toISOString(),
          }),
        );
    } catch (e) {
      const notice = exportFailureNotice(WHAT[kind], e, { desktop: isNativeShell() });
      setStage({
        kind: 'failed',
        message: notice.message,
        tone: notice.tone === 'partial' ? 'partial' : 'failed',
      });
    }
  };

  const stemOptions = { wet, bits, rate, onWet: setWet, onBits: setBits, onRate: setRate };
  const toggleGroup = (g: GroupId, on: boolean) =>
    setGroups((was) => GROUP_IDS.filter((x) => (x === g ? on : was.includes(x))));

  return (
    <Modal opened onClose={close} title={TITLE[kind]} closeOnClickOutside={!busy}>
      <Stack data-testid="export-dialog" data-export-kind={kind}>
        <Text size="sm" c="dimmed">
          {kind === 'padStem' && pad ? `${projectName} · ${pad.name}` : projectName}
        </Text>
        {kind === 'midi' && (
          <SegmentedControl
            value={midiScope}
            onChange={(v) => setMidiScope(v as 'full' | 'range')}
            data={[
              { value: 'full', label: 'Full Project' },
              { value: 'range', label: 'Select Pads' },
            ]}
          />
        )}
        {(kind !== 'midi' || midiScope === 'range') && sceneCount > 0 && (
          <SceneRange
            count={sceneCount}
            start={start}
            end={end}
            onChange={(s, e) => {
              setStart(s);
              setEnd(e);
            }}
          />
        )}
        {kind === 'midi' && midiScope === 'range' && (
          <Stack gap={4}>
            {GROUP_IDS.filter((g) => pads.some((p) => p.group === g)).map((g) => {
              const ofGroup = pads.filter((p) => p.group === g);
              const all = ofGroup.every((p) => picked.has(padKey(p)));
              return (
                <Stack key={g} gap={2}>
                  <Group gap="xs">
                    <Text size="sm" fw={600}>{`Group ${g.toUpperCase()}`}</Text>
                    <Button
                      size="compact-xs"
                      variant="subtle"
                      onClick={() =>
                        setPicked((was) => {
                          const next = new Set(was);
                          for (const p of ofGroup) {
                            if (all) next.delete(padKey(p));
                            else next.add(padKey(p));
                          }
                          return next;
                        })
                      }
                    >
                      {all ? 'Deselect All' : 'Select All'}
                    </Button>
                  </Group>
                  <Group gap="xs">
                    {ofGroup.map((p) => (
                      <Checkbox
                        key={padKey(p)}
                        label={p.name}
                        checked={picked.has(padKey(p))}
                        onChange={(e) => {
                          const on = e.currentTarget.checked;
                          setPicked((was) => {
                            const next = new Set(was);
                            if (on) next.add(padKey(p));
                            else next.delete(padKey(p));
                            return next;
                          });
                        }}
                      />
                    ))}
                  </Group>
                </Stack>
              );
            })}
          </Stack>
        )}
        {kind === 'padStem' && <StemOptions {...stemOptions} />}
        {kind === 'stems' && (
          <>
            <SegmentedControl
              value={stemMode}
              onChange={(v) => setStemMode(v as 'groups' | 'pads')}
              data={[
                { value: 'groups', label: 'Group Stems' },
                { value: 'pads', label: 'Pad Tracks' },
              ]}
            />
            <Group>
              {GROUP_IDS.map((g) => (
                <Checkbox
                  key={g}
                  label={`Group ${g.toUpperCase()}`}
                  checked={groups.includes(g)}
                  onChange={(e) => toggleGroup(g, e.currentTarget.checked)}
                />
              ))}
            </Group>
            {stemMode === 'groups' && (
              <Checkbox
                label="Include Full Mix Bounce"
                checked={includeMix}
                onChange={(e) => setIncludeMix(e.currentTarget.checked)}
              />
            )}
            <Checkbox
              label="Split by Scene"
              checked={split}
              onChange={(e) => setSplit(e.currentTarget.checked)}
            />
            <StemOptions {...stemOptions} />
          </>
        )}
        {kind === 'liveSet' && (
          <SegmentedControl
            value={layout}
            onChange={(v) => setLayout(v as LiveSetLayout)}
            data={[
              { value: 'drumRack', label: 'Drum Rack per Group' },
              { value: 'perPad', label: 'Track per Pad' },
            ]}
          />
        )}
        {stage.kind === 'running' && (
          <Text size="sm" aria-live="polite" data-testid="export-progress">
            {stage.text}
          </Text>
        )}
        {stage.kind === 'done' && (
          <Alert color="green" data-testid="export-receipt">
            <Text size="sm">{stage.receipt}</Text>
            {stage.report && (
              <Text size="sm" style={{ whiteSpace: 'pre-line' }}>
                {stage.report}
              </Text>
            )}
          </Alert>
        )}
        {stage.kind === 'failed' && (
          <Alert color={stage.tone === 'partial' ? 'yellow' : 'red'} data-testid="export-error">
            {stage.message}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={close} disabled={busy}>
            Close
          </Button>
          <Button onClick={() => void run()} loading={busy} disabled={stage.kind === 'done'}>
            Export
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
