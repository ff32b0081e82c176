// @vitest-environment node
// The failure words of a save and the wording of the resume question.
import { EditedSaveError } from './savedArchive';
import { resumeMessage, saveFailureWords } from './draftWords';

describe('draft and save words', () => {
  it.each([
    [
      new Error('No space left on device (os error 28)'),
      false,
      "There isn't enough free space on this device. Your edits are safe in the draft.",
    ],
    [
      new Error('QuotaExceededError: quota exceeded'),
      false,
      "There isn't enough free space on this device. Your edits are safe in the draft.",
    ],
    [
      new Error('Permission denied (os error 13)'),
      false,
      "The app isn't allowed to write to the Library. Your edits are safe in the draft.",
    ],
    [
      new Error('database closed'),
      true,
      "The Library couldn't be written to. Try again, or free up space. Your edits couldn't be written to a draft either, so they're only open here. Keep the app open and try again.",
    ],
    [
      new EditedSaveError('pattern-deleted', 'Pattern A01 was removed'),
      false,
      'Pattern A01 was removed. Your edits are safe in the draft.',
    ],
  ])('words %s (draft failing: %s)', (error, failing, words) => {
    expect(saveFailureWords(error, failing)).toBe(words);
  });

  it('says how many edits and when', () => {
    const at = new Date(2026, 11, 3, 9, 5).getTime();
    expect(resumeMessage('Beat', 1, at)).toBe(
      "Beat has 1 edit you haven't saved, from 3 December at 09:05.",
    );
    expect(resumeMessage('Beat', 4, at)).toContain('has 4 edits');
  });
});
