// The scenes the timeline shows and plays. Many projects never set scenes up and only hold
// numbered patterns; those play pattern n of every group in turn, so the timeline is not empty.
import { ownHas } from '../codec/records';
import { GROUP_IDS, SCENE_GROUP_KEYS, type SamplerProject, type SceneRecord } from '../codec/types';
import { liveGroups } from './pads';
import { parsePatternName, patternName } from './time';

function playsAnything(scene: SceneRecord): boolean {
  return GROUP_IDS.some((g) => scene[SCENE_GROUP_KEYS[g]] > 0);
}

/** Whether any stored scene plays a pattern that exists. */
export function storedScenesPlayPatterns(project: SamplerProject): boolean {
  return project.scenes.some((scene) =>
    GROUP_IDS.some((g) => {
      const n = scene[SCENE_GROUP_KEYS[g]];
      return n > 0 && ownHas(project.patterns, patternName(g, n));
    }),
  );
}

function derivedScenes(project: SamplerProject): SceneRecord[] | null {
  const numbers = Object.keys(project.patterns)
    .map(parsePatternName)
    .filter((p) => p !== null)
    .map((p) => p.number);
  if (numbers.length === 0) return null;
  const scenes: SceneRecord[] = [];
  for (let n = 1; n <= Math.max(...numbers); n++) {
    const has = (g: (typeof GROUP_IDS)[number]) =>
      ownHas(project.patterns, patternName(g, n)) ? n : 0;
    const scene = {
      sceneIndex: scenes.length,
      groupA: has('a'),
      groupB: has('b'),
      groupC: has('c'),
      groupD: has('d'),
    };
    if (playsAnything(scene)) scenes.push(scene);
  }
  return scenes;
}

export function effectiveScenes(project: SamplerProject): SceneRecord[] {
  const live = liveGroups(project);
  let scenes: SceneRecord[];
  if (storedScenesPlayPatterns(project)) scenes = project.scenes;
  else {
    const derived = derivedScenes(project);
    if (derived) scenes = derived;
    else if (live.length > 0 && !project.scenes.some(playsAnything)) {
      scenes = [{ sceneIndex: 0, groupA: 0, groupB: 0, groupC: 0, groupD: 0 }];
      for (const g of live) scenes[0][SCENE_GROUP_KEYS[g]] = 1;
    } else scenes = project.scenes;
  }
  if (live.length === 0) return scenes;
  // A live group plays its first pattern wherever a scene plays anything and leaves it silent.
  return scenes.map((scene) => {
    if (!playsAnything(scene)) return scene;
    const out = { ...scene };
    for (const g of live) if (out[SCENE_GROUP_KEYS[g]] === 0) out[SCENE_GROUP_KEYS[g]] = 1;
    return out;
  });
}
