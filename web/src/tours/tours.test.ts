// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTourController, type TourEnv } from './controller';
import { tourForRoute, WELCOME_TOUR } from './definitions';
import { filterSteps, moveNeedsSetUp, stepText } from './steps';
import type { TourDefinition, TourStep } from './types';

const s = (target: string, extra: Partial<TourStep> = {}): TourStep => ({
  target,
  title: target,
  body: `${target} body`,
  side: 'bottom',
  align: 'center',
  ...extra,
});

const tour = (steps: TourStep[], extra: Partial<TourDefinition> = {}): TourDefinition => ({
  id: 'tool',
  route: '/tool',
  label: 'Tool Tour',
  description: '',
  steps,
  isReady: () => true,
  ...extra,
});

describe('the step filter', () => {
  it.each([
    [
      'drops steps of another layout and absent controls',
      [s('a'), s('b', { when: () => false }), s('gone'), s('c')],
      ['a', 'c'],
      [
        '[tour:tool] step not available in this layout: b',
        '[tour:tool] target not found, skipping step: gone',
      ],
    ],
    [
      'a set-up step cannot be first, and leading ones all go',
      [
        s('x', { beforeAction: 'do' }),
        s('y', { deferTarget: true }),
        s('a'),
        s('later', { beforeAction: 'do' }),
      ],
      ['a', 'later'],
      [
        '[tour:tool] choreographed step cannot be first: x',
        '[tour:tool] choreographed step cannot be first: y',
      ],
    ],
    [
      'a set-up step is kept even before its control exists',
      [s('a'), s('absent', { deferTarget: true })],
      ['a', 'absent'],
      [],
    ],
    [
      'nothing left',
      [s('gone'), s('x', { beforeAction: 'do' })],
      [],
      [
        '[tour:tool] target not found, skipping step: gone',
        '[tour:tool] choreographed step cannot be first: x',
        '[tour:tool] no visible targets, not starting',
      ],
    ],
    [
      'a step on another route goes when the tour cannot navigate',
      [s('a'), s('b', { route: '/other' })],
      ['a'],
      [],
    ],
  ])('%s', (_, steps, kept, warnings) => {
    const present = new Set(['a', 'b', 'c', 'x', 'y', 'later']);
    const r = filterSteps(tour(steps), {
      hasTarget: (t) => present.has(t),
      canNavigate: false,
      route: '/tool',
    });
    expect(r.steps.map((x) => x.target)).toEqual(kept);
    expect(r.warnings).toEqual(warnings);
  });

  it('keeps the welcome lap, whose steps move between tools', () => {
    const r = filterSteps(WELCOME_TOUR, {
      hasTarget: (t) => t === 'welcome.connection',
      canNavigate: true,
      route: '/device-info',
    });
    expect(r.steps.map((x) => x.target)).toEqual([
      'welcome.connection',
      'file-manager.slots',
      'file-manager.upload',
      'sample-editor.mode',
      'sample-editor.add-samples',
      'welcome.guide',
    ]);
  });
});

describe('choreography', () => {
  it.each([
    [s('a'), s('b'), false],
    [s('a', { afterAction: 'undo' }), s('b'), true],
    [s('a'), s('b', { beforeAction: 'do' }), true],
    [s('a'), s('b', { deferTarget: true }), true],
    [s('a'), s('b', { route: '/other' }), true],
    [s('a', { route: '/x' }), s('b', { route: '/x' }), false],
    [s('a'), s('b', { demo: true }), true],
  ])('%j → %j takes set-up: %s', (from, to, expected) =>
    expect(moveNeedsSetUp(from, to)).toBe(expected),
  );

  it.each([
    [{ connected: true, touch: true }, 'connected', 'top'],
    [{ connected: false, touch: true }, 'touch', 'top'],
    [{ connected: false, touch: false }, 'desk', 'bottom'],
  ])('text for %j', (env, body, side) => {
    const step = s('a', {
      body: 'desk',
      touchBody: 'touch',
      connectedBody: 'connected',
      touchSide: 'top',
    });
    expect(stepText(step, env)).toEqual({ body, side: env.touch ? side : 'bottom' });
  });
});

