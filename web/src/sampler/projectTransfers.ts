// Projects between a sampler and the project library. The flows live in their own modules:
// projectSlots (slots, folders, the sounds index), projectPull (pull one slot, into the library,
// every slot), projectBackupBeforePush, projectCompatibility, projectRetry (missing sounds),
// projectPush and projectPushSpace, sameArchive, and projectTransferWords (errors and sentences).
// This module gathers them for the many pages that use several at once.
export {
  backupFailureText,
  missingSoundsNotice,
  notSentSummary,
  ProjectChangedOnDeviceError,
  ProjectChangedSinceRetryError,
  PushCancelledError,
  type PushConflict,
  PushSpaceChangedError,
  PushStoppedError,
  SentCheckFailedError,
  soundsAlreadyWritten,
  UnknownSourceForRetryError,
  WrongDeviceForRetryError,
} from './projectTransferWords';
export {
  type IndexedSound,
  indexSounds,
  normalizeProjectSlot,
  PROJECT_SLOT_CHOICES,
  type ProjectDevice,
  projectDisplayName,
  readSoundsIndex,
  type SoundsIndex,
} from './projectSlots';
export {
  fetchSamplesForConversion,
  hasContent,
  type ProjectLibraryTarget,
  pullAllProjects,
  type PullAllResult,
  type PulledProject,
  type PullOptions,
  pullProject,
  pullProjectIntoLibrary,
  type PullSampleCache,
  wavOfDeviceSound,
} from './projectPull';
export { BackupIncompleteError, backupSlotBeforePush } from './projectBackupBeforePush';
export {
  type Compatibility,
  projectCompatibility,
  type SampleSettingsChange,
  sampleSettingsChanges,
} from './projectCompatibility';
export { type RetryLibrary, retryMissingSounds } from './projectRetry';
export { sameArchive } from './sameArchive';
export {
  BETWEEN_SOUNDS_MS,
  cancellableWait,
  EVERY_20_SOUNDS_MS,
  type PushOptions,
  type PushProject,
  pushProject,
  type PushResult,
  romLimitOf,
} from './projectPush';
export { planSoundWrites, type PushSpacePlan } from './projectPushSpace';
