// The name of a project's folder in the Project Library: "<id>__<uuid>". Stored names come from
// database rows, records brought back from the Recycle Bin and folders found on disk, and are
// joined into paths that are removed recursively, so only one plain folder name is accepted.

const FOLDER_NAME =
  /^([A-Za-z0-9][A-Za-z0-9_-]{0,127})__([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})$/;

export interface ProjectFolderName {
  id: string;
  uuid: string;
}

/** The record id and UUID of a folder name, or null for anything else. */
export function parseProjectFolderName(name: unknown): ProjectFolderName | null {
  if (typeof name !== 'string') return null;
  const m = FOLDER_NAME.exec(name);
  return m ? { id: m[1], uuid: m[2] } : null;
}

export class UnsafeFolderNameError extends Error {
  constructor(readonly folderName: unknown) {
    super(
      `A stored project folder name was refused: ${JSON.stringify(folderName) ?? String(folderName)}`,
    );
    this.name = 'UnsafeFolderNameError';
  }
}

/** The folder name itself when it is one, else an error; call it on every name read back. */
export function checkProjectFolderName(name: unknown): string {
  if (parseProjectFolderName(name) === null) throw new UnsafeFolderNameError(name);
  return name as string;
}

export function projectFolderName(id: string, uuid: string): string {
  return checkProjectFolderName(`${id}__${uuid}`);
}
