// A new, empty pattern for a group: numbered so it never takes a number a scene already
// plays, and laid out like the project's other patterns so the sampler reads it.
import { expectedPatternHeaderFlag } from '../codec/pattern';
import { ownGet, ownHas } from '../codec/records';
import {
  SCENE_GROUP_KEYS,
  type GroupId,
  type PatternRecord,
  type SamplerProject,
  type SceneRecord,
} from '../codec/types';
import { effectiveScenes, storedScenesPlayPatterns } from './effectiveScenes';
import type { EditRefusal } from './refusals';
import { patternName } from './time';

export interface NewPatternRequest {
  group: GroupId;
  /** The layout to use when the project has no pattern to copy it from. */
  headerSize?: 4 | 6;
  /** An effective scene to place the pattern in. */
  sceneIndex?: number;
}

export type NewPatternResult =
  | { ok: true; name: string; pattern: PatternRecord; scenes?: SceneRecord[] }
  | { ok: false; refusal: EditRefusal };

const refuse = (refusal: EditRefusal): NewPatternResult => ({ ok: false, refusal });

export function emptyPattern(headerSize: 4 | 6): PatternRecord {
  return {
    version: (1 << 8) | expectedPatternHeaderFlag(headerSize),
    headerSize,
    eventCount: 0,
    events: [],
    trailingBytes: new Uint8Array(0),
  };
}

function isFree(project: SamplerProject, group: GroupId, n: number): boolean {
  const key = SCENE_GROUP_KEYS[group];
  return (
    !project.scenes.some((s) => s[key] === n) && !ownHas(project.patterns, patternName(group, n))
  );
}

function lowestFree(project: SamplerProject, group: GroupId): number | null {
  for (let n = 1; n <= 99; n++) if (isFree(project, group, n)) return n;
  return null;
}

export function createPattern(
  project: SamplerProject,
  request: NewPatternRequest,
): NewPatternResult {
  const first = Object.keys(project.patterns).sort()[0];
  const headerSize =
    first !== undefined ? ownGet(project.patterns, first)!.headerSize : request.headerSize;
  if (headerSize !== 4 && headerSize !== 6) return refuse({ code: 'unknown-layout' });
  const { group } = request;
  const key = SCENE_GROUP_KEYS[group];
  const made = (n: number, scenes?: SceneRecord[]): NewPatternResult => ({
    ok: true,
    name: patternName(group, n),
    pattern: emptyPattern(headerSize),
    ...(scenes ? { scenes } : {}),
  });

  if (request.sceneIndex === undefined) {
    const n = lowestFree(project, group);
    return n === null ? refuse({ code: 'no-free-pattern' }) : made(n);
  }

  const scene = effectiveScenes(project)[request.sceneIndex];
  if (!scene) return refuse({ code: 'no-scene' });
  if (scene[key] !== 0) return refuse({ code: 'slot-taken' });
  if (storedScenesPlayPatterns(project)) {
    const n = lowestFree(project, group);
    if (n === null) return refuse({ code: 'no-free-pattern' });
    const scenes = project.scenes.map((s, i) =>
      i === request.sceneIndex ? { ...s, [key]: n } : s,
    );
    return made(n, scenes);
  }
  // Derived scenes stand for one pattern number; only that number joins the scene.
  const n = Math.max(scene.groupA, scene.groupB, scene.groupC, scene.groupD);
  if (n === 0 || !isFree(project, group, n)) return refuse({ code: 'not-in-scene' });
  return made(n);
}
