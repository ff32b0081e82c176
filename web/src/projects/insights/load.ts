// Loading what the Insights page works on: the library's projects, each decoded once and kept as
// facts in `insights_cache` under its id and change time, and the whole activity log.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { ActivityEvent, EventLog } from '../activity/eventLog';
import { DEFAULT_RETENTION_YEARS } from '../activity/eventLog';
import { decodeProject } from '../codec/project';
import type { ProjectLibrary } from '../store/projectLibrary';
import type { LibraryProject, ProjectMetadata } from '../store/types';
import { factsOf, type ProjectFacts } from './facts';

const CACHE_VERSION = 1;

export interface InsightsData {
  facts: ProjectFacts[];
  events: ActivityEvent[];
}

export interface InsightsSources {
  library: Pick<ProjectLibrary, 'list' | 'get'>;
  events: Pick<EventLog, 'getEvents' | 'pruneEventsOlderThan' | 'getCached' | 'putCached'>;
}

const cacheKey = (id: string) => `facts:${id}`;

function isCachedFacts(v: unknown, modifiedAt: number): v is { facts: ProjectFacts } {
  if (typeof v !== 'object' || v === null) return false;
  const c = v as { version?: unknown; modifiedAt?: unknown; facts?: unknown };
  return c.version === CACHE_VERSION && c.modifiedAt === modifiedAt && typeof c.facts === 'object';
}

async function factsFor(meta: ProjectMetadata, sources: InsightsSources): Promise<ProjectFacts> {
  const cached = await sources.events.getCached(cacheKey(meta.id));
  if (isCachedFacts(cached, meta.modifiedAt)) return cached.facts;
  let record: LibraryProject | undefined;
  let facts: ProjectFacts;
  try {
    record = await sources.library.get(meta.id);
    if (!record) throw new Error('the project is gone');
    facts = factsOf(record, decodeProject(record.tarData, record.name));
  } catch (e) {
    log('warn', `[Insights] Could not read project ${meta.name}: ${errorMessage(e)}`);
    facts = factsOf(record ?? meta, null);
  }
  await sources.events.putCached(cacheKey(meta.id), {
    version: CACHE_VERSION,
    modifiedAt: meta.modifiedAt,
    facts,
  });
  return facts;
}

export async function loadInsights(sources: InsightsSources): Promise<InsightsData> {
  await sources.events
    .pruneEventsOlderThan(DEFAULT_RETENTION_YEARS)
    .catch((e: unknown) => log('warn', `[Insights] prune failed: ${errorMessage(e)}`));
  const list = (await sources.library.list()) as ProjectMetadata[];
  const facts: ProjectFacts[] = [];
  for (const meta of list) facts.push(await factsFor(meta, sources));
  const events = await sources.events.getEvents();
  return { facts, events };
}
