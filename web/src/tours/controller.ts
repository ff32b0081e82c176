// Guided tours: automatic offers, starting (waiting for prompts and for the page to be ready),
// moving between steps with their set-up, and the four endings with the flags they leave.
import { valueStore } from '../platform/valueStore';
import { ALL_TOURS } from './definitions';
import { filterSteps, moveNeedsSetUp, stepText } from './steps';
import type { TourDefinition, TourStep } from './types';

export const START_POLL_MS = 200;
export const START_PATIENCE_MS = 5_000;
export const STEP_POLL_MS = 50;
export const AFTER_NAVIGATION_MS = 5_000;
export const SAME_ROUTE_MS = 1_500;

export type TourEnding = 'complete' | 'skip' | 'dismiss' | 'interrupt';

export interface TourEnv {
  path(): string;
  navigate(path: string): void;
  hasTarget(target: string): boolean;
  targetVisible(target: string): boolean;
  /** Any app-level prompt is open. */
  appModalHeld(): boolean;
  /** The frame holds automatic offers (the user is doing what the welcome asked). */
  autoOffersHeld(): boolean;
  phone(): boolean;
  touch(): boolean;
  realConnected(): boolean;
  setDemo(on: boolean): void;
  fireAction(name: string): void;
  progress(): void;
  isFlagSet(key: string): Promise<boolean>;
  setFlag(key: string): Promise<void>;
  track(name: string, properties?: Record<string, unknown>): void;
  warn(message: string): void;
}

export interface ShownStep {
  tourId: string;
  step: TourStep;
  index: number;
  total: number;
  body: string;
  side: TourStep['side'];
  /** Arrived on a new route: only Next and close. */
  newRoute: boolean;
  doneText: string;
}

interface Running {
  tour: TourDefinition;
  steps: TourStep[];
  index: number;
  replay: boolean;
  shownRoutes: Set<string>;
  ownsDemo: boolean;
  settled: boolean;
  moving: number;
}

