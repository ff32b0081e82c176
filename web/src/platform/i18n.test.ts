// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createTranslator } from './i18n';

describe('translations', () => {
  it.each([
    ['fr', 'Close', {}, 'Fermer'],
    ['fr', 'ExampleView', {}, 'Example View'],
    ['de', 'Close', {}, 'Close'],
    ['de', 'Minimize', {}, 'Minimize'],
    ['fr', 'Update v{{ v }} available', { v: '2.0' }, 'Mise à jour v2.0 disponible'],
    ['en', 'updateAvailable', { v: '<b>' }, 'Update v<b> available'],
    ['en', 'footer[0]', {}, 'FOOTER message from translation files'],
    ['en', 'no.such.key', {}, 'no.such.key'],
  ])('%s %j', async (lng, key, values, text) => {
    const t = await createTranslator(lng);
    expect(t.t(key, values)).toBe(text);
  });
});
