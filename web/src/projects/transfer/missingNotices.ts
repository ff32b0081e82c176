// The words of the missing-sounds notice a pull or a retry leaves, and the retry round that
// fills it: projects retried one by one, the errors of known kinds collected per kind, any other
// error stopping the round with that project and the ones after it still listed.
import { joinNames } from '../../deviceTools/backups/importArchive';
import { errorMessage } from '../../platform/errors';
import { missingSoundsValid, type ProjectMetadata } from '../store/types';
import { log } from '../../platform/log';

export interface MissingEntry {
  id: string;
  name: string;
  missing: number;
  soundCount: number;
}

const sounds = (k: number) => (k === 1 ? '1 sound' : `${k} sounds`);

/** "A is missing 2 sounds, B is missing 1 and 1 more project is missing sounds." */
export function listSentence(entries: readonly MissingEntry[]): string {
  const parts = entries
    .slice(0, 3)
    .map((e, i) =>
      i === 0 ? `${e.name} is missing ${sounds(e.missing)}` : `${e.name} is missing ${e.missing}`,
    );
  const rest = entries.length - 3;
  if (rest > 0)
    parts.push(
      rest === 1 ? '1 more project is missing sounds' : `${rest} more projects are missing sounds`,
    );
  return `${joinNames(parts)}.`;
}

export function pulledTitle(single: boolean): string {
  return single ? 'Project Pulled, Sounds Missing' : 'Projects Pulled, Sounds Missing';
}

/** The notice's text after a pull; `saved` is how many projects the pull saved, when known. */
export function pulledText(
  entries: readonly MissingEntry[],
  single: boolean,
  saved?: number,
): string {
  if (single && entries.length === 1) {
    const e = entries[0];
    const those = e.missing === 1 ? 'that one' : `those ${e.missing}`;
    return `${e.name} is in the Library, but ${e.missing} of its ${e.soundCount} sounds didn't copy from the EP. Restoring it won't bring ${those} back.`;
  }
  const lead =
    saved === undefined
      ? ''
      : saved === 1
        ? '1 project is in the Library. '
        : `${saved} projects are in the Library. `;
  const total = entries.reduce((n, e) => n + e.missing, 0);
  const it = entries.length > 1 ? 'them' : 'it';
  const what = total > 1 ? 'the missing sounds' : 'the missing sound';
  return `${lead}${listSentence(entries)} Restoring ${it} won't bring ${what} back.`;
}

/** "A is missing 2 of its 5 sounds." or the list sentence for several. */
export function stillMissingText(entries: readonly MissingEntry[], still = false): string {
  if (entries.length === 1) {
    const e = entries[0];
    return `${e.name} is ${still ? 'still ' : ''}missing ${e.missing} of its ${e.soundCount} sounds.`;
  }
  return listSentence(entries);
}

export type CantRetryReason = 'no-source' | 'changed' | 'no-slot';

/** Why a project offers no retry, spoken of its name (or "It" in the viewer). */
export function cantRetryText(name: string, reason: CantRetryReason): string {
  const again = 'Pull it from the EP again to get all its sounds.';
  switch (reason) {
    case 'no-source':
      return `${name} doesn't say which EP it came from, so Retry can't fill it. ${again}`;
    case 'changed':
      return `${name} changed in the Library after the pull, so Retry can't fill it. ${again}`;
    case 'no-slot':
      return `${name} doesn't say which slot on the EP it came from, as a copy doesn't, so Retry can't add its sounds. ${again}`;
  }
}

export type CollectedKind = 'changed-in-library' | 'unknown-source' | 'changed-on-device';

const KIND_OF_ERROR: Record<string, CollectedKind> = {
  ProjectChangedSinceRetryError: 'changed-in-library',
  UnknownSourceForRetryError: 'unknown-source',
  ProjectChangedOnDeviceError: 'changed-on-device',
};

export function collectedText(kind: CollectedKind, names: readonly string[]): string {
  const many = names.length > 1;
  const who = joinNames(names);
  const it = many ? 'them' : 'it';
  const again = `Pull ${it} from the EP again to get all ${many ? 'their' : 'its'} sounds.`;
  switch (kind) {
    case 'changed-in-library':
      return `${who} changed in the Library after the pull, so Retry can't fill ${it}. ${again}`;
    case 'unknown-source':
      return `${who} ${many ? "don't" : "doesn't"} say which EP ${many ? 'they' : 'it'} came from, so Retry can't fill ${it}. ${again}`;
    case 'changed-on-device':
      return `${who} changed on the EP after the pull, so Retry left the saved ${many ? 'copies as they are' : 'copy as it is'}. Pull ${it} again to save the new ${many ? 'versions' : 'version'}.`;
  }
}

export interface RetryRound {
  /** Still listed, in order: those still missing sounds, and from a stop on, the untried. */
  left: MissingEntry[];
  collected: Partial<Record<CollectedKind, string[]>>;
  /** The error that stopped the round, when one did. */
  stoppedBy?: unknown;
  /** Whether any retry reached its end, so the list should be read again. */
  reachedEnd: boolean;
}

