// Why an edit was refused, and what the user is told.

export type ReadOnlyReason = 'unknown-header' | 'unknown-events' | 'long-notes' | 'notes-past-end';

export type EditRefusalCode =
  | ReadOnlyReason
  | 'no-pattern'
  | 'pattern-full'
  | 'out-of-range'
  | 'not-a-note'
  | 'no-free-pattern'
  | 'unknown-layout'
  | 'slot-taken'
  | 'no-scene'
  | 'not-in-scene';

export type NoteField = 'tick' | 'pad' | 'note' | 'velocity' | 'length';

export interface EditRefusal {
  code: EditRefusalCode;
  /** The value out of range, for "out-of-range". */
  field?: NoteField;
}

export const REFUSAL_MESSAGES: Record<EditRefusalCode, string> = {
  'pattern-full': "This pattern is full, so the hit wasn't added.",
  'out-of-range': 'That hit is outside what the editor can write, so nothing changed.',
  'not-a-note': "That isn't a note, so nothing changed.",
  'no-pattern': "This pattern isn't in the project any more.",
  'no-free-pattern': 'Every pattern number in this group is in use.',
  'unknown-layout': "The editor can't tell which pattern format this project uses.",
  'slot-taken': 'That scene already plays a pattern in this group, so nothing changed.',
  'no-scene': "That scene isn't in the project, so nothing changed.",
  'not-in-scene':
    "This project has no scenes set up, so a new pattern can't go there. Nothing changed.",
  'long-notes': "This pattern has long notes the editor can't save yet.",
  'notes-past-end': "This pattern has notes past its end, which the editor can't save yet.",
  'unknown-header': "You can play this pattern, but the editor can't change its format yet.",
  'unknown-events': "This pattern has events the editor doesn't know yet.",
};

export function refusalMessage(refusal: EditRefusal): string {
  return REFUSAL_MESSAGES[refusal.code];
}
