// The Guide's help while a modal dialog covers the page: a small card at the bottom right, since
// the Guide itself sits behind the dialog's backdrop.
import type { HelpText } from '../platform/help';

export interface FloatingHelpState {
  modalOpen: boolean;
  /** Medium breakpoint or wider. */
  wide: boolean;
  uploadPending: boolean;
  help: HelpText | null;
  /** The help that was showing when the dialog opened. */
  helpAtOpen: HelpText | null;
}

const same = (a: HelpText | null, b: HelpText | null) =>
  !!a && !!b && a.title === b.title && a.description === b.description;

/** The help the card shows, or null when there is no card. */
export function floatingHelp(s: FloatingHelpState): HelpText | null {
  if (!s.modalOpen || !s.wide || s.uploadPending || !s.help) return null;
  // Left over from the page behind the dialog, not about anything in it.
  if (same(s.help, s.helpAtOpen)) return null;
  return s.help;
}