function fakeEnv(present: string[] = ['a', 'b', 'c']) {
  const flags = new Set<string>();
  const targets = new Set(present);
  let path = '/tool';
  const events: string[] = [];
  const env: TourEnv = {
    path: () => path,
    navigate: (p) => {
      path = p;
      events.push(`navigate ${p}`);
    },
    hasTarget: (t) => targets.has(t),
    targetVisible: (t) => targets.has(t),
    appModalHeld: vi.fn(() => false),
    autoOffersHeld: () => false,
    phone: () => false,
    touch: () => false,
    realConnected: () => false,
    setDemo: (on) => events.push(`demo ${on}`),
    fireAction: (a) => events.push(`action ${a}`),
    progress: () => events.push('progress'),
    isFlagSet: async (k) => flags.has(k),
    setFlag: async (k) => void flags.add(k),
    track: (name) => events.push(name),
    warn: (m) => events.push(`warn ${m}`),
  };
  return { env, flags, targets, events, setPath: (p: string) => (path = p) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a tour', () => {
  const definition = tour([
    s('a'),
    s('b', { beforeAction: 'show-b', afterAction: 'hide-b', deferTarget: true }),
    s('c'),
  ]);

  it('runs its steps with their actions, then completes and is seen', async () => {
    const t = fakeEnv(['a', 'c']);
    const c = createTourController(t.env, [definition]);
    c.startTour('tool', false);
    expect(c.shown.get()?.step.target).toBe('a');
    c.next();
    expect(c.shown.get()).toBeNull();
    expect(t.events).toContain('action show-b');
    t.targets.add('b');
    await vi.advanceTimersByTimeAsync(50);
    expect(c.shown.get()?.step.target).toBe('b');
    c.next();
    expect(t.events).toContain('action hide-b');
    expect(c.shown.get()?.step.target).toBe('c');
    c.next();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.flags.has('tour_seen:tool')).toBe(true);
    expect(t.events.filter((e) => e.startsWith('tour_'))).toEqual([
      'tour_started',
      'tour_step_viewed',
      'tour_step_viewed',
      'tour_step_viewed',
      'tour_completed',
    ]);
    expect(t.events.at(-1)).toBe('progress');
  });

  it('skips a set-up step whose control never shows, after 1.5 s on the same route', async () => {
    const t = fakeEnv(['a', 'c']);
    const c = createTourController(t.env, [definition]);
    c.startTour('tool', false);
    c.next();
    await vi.advanceTimersByTimeAsync(1_450);
    expect(c.shown.get()).toBeNull();
    await vi.advanceTimersByTimeAsync(50);
    expect(t.events).toContain('warn [tour:tool] choreographed target never showed, skipping: b');
    expect(c.shown.get()?.step.target).toBe('c');
    expect(t.events.filter((e) => e === 'action hide-b')).toHaveLength(1);
  });

  it('waits while a prompt is open, then gives up 5 s after the page stays unready', async () => {
    const t = fakeEnv([]);
    let held = true;
    t.env.appModalHeld = () => held;
    const c = createTourController(t.env, [definition]);
    c.startTour('tool', true);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(c.isRunning()).toBe(false);
    held = false;
    await vi.advanceTimersByTimeAsync(4_800);
    t.targets.add('a');
    await vi.advanceTimersByTimeAsync(200);
    expect(c.isRunning()).toBe(true);

    const u = fakeEnv([]);
    const d = createTourController(u.env, [definition]);
    d.startTour('tool', true);
    await vi.advanceTimersByTimeAsync(5_200);
    u.targets.add('a');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(d.isRunning()).toBe(false);
  });

  it('brings the demo device for a tool that shows nothing without an EP, from its start', async () => {
    const onDemo = tour([s('a', { demo: true }), s('c', { demo: true })]);
    const t = fakeEnv([]);
    const c = createTourController(t.env, [onDemo]);
    c.startTour('tool', true);
    expect(t.events).toEqual(['demo true']);
    // The page draws its controls once the demo device is there.
    t.targets.add('a');
    t.targets.add('c');
    await vi.advanceTimersByTimeAsync(200);
    expect(c.shown.get()?.step.target).toBe('a');
    c.next();
    c.next();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.events.filter((e) => e.startsWith('demo'))).toEqual(['demo true', 'demo false']);

    // A page that never becomes ready gives the demo device back when the tour gives up.
    const u = fakeEnv([]);
    createTourController(u.env, [onDemo]).startTour('tool', true);
    await vi.advanceTimersByTimeAsync(5_400);
    expect(u.events.filter((e) => e.startsWith('demo'))).toEqual(['demo true', 'demo false']);
  });

  it.each([
    ['skip', ['tour_seen:tool']],
    ['interrupt', []],
  ] as const)('ending by %s leaves %j', async (kind, flags) => {
    const t = fakeEnv();
    const c = createTourController(t.env, [definition]);
    c.startTour('tool', false);
    await c.end(kind);
    expect([...t.flags]).toEqual(flags);
    expect(t.events.includes('progress')).toBe(kind !== 'interrupt');
  });
});

