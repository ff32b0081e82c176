// The frame's global keys and the Escape rules for stacked modals.
import { SHORTCUT_PATHS, type ToolContext } from '../shell/tools';

export interface KeyActions {
  ctx: () => ToolContext;
  navigate: (path: string) => void;
  toggleScheme: () => void;
  openShortcuts: () => void;
  isMac: boolean;
  /** Key presses are swallowed while the intro runs. */
  blocked: () => boolean;
}

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable;
}

/** What a key press does, or null. Exported for tests. */
export function keyAction(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'target'>,
  a: Pick<KeyActions, 'ctx' | 'isMac'>,
): { kind: 'navigate'; path: string } | { kind: 'scheme' } | { kind: 'shortcuts' } | null {
  if (inTextField(e.target)) return null;
  const mod = a.isMac ? e.metaKey : e.ctrlKey;
  if (e.ctrlKey && !e.metaKey && !e.altKey && e.key.toLowerCase() === 'j')
    return { kind: 'scheme' };
  if (!mod && !e.altKey && (e.key === '?' || e.key === 'F1')) return { kind: 'shortcuts' };
  if (mod && !e.altKey && !e.shiftKey) {
    const s = SHORTCUT_PATHS[e.key];
    if (s && (!s.when || s.when(a.ctx()))) return { kind: 'navigate', path: s.path };
  }
  return null;
}

// A closed modal or sheet keeps an empty root in the page; an open one has its overlay and content.
const STACK_ROOTS = '.mantine-Modal-root, .mantine-Drawer-root';
const CLOSE_BUTTONS = '.mantine-Modal-close, .mantine-Drawer-close';

/** The open modals and sheets, bottom first (the last one is drawn on top). */
export function openModalStack(doc: Document = document): HTMLElement[] {
  return [...doc.querySelectorAll<HTMLElement>(STACK_ROOTS)].filter(
    (el) => el.childElementCount > 0,
  );
}

function leftToPopover(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el?.closest) return false;
  // A dropdown open inside a modal marks its input; the dropdown closes first.
  return !!el.closest(
    '[role="menu"], [role="listbox"], .mantine-Popover-dropdown, [data-mantine-stop-propagation="true"]',
  );
}

export type EscapeOutcome = 'pass' | 'swallow' | { close: HTMLElement };

/** What an Escape does to the modal stack: nothing special, nothing at all, or close the top. */
export function escapeOutcome(
  e: Pick<KeyboardEvent, 'repeat' | 'target'>,
  stack: HTMLElement[],
): EscapeOutcome {
  // A held Escape would close one modal after another.
  if (e.repeat) return 'swallow';
  if (leftToPopover(e.target)) return 'pass';
  const top = stack[stack.length - 1];
  if (!top) return 'pass';
  if (top.dataset.closeOnEscape === 'false') return 'swallow';
  if (stack.length === 1) return 'pass';
  // Every open modal listens for Escape itself: only the top one may see it.
  const button = top.querySelector<HTMLElement>(CLOSE_BUTTONS);
  return button ? { close: button } : 'swallow';
}

/**
 * Escape stops playback and closes only the top-most modal, and only when that one allows it.
 * Installed before anything is drawn, so it runs ahead of the modals' own Escape listeners.
 */
export function installEscapeRules(stopPlayback: () => void): () => void {
  const onEscape = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    try {
      stopPlayback();
    } catch {
      // Playback that cannot be stopped does not keep a dialog open.
    }
    const outcome = escapeOutcome(e, openModalStack());
    if (outcome === 'pass') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (outcome !== 'swallow') outcome.close.click();
  };
  window.addEventListener('keydown', onEscape, true);
  return () => window.removeEventListener('keydown', onEscape, true);
}

export function installGlobalKeys(a: KeyActions): () => void {
  const onCapture = (e: KeyboardEvent) => {
    if (a.blocked()) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  const onKey = (e: KeyboardEvent) => {
    const action = keyAction(e, a);
    if (!action) return;
    e.preventDefault();
    if (action.kind === 'navigate') a.navigate(action.path);
    else if (action.kind === 'scheme') a.toggleScheme();
    else a.openShortcuts();
  };
  window.addEventListener('keydown', onCapture, true);
  window.addEventListener('keydown', onKey);
  return () => {
    window.removeEventListener('keydown', onCapture, true);
    window.removeEventListener('keydown', onKey);
  };
}
