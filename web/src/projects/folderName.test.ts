// @vitest-environment node
import { checkProjectFolderName, parseProjectFolderName, projectFolderName } from './folderName';

const uuid = '0f8fad5b-d9cb-469f-a165-70867728950e';
const id = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

describe('project folder names', () => {
  it('accepts one "<id>__<uuid>" folder and gives back its parts', () => {
    expect(parseProjectFolderName(`${id}__${uuid}`)).toEqual({ id, uuid });
    expect(projectFolderName('legacy_1', uuid)).toBe(`legacy_1__${uuid}`);
  });

  it.each([
    '../x',
    `../${id}__${uuid}`,
    `${id}__${uuid}/..`,
    `a/b__${uuid}`,
    `.__${uuid}`,
    `..__${uuid}`,
    `${id}__${uuid}.pending`,
    `${id}__not-a-uuid`,
    `${id}\\__${uuid}`,
    `__${uuid}`,
    '',
    null,
    42,
  ])('refuses %j', (name) => {
    expect(parseProjectFolderName(name)).toBeNull();
    expect(() => checkProjectFolderName(name)).toThrow('A stored project folder name was refused');
  });
});