describe('automatic offers', () => {
  const definition = tour([s('a')]);

  it('a tour dismissed once is offered again on a later visit, dismissed twice never', async () => {
    const t = fakeEnv();
    const c = createTourController(t.env, [definition]);
    const visit = async () => {
      await c.onPathChange('/tool');
      await vi.advanceTimersByTimeAsync(0);
      return c.isRunning();
    };
    expect(await visit()).toBe(true);
    await c.end('dismiss');
    expect(t.flags.has('tour_dismissed_once:tool')).toBe(true);
    expect(await visit()).toBe(true);
    await c.end('dismiss');
    expect(t.flags.has('tour_seen:tool')).toBe(true);
    expect(await visit()).toBe(false);
    c.forgetSession();
    expect(await visit()).toBe(false);
  });

  it('is offered once per page session, and never on a phone', async () => {
    const t = fakeEnv();
    const c = createTourController(t.env, [definition]);
    await c.onPathChange('/tool');
    await c.end('skip');
    t.flags.clear();
    await c.onPathChange('/tool');
    expect(c.isRunning()).toBe(false);

    const p = fakeEnv();
    p.env.phone = () => true;
    const d = createTourController(p.env, [definition]);
    await d.onPathChange('/tool');
    expect(d.isRunning()).toBe(false);
    d.startTour('tool', true);
    expect(d.isRunning()).toBe(true);
  });

  it('the welcome lap covers the tools it showed', async () => {
    const t = fakeEnv(['welcome.connection', 'file-manager.slots', 'fm']);
    const fm = tour([s('fm')], { id: 'file-manager', route: '/file-manager' });
    const welcome = {
      ...WELCOME_TOUR,
      steps: WELCOME_TOUR.steps.slice(0, 2),
    };
    const c = createTourController(t.env, [welcome, fm]);
    await c.offerWelcome(() => true);
    expect(t.events).toContain('navigate /device-info');
    expect(c.shown.get()?.step.target).toBe('welcome.connection');
    c.next();
    await vi.advanceTimersByTimeAsync(50);
    expect(c.shown.get()).toMatchObject({ step: { target: 'file-manager.slots' }, newRoute: true });
    expect(t.events).toContain('demo true');
    c.next();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.flags.has('tour_seen:welcome')).toBe(true);
    expect(t.flags.has('tour_covered:file-manager')).toBe(true);
    expect(t.events).toContain('demo false');
    await c.onPathChange('/file-manager');
    expect(c.isRunning()).toBe(false);
  });

  it('is torn down when the user ends the demo device it switched on, not when it switches it off', async () => {
    const t = fakeEnv(['welcome.connection', 'file-manager.slots', 'file-manager.upload']);
    const welcome = { ...WELCOME_TOUR, steps: WELCOME_TOUR.steps.slice(0, 2) };
    const c = createTourController(t.env, [welcome]);
    await c.offerWelcome(() => true);
    // Before the demo step the tour owns nothing: the user's demo is none of its business.
    c.demoEnded();
    expect(c.isRunning()).toBe(true);
    c.next();
    await vi.advanceTimersByTimeAsync(50);
    expect(t.events).toContain('demo true');
    c.demoEnded();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.isRunning()).toBe(false);
    expect(t.events).toContain('tour_skipped');
    // Dismissing the welcome counts as seen; the device is not switched off a second time.
    expect(t.flags.has('tour_seen:welcome')).toBe(true);
    expect(t.events.filter((e) => e === 'demo false')).toEqual([]);

    const u = fakeEnv(['welcome.connection', 'file-manager.slots', 'welcome.guide']);
    const lap = {
      ...WELCOME_TOUR,
      steps: [...WELCOME_TOUR.steps.slice(0, 2), WELCOME_TOUR.steps[5]],
    };
    u.setPath('/sample-editor');
    const d = createTourController(u.env, [lap]);
    await d.offerWelcome(() => true);
    d.next();
    await vi.advanceTimersByTimeAsync(50);
    d.next();
    expect(u.events.filter((e) => e.startsWith('demo'))).toEqual(['demo true', 'demo false']);
    // The tour's own switch-off arriving late is not the user's.
    d.demoEnded();
    expect(d.isRunning()).toBe(true);
  });

  it('finds the tour of a route', () => {
    expect(tourForRoute('/file-manager')?.label).toBe('File Manager Tour');
    expect(tourForRoute('/settings')).toBeUndefined();
  });
});
