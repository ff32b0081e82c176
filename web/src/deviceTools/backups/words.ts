// The backup operations' errors and the sentences they show.

export class BackupCancelledError extends Error {
  constructor() {
    super('Backup cancelled');
    this.name = 'BackupCancelledError';
  }
}

export class SampleReadError extends Error {
  constructor(readonly slot: number) {
    super(
      `I couldn't read the settings for sample ${slot}, so I stopped rather than save a backup without them. Check the USB connection and try again.`,
    );
    this.name = 'SampleReadError';
  }
}

export class ProjectReadError extends Error {
  constructor(
    message: string,
    readonly projectId?: string,
  ) {
    super(message);
    this.name = 'ProjectReadError';
  }
}

export class ProjectNotFoundError extends Error {
  constructor(readonly projectId: string) {
    super(
      `Project ${projectId} not found on device (looking for folder "${projectId}" in projects)`,
    );
    this.name = 'ProjectNotFoundError';
  }
}

export const NO_PROJECTS_FOUND = "I saved your sounds, but didn't find any projects on the EP.";
export const BUSY = 'Operation already in progress';
export const NO_DEVICE = 'No device connected';