export function createTourController(env: TourEnv, tours: TourDefinition[] = ALL_TOURS) {
  const shown = valueStore<ShownStep | null>(null);
  const offered = new Set<string>();
  const covered = new Set<string>();
  let welcomeEndedAt: string | null = null;
  let running: Running | null = null;
  const pending = new Set<ReturnType<typeof setTimeout>>();
  /** What each automatic offer decided, in order (for automation to wait on). */
  const decisions: { tourId: string; outcome: 'offered' | 'seen' | 'covered' | 'not-now' }[] = [];

  const byId = (id: string) => tours.find((t) => t.id === id);
  const routeOf = (t: TourDefinition) => t.route ?? t.steps[0]?.route ?? null;
  const later = (ms: number, f: () => void) => {
    const h = setTimeout(() => {
      pending.delete(h);
      f();
    }, ms);
    pending.add(h);
  };

  async function setFlag(key: string): Promise<boolean> {
    try {
      await env.setFlag(key);
      return true;
    } catch (e) {
      env.warn(`Failed to write tour flag: ${String(e)}`);
      return false;
    }
  }

  function publish(r: Running, newRoute: boolean) {
    const step = r.steps[r.index];
    const text = stepText(step, { connected: env.realConnected(), touch: env.touch() });
    if (step.route) r.shownRoutes.add(step.route);
    else if (r.tour.route) r.shownRoutes.add(r.tour.route);
    shown.set({
      tourId: r.tour.id,
      step,
      index: r.index,
      total: r.steps.length,
      ...text,
      newRoute,
      doneText: r.tour.doneText ?? 'Done',
    });
    env.track('tour_step_viewed', {
      tourId: r.tour.id,
      stepIndex: r.index,
      totalSteps: r.steps.length,
    });
  }

  /** The demo device as the step wants it (the welcome tour) or the tour wants it (others). */
  function demoFor(r: Running, step: TourStep) {
    const wants = r.tour.demoDevice === 'steps' ? !!step.demo : r.tour.steps.some((s) => s.demo);
    if (wants && !r.ownsDemo && !env.realConnected()) {
      env.setDemo(true);
      r.ownsDemo = true;
    } else if (!wants && r.ownsDemo && r.tour.demoDevice === 'steps') {
      // Released before it goes, so its ending is not taken for the user's.
      r.ownsDemo = false;
      env.setDemo(false);
    }
  }

  async function end(kind: TourEnding) {
    const r = running;
    if (!r || r.settled) return;
    r.settled = true;
    running = null;
    shown.set(null);
    const id = r.tour.id;
    const step = r.steps[r.index];
    if (step?.afterAction) env.fireAction(step.afterAction);
    if (r.ownsDemo && !env.realConnected()) env.setDemo(false);
    const total = r.steps.length;
    let written = true;
    if (kind === 'complete') {
      written = await setFlag(`tour_seen:${id}`);
      env.track('tour_completed', { tourId: id, totalSteps: total });
    } else if (kind === 'skip') {
      written = await setFlag(`tour_seen:${id}`);
      env.track('tour_skipped', { tourId: id, stepIndex: r.index, totalSteps: total });
    } else if (kind === 'dismiss') {
      env.track('tour_skipped', { tourId: id, stepIndex: r.index, totalSteps: total });
      const before = await env.isFlagSet(`tour_dismissed_once:${id}`).catch(() => false);
      if (r.tour.dismissCompletes || before) written = await setFlag(`tour_seen:${id}`);
      else {
        // Offered again on a later visit, even one that comes while the flag is being saved.
        offered.delete(id);
        written = await setFlag(`tour_dismissed_once:${id}`);
      }
    } else {
      offered.delete(id);
    }
    // A flag that could not be written keeps the tour from being offered again in this page.
    if (!written) offered.add(id);
    if (r.tour.covers) {
      for (const c of r.tour.covers) {
        const t = byId(c);
        if (!t?.route || !r.shownRoutes.has(t.route)) continue;
        covered.add(c);
        await setFlag(`tour_covered:${c}`);
      }
      if (kind !== 'interrupt') welcomeEndedAt = env.path();
    }
    if (kind !== 'interrupt') env.progress();
  }

  /** `ownsDemo`: the start already switched the demo device on for this tour. */
  function run(tour: TourDefinition, replay: boolean, ownsDemo = false) {
    if (running) void end('interrupt');
    const route = routeOf(tour);
    const { steps, warnings } = filterSteps(tour, {
      hasTarget: env.hasTarget,
      canNavigate: tour.route === null,
      route,
    });
    warnings.forEach((w) => env.warn(w));
    if (steps.length === 0) {
      if (!replay) offered.delete(tour.id);
      if (ownsDemo && !env.realConnected()) env.setDemo(false);
      return;
    }
    const r: Running = {
      tour,
      steps,
      index: 0,
      replay,
      shownRoutes: new Set(),
      ownsDemo,
      settled: false,
      moving: 0,
    };
    running = r;
    demoFor(r, steps[0]);
    publish(r, false);
  }

  /** Moves one step on or back, with the set-up the move takes. */
  function move(dir: 1 | -1, leftAlready = false) {
    const r = running;
    if (!r || r.settled) return;
    const target = r.index + dir;
    if (target < 0) return;
    if (target >= r.steps.length) {
      void end('complete');
      return;
    }
    const from = r.steps[r.index];
    const to = r.steps[target];
    if (!moveNeedsSetUp(from, to)) {
      r.index = target;
      publish(r, false);
      return;
    }
    const token = ++r.moving;
    if (from.afterAction && !leftAlready) env.fireAction(from.afterAction);
    const navigated = !!to.route && to.route !== env.path();
    demoFor(r, to);
    if (navigated) env.navigate(to.route!);
    else if (to.beforeAction) env.fireAction(to.beforeAction);
    shown.set(null);
    const limit = navigated ? AFTER_NAVIGATION_MS : SAME_ROUTE_MS;
    let waited = 0;
    const poll = () => {
      if (running !== r || r.moving !== token) return;
      if (env.targetVisible(to.target) && (to.ready?.() ?? true)) {
        r.index = target;
        publish(r, navigated);
        return;
      }
      if (waited >= limit) {
        env.warn(`[tour:${r.tour.id}] choreographed target never showed, skipping: ${to.target}`);
        if (to.afterAction) env.fireAction(to.afterAction);
        r.index = target;
        move(dir, true);
        return;
      }
      waited += STEP_POLL_MS;
      later(STEP_POLL_MS, poll);
    };
    poll();
  }

  function startTour(id: string, replay: boolean): void {
    const tour = byId(id);
    if (!tour) return;
    const route = routeOf(tour);
    if (route && env.path() !== route) env.navigate(route);
    // A tool tour that wants the demo device has it from the start, so a page that shows
    // nothing without an EP draws the controls the tour points at.
    let demoOn = false;
    if (tour.demoDevice !== 'steps' && tour.steps.some((s) => s.demo) && !env.realConnected()) {
      env.setDemo(true);
      demoOn = true;
    }
    let waited = 0;
    const giveUp = () => {
      if (!replay) offered.delete(id);
      if (demoOn && !env.realConnected()) env.setDemo(false);
    };
    const poll = () => {
      if (!replay) {
        const left = tour.route !== null && env.path() !== tour.route;
        if (left || env.autoOffersHeld() || covered.has(id)) return giveUp();
      }
      if (env.appModalHeld() || (!replay && running)) {
        waited = 0;
        return later(START_POLL_MS, poll);
      }
      if (tour.steps[0] && (tour.route === null || tour.isReady())) {
        const first = tour.steps[0].target;
        if (tour.route === null ? env.path() === route : env.hasTarget(first)) {
          env.track('tour_started', { tourId: id, totalSteps: tour.steps.length });
          run(tour, replay, demoOn);
          return;
        }
      }
      if (waited >= START_PATIENCE_MS) return giveUp();
      waited += START_POLL_MS;
      later(START_POLL_MS, poll);
    };
    poll();
  }

  return {
    shown,
    startTour,
    next: () => move(1),
    back: () => move(-1),
    end: (kind: TourEnding) => end(kind),
    isRunning: () => running !== null,
    decisions: () => [...decisions],
    /** An automatic offer for the tour of the path, once per page session. */
    async onPathChange(path: string): Promise<void> {
      if (env.phone()) return;
      const tour = tours.find((t) => t.route !== null && t.route === path);
      if (!tour) return;
      const decide = (outcome: (typeof decisions)[number]['outcome']) =>
        decisions.push({ tourId: tour.id, outcome });
      if (path === welcomeEndedAt || covered.has(tour.id) || env.autoOffersHeld())
        return void decide('covered');
      if (offered.has(tour.id)) return void decide('not-now');
      offered.add(tour.id);
      const seen = await env.isFlagSet(`tour_seen:${tour.id}`).catch(() => false);
      if (seen) return void decide('seen');
      const wasCovered = await env.isFlagSet(`tour_covered:${tour.id}`).catch(() => false);
      if (wasCovered || env.path() !== path) {
        offered.delete(tour.id);
        return void decide(wasCovered ? 'covered' : 'not-now');
      }
      decide('offered');
      startTour(tour.id, false);
    },
    /** The welcome tour, once the frame says the user may be offered it. */
    async offerWelcome(stillEligible: () => boolean): Promise<void> {
      if (env.phone() || offered.has('welcome')) return;
      if (await env.isFlagSet('tour_seen:welcome').catch(() => false)) return;
      if (!stillEligible()) return;
      offered.add('welcome');
      startTour('welcome', false);
    },
    /** The page became hidden: pending starts stop, the running tour is torn down. */
    pageHidden() {
      pending.forEach((h) => clearTimeout(h));
      pending.clear();
      void end('dismiss');
    },
    /** The user ended the demo device: a tour that switched it on cannot go on without it. */
    demoEnded() {
      const r = running;
      if (!r?.ownsDemo) return;
      r.ownsDemo = false;
      void end('dismiss');
    },
    /** Forgets the session (after the flags were reset). */
    forgetSession() {
      offered.clear();
      covered.clear();
      welcomeEndedAt = null;
    },
    /** The text of the shown step again (the connection or the demo changed). */
    refresh() {
      if (running && shown.get()) publish(running, shown.get()!.newRoute);
    },
  };
}

export type TourController = ReturnType<typeof createTourController>;
