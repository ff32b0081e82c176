// What the Project Viewer page needs apart from React: its demo sounds, its one sample cache,
// the audio context the player draws from, and the banners and names it shows.
import { decodeAudioFile } from '../../audio';
import { audioContextManager } from '../../audio/contextManager';
import { padLabel } from '../../projects/model/pads';
import type { PlayerContext } from '../../projects/playback/player';
import { missingSoundsValid, type ProjectMetadata } from '../../projects/store/types';
import { ViewerSampleCache } from '../../projects/viewer/sampleCache';
import { missingBanner } from '../../projects/viewer/viewModel';
import { offersRetry } from '../../projects/transfer/missingNotices';
import type { PadRecord } from '../../projects/codec/types';
import { sampleDataCache } from '../../sampler/sampleCache';
import type { PadRef } from './PadView';
import demoBass from '../../projects/viewer/demoSounds/bass.wav?url';
import demoClap from '../../projects/viewer/demoSounds/clap.wav?url';
import demoClosedHat from '../../projects/viewer/demoSounds/closed-hat.wav?url';
import demoCowbell from '../../projects/viewer/demoSounds/cowbell.wav?url';
import demoKick from '../../projects/viewer/demoSounds/kick.wav?url';
import demoOpenHat from '../../projects/viewer/demoSounds/open-hat.wav?url';
import demoShaker from '../../projects/viewer/demoSounds/shaker.wav?url';
import demoSnare from '../../projects/viewer/demoSounds/snare.wav?url';
import demoTom from '../../projects/viewer/demoSounds/tom.wav?url';
import demoKeys from '../../sampleEditor/sounds/keys.wav?url';

const DEMO_URLS: Record<string, string> = {
  kick: demoKick,
  snare: demoSnare,
  clap: demoClap,
  'closed-hat': demoClosedHat,
  'open-hat': demoOpenHat,
  tom: demoTom,
  shaker: demoShaker,
  cowbell: demoCowbell,
  keys: demoKeys,
  bass: demoBass,
};

export async function fetchDemoSound(file: string): Promise<Uint8Array> {
  const url = DEMO_URLS[file];
  if (!url) throw new Error(`No demo sound ${file}`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Read failed (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

export const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

export const NO_EFFECT = { effect: { type: 0, x: 0, y: 0 }, sends: [0, 0, 0, 0] };
/** Edits come in bursts: the scenes' mixes are drawn once they pause. */
export const COMPOSITES_AFTER_MS = 400;
export const playerContext = async () =>
  (await audioContextManager().getAudioContext()) as unknown as PlayerContext;

/** The page's sample cache: one per page, over the sample data cache database. */
let pageCache: ViewerSampleCache | null = null;
export function viewerCache(): ViewerSampleCache {
  pageCache ??= new ViewerSampleCache({
    decode: async (wav) => (await decodeAudioFile(wav)).asset,
    store: sampleDataCache(),
  });
  return pageCache;
}

/** The missing-sounds banner for a library project, or null when nothing is missing. */
export function missingFor(meta: ProjectMetadata | null) {
  return meta?.missingSounds && missingSoundsValid(meta)
    ? missingBanner(
        meta.missingSounds.sounds.length,
        meta.missingSounds.soundCount,
        offersRetry(meta)
          ? { offered: true }
          : {
              offered: false,
              reason: !meta.sourceDevice ? 'no-source' : 'no-slot',
            },
      )
    : null;
}

/** The missing-sounds notice's entry for one library project. */
export function missingEntry(meta: ProjectMetadata) {
  return {
    id: meta.id,
    name: meta.name,
    missing: meta.missingSounds?.sounds.length ?? 0,
    soundCount: meta.missingSounds?.soundCount ?? 0,
  };
}

/** A pad's stem is named by its group, pad and sound. */
export function padStemName(ref: PadRef, pad: PadRecord): string {
  return `${ref.group.toUpperCase()}${padLabel(pad.padNumber)} ${pad.soundName ?? `Sound ${pad.soundId}`}`;
}
