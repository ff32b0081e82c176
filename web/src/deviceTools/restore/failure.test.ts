// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MetadataRefusedError } from '../../sampler/errors';
import { classifyRestoreFailure } from './failure';
import { RestoreReviewRequiredError } from './review';

describe('classifyRestoreFailure', () => {
  const cases: [string, unknown, object][] = [
    ['a review to redo', new RestoreReviewRequiredError('x'), { error_kind: 'review_required' }],
    [
      'a known refused setting',
      new MetadataRefusedError('bad', 'invalid value (sound.pitch)'),
      { error_kind: 'metadata_refused', setting: 'sound.pitch' },
    ],
    [
      'an unknown refused setting',
      new MetadataRefusedError('bad', 'invalid value (my.secret)'),
      { error_kind: 'metadata_refused', setting: 'other' },
    ],
    ['a device status', new Error('Device returned status 3'), { error_kind: 'device_error' }],
    ['anything else', new Error('boom'), { error_kind: 'other' }],
  ];
  it.each(cases)('%s', (_n, error, expected) => {
    expect(classifyRestoreFailure(error)).toEqual({ reason: 'error', ...expected });
  });
});
