// Which steps of a tour can run now, which moves between steps need set-up, and the text a step
// shows. Plain functions over the tour and what the page reports.
import type { TourDefinition, TourStep } from './types';

export interface FilterEnv {
  hasTarget(target: string): boolean;
  /** Whether the tour may move to other routes (the welcome tour may). */
  canNavigate: boolean;
  /** The route the tour starts on. */
  route: string | null;
}

export const needsSetUp = (s: TourStep, route: string | null) =>
  !!s.deferTarget || !!s.beforeAction || (!!s.route && s.route !== route);

/** The steps that can run, with a warning for each step left out. */
export function filterSteps(
  tour: TourDefinition,
  env: FilterEnv,
): { steps: TourStep[]; warnings: string[] } {
  const warnings: string[] = [];
  const tag = `[tour:${tour.id}]`;
  const out: TourStep[] = [];
  for (const step of tour.steps) {
    if (step.when && !step.when()) {
      warnings.push(`${tag} step not available in this layout: ${step.target}`);
      continue;
    }
    if (step.route && step.route !== env.route && !env.canNavigate) continue;
    if (needsSetUp(step, env.route)) {
      if (out.length === 0) {
        warnings.push(`${tag} choreographed step cannot be first: ${step.target}`);
        continue;
      }
      out.push(step);
      continue;
    }
    if (!env.hasTarget(step.target)) {
      warnings.push(`${tag} target not found, skipping step: ${step.target}`);
      continue;
    }
    out.push(step);
  }
  if (out.length === 0) warnings.push(`${tag} no visible targets, not starting`);
  return { steps: out, warnings };
}

/** Whether moving from `from` to `to` takes set-up (actions, a route, a control that appears). */
export function moveNeedsSetUp(from: TourStep, to: TourStep): boolean {
  return (
    !!from.afterAction ||
    !!to.beforeAction ||
    !!to.deferTarget ||
    (to.route ?? null) !== (from.route ?? null) ||
    !!to.demo !== !!from.demo
  );
}

export interface TextEnv {
  connected: boolean;
  touch: boolean;
}

export function stepText(step: TourStep, env: TextEnv): { body: string; side: TourStep['side'] } {
  const body =
    env.connected && step.connectedBody
      ? step.connectedBody
      : env.touch && step.touchBody
        ? step.touchBody
        : step.body;
  return { body, side: env.touch && step.touchSide ? step.touchSide : step.side };
}
