// The frame's global keys and the Escape rules for stacked modals.
import { SHORTCUT_PATHS, type ToolContext } from '../shell/tools';

export interface KeyActions {
  ctx: () => ToolContext;
  navigate: (path: string) => void;
  toggleScheme: () => void;
  openShortcuts: () => void;
  stopPlayback: () => void;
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

function insidePopover(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.('[role="menu"], [role="listbox"], .mantine-Popover-dropdown');
}

export function installGlobalKeys(a: KeyActions): () => void {
  const onCapture = (e: KeyboardEvent) => {
    if (a.blocked()) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (e.key !== 'Escape') return;
    a.stopPlayback();
    // A held Escape would close one modal after another.
    if (e.repeat) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (insidePopover(e.target)) return;
    const open = document.querySelectorAll('[data-vtl-managed-modal]');
    const top = open[open.length - 1] as HTMLElement | undefined;
    if (top && top.dataset.closeOnEscape === 'false') {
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
