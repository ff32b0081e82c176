// The editor's keys: ignored while typing, and inside a modal unless it allows them by name.
import type { EditorMode } from '../../sampleEditor/document';
import { LIMITS } from '../../sampleEditor/document';

export type EditorKey = 'undo' | 'redo' | 'open' | 'save' | 'send';

export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag !== 'input') return false;
  const type = (el as HTMLInputElement).type;
  return !['checkbox', 'radio', 'button', 'submit', 'range', 'file', 'color'].includes(type);
}

/** Whether an open modal blocks the shortcut: it may allow it in `data-allow-shortcuts`. */
function blockedByModal(name: string, doc: Document): boolean {
  const modals = [...doc.querySelectorAll('[role="dialog"][aria-modal="true"]')];
  return modals.some((m) => {
    const allowed = (m.getAttribute('data-allow-shortcuts') ?? '').split(/\s+/);
    return !allowed.includes(name);
  });
}

export function editorKey(e: KeyboardEvent, doc: Document = document): EditorKey | undefined {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return undefined;
  const key = e.key.toLowerCase();
  const action: EditorKey | undefined =
    key === 'z'
      ? e.shiftKey
        ? 'redo'
        : 'undo'
      : key === 'y'
        ? 'redo'
        : key === 'o' && !e.shiftKey
          ? 'open'
          : key === 's' && !e.shiftKey
            ? 'save'
            : key === 'e' && !e.shiftKey
              ? 'send'
              : undefined;
  if (!action || inTextField(e.target)) return undefined;
  if (blockedByModal(action === 'redo' ? 'undo' : action, doc)) return undefined;
  return action;
}

export interface ShortcutNotice {
  title: string;
  message: string;
}

/** Why the open key cannot show the file picker now, or nothing when it can. */
export function openPickerRefusal(mode: EditorMode, canAdd: boolean): ShortcutNotice | undefined {
  if (mode !== 'multisample' && mode !== 'kit')
    return {
      title: 'Not Available',
      message: 'File picker is only available in Multisample and Kit modes',
    };
  if (canAdd) return undefined;
  const max = mode === 'kit' ? LIMITS.kitPads : LIMITS.multisampleFiles;
  return { title: 'Sample Limit Reached', message: `Maximum ${max} samples allowed` };
}

/** P and L work anywhere but in a field that takes typing (a read-only one does not). */
export function playKeyBlocked(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea') return !(el as HTMLTextAreaElement).readOnly;
  if (tag !== 'input') return false;
  const input = el as HTMLInputElement;
  return !input.readOnly && ['text', 'number', 'search', ''].includes(input.type);
}

/** Keys typed into a field, or meant for an open dialog, are not the page's. */
export function pageKeyBlocked(e: KeyboardEvent, doc: Document = document): boolean {
  return inTextField(e.target) || doc.querySelector('[role="dialog"][aria-modal="true"]') !== null;
}
