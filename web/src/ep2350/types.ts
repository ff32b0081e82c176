// The shapes the native EP-2350 commands answer with, as the page reads them.

export interface Ep2350Identity {
  writeEligible: boolean;
  filesystem: string | null;
  isFat: boolean;
  capacityInRange: boolean;
  labelRecognised: boolean;
  hasFactoryArtefact: boolean;
  usbMatched: boolean;
  usbSerial: string | null;
  generationId: string | null;
  pairingId: string | null;
  blockers: string[];
}

export interface Ep2350VolumeFile {
  name: string;
  size: number;
}

export interface Ep2350Volume {
  path: string;
  name: string;
  hasConfig: boolean;
  files: Ep2350VolumeFile[];
  usedBytes: number;
  totalBytes: number | null;
  freeBytes: number | null;
  allocationUnit: number | null;
  identity: Ep2350Identity;
}

export interface Ep2350BootVolume {
  path: string;
  name: string;
}

export interface Ep2350Scan {
  volumes: Ep2350Volume[];
  bootVolumes: Ep2350BootVolume[];
}

/** A transaction that never reached its end. */
export interface Ep2350Journal {
  transactionId: string;
  volume: string;
  pairingId: string | null;
  generationId: string | null;
  startedAtSecs: number;
  snapshotted: string[];
  lastStep: string;
}

export interface Ep2350AudioWrite {
  name: string;
  /** Sent as the raw body of the call, beside the rest of the request. */
  data: Uint8Array;
}

export interface Ep2350TransactionRequest {
  volume: string;
  audio?: Ep2350AudioWrite;
  configText?: string;
  interimConfigText?: string;
  preDeletions?: string[];
  deletions?: string[];
}

export interface Ep2350CommitReply {
  transactionId: string;
  snapshotted: string[];
}