export async function retryRound(
  entries: readonly MissingEntry[],
  retry: (id: string) => Promise<{ missing: unknown[]; soundCount: number }>,
): Promise<RetryRound> {
  const left: MissingEntry[] = [];
  const collected: RetryRound['collected'] = {};
  let reachedEnd = false;
  for (const [i, e] of entries.entries()) {
    try {
      const r = await retry(e.id);
      reachedEnd = true;
      if (r.missing.length > 0)
        left.push({ ...e, missing: r.missing.length, soundCount: r.soundCount || e.soundCount });
    } catch (err) {
      const kind = KIND_OF_ERROR[(err as { name?: string })?.name ?? ''];
      if (kind) {
        (collected[kind] ??= []).push(e.name);
        continue;
      }
      return { left: [...left, ...entries.slice(i)], collected, stoppedBy: err, reachedEnd };
    }
  }
  return { left, collected, reachedEnd };
}

export interface RetryOutcome {
  title: 'All Sounds Copied' | 'Sounds Still Missing';
  color: 'green' | 'yellow';
  lines: string[];
  offerRetry: boolean;
  /** Milliseconds until the notice closes itself; none stays until closed. */
  autoClose?: number;
}

function nowComplete(done: readonly MissingEntry[], single: boolean): string {
  if (single && done.length === 1)
    return `${done[0].name} now has all ${done[0].soundCount} of its sounds.`;
  if (done.length === 1) return `${done[0].name} now has all its sounds.`;
  const names = done.slice(0, 3).map((e) => e.name);
  const rest = done.length - 3;
  if (rest > 0) names.push(rest === 1 ? '1 more project' : `${rest} more projects`);
  return `${joinNames(names)} now have all their sounds.`;
}

export function retryOutcome(
  tried: readonly MissingEntry[],
  round: RetryRound,
  single: boolean,
): RetryOutcome {
  const collectedLines = (Object.keys(round.collected) as CollectedKind[]).map((k) =>
    collectedText(k, round.collected[k]!),
  );
  if (round.left.length === 0 && collectedLines.length === 0)
    return {
      title: 'All Sounds Copied',
      color: 'green',
      lines: [nowComplete(tried, single)],
      offerRetry: false,
      autoClose: 5_000,
    };
  if (round.left.length === 0)
    return {
      title: 'Sounds Still Missing',
      color: 'yellow',
      lines: collectedLines,
      offerRetry: false,
    };
  let lead: string[];
  if (round.stoppedBy !== undefined) {
    const wrongDevice = (round.stoppedBy as { name?: string })?.name === 'WrongDeviceForRetryError';
    lead = [
      wrongDevice
        ? `Connect the EP ${round.left.length > 1 ? 'these' : 'it'} came from, then try again.`
        : "The sounds didn't copy. Connect the EP and try again.",
    ];
  } else lead = collectedLines;
  return {
    title: 'Sounds Still Missing',
    color: 'yellow',
    lines: [...lead, stillMissingText(round.left, true)],
    offerRetry: true,
  };
}

/** The line logged when the list could not be read again after a retry. */
export const reloadFailedLog = (e: unknown) =>
  `Failed to reload the Library after Retry: ${errorMessage(e)}`;

/** One showing of the notice; a page draws it, replacing the one shown before. */
export interface MissingNoticeView {
  title: string;
  lines: string[];
  color: 'green' | 'yellow';
  /** Retry's button; its click settles when the retries it starts have ended. */
  retry?: { busy: boolean; onClick?: () => Promise<void> };
  /** Milliseconds until it closes itself; none stays until closed. */
  autoClose?: number;
}

export interface MissingNoticeDeps {
  /** Retries one project; null when no EP is connected. */
  retry: ((id: string) => Promise<{ missing: unknown[]; soundCount: number }>) | null;
  /** Reads the list again after a retry reached its end. */
  reload: () => Promise<void>;
  present: (view: MissingNoticeView) => void;
}

/** Shows the notice with its lines and a Retry that retries the listed projects in order. */
export function showMissingNotice(
  title: string,
  lines: string[],
  entries: MissingEntry[],
  single: boolean,
  deps: MissingNoticeDeps,
  startNow = false,
): Promise<void> {
  const run = async (listed: MissingEntry[]) => {
    if (!deps.retry) {
      deps.present({
        title: 'Sounds Still Missing',
        lines: ['No EP is connected.', stillMissingText(listed)],
        color: 'yellow',
      });
      return;
    }
    deps.present({ title, lines, color: 'yellow', retry: { busy: true } });
    const round = await retryRound(listed, deps.retry);
    if (round.reachedEnd)
      await deps.reload().catch((e: unknown) => log('warn', reloadFailedLog(e)));
    const out = retryOutcome(listed, round, single);
    deps.present({
      title: out.title,
      lines: out.lines,
      color: out.color,
      ...(out.offerRetry ? { retry: { busy: false, onClick: () => run(round.left) } } : {}),
      ...(out.autoClose ? { autoClose: out.autoClose } : {}),
    });
  };
  if (startNow) return run(entries);
  deps.present({
    title,
    lines,
    color: 'yellow',
    retry: { busy: false, onClick: () => run(entries) },
  });
  return Promise.resolve();
}

/** Whether "Retry Missing Samples" is offered for a project. */
export function offersRetry(p: ProjectMetadata): boolean {
  if (!p.sourceDevice || !missingSoundsValid(p) || !p.missingSounds) return false;
  return p.missingSounds.sounds.every((m) => m.file) || !!p.sourceSlot;
}
