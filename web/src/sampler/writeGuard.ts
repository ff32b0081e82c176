// The last check before every sample write, and the policy's hooks into the file operations.
// A write that does not say its slot could land on factory memory of a model that must never be
// written, so on such a model it is refused; elsewhere it is logged for the developer.
import type { SampleWriteHooks, SampleWriteOptions } from './fileSystem';
import { debug, sessionLog } from './log';
import type { SoundMetadata } from './metadata';
import { capabilitiesOf, modelFromName, type ModelId } from './models';
import type { SettingsChangeRecord } from './settingsSummaries';
import { settingsNotices } from './transferNotices';
import {
  addDefaultTempo,
  adjustmentLabel,
  adjustmentLogText,
  applyWritePolicy,
  metadataInvariantsHold,
} from './writePolicy';

export const NO_SLOT_MESSAGE =
  "Nothing was sent: the app didn't say which slot this sample was for. Please report this.";

export interface GuardResult {
  metadata: SoundMetadata;
  /** Issues the guard's changes (settings notice, log lines) once the write is done. */
  report?: () => void;
}

export interface GuardEnvironment {
  product: string | null | undefined;
  addToNotice?: (record: SettingsChangeRecord) => void;
  /** Who asked for the write; read from the stack when absent. */
  caller?: string;
}

const INTERNAL_FRAMES =
  /writeGuard|fileSystem|soundTransfers|connection\.|node_modules|<anonymous>/;

/** "uploadSamples (src/pages/x.ts:12:3)": the first frame outside the write path, or "unknown". */
export function callerFromStack(stack: string | undefined): string {
  for (const line of (stack ?? '').split('\n').slice(1)) {
    const m = /^\s*at\s+(?:(.+?)\s+\((.+)\)|(.+))$/.exec(line);
    if (!m) continue;
    const where = m[2] ?? m[3] ?? '';
    if (INTERNAL_FRAMES.test(where)) continue;
    return m[1] ? `${m[1]} (${where})` : where;
  }
  return 'unknown';
}

/** Refuses, or fits, a sample write; throws the message the user sees. */
export function guardSampleWriteLastLine(
  options: SampleWriteOptions | undefined,
  metadata: SoundMetadata,
  targetFileId: number,
  env: GuardEnvironment,
): GuardResult {
  const product = env.product ?? null;
  const model = modelFromName(product);
  const romModel = model !== null && capabilitiesOf(model).romLockedFactory;
  if (!options || (targetFileId > 0 && typeof options.slot !== 'number')) {
    const caller = env.caller ?? callerFromStack(new Error().stack);
    sessionLog(
      'error',
      `[Device] Sample write to file ${targetFileId} on ${product ?? 'unknown device'} didn't say which slot it writes (caller: ${caller})${romModel ? '; refused' : ''}`,
    );
    if (romModel) throw new Error(NO_SLOT_MESSAGE);
  }
  const slot = typeof options?.slot === 'number' ? options.slot : undefined;
  const policy = applyWritePolicy(product, slot, metadata, options?.intent ?? 'cross-device');
  if (policy.blockedReason !== undefined) {
    sessionLog(
      'warn',
      `[Device] Refused sample write to ${slot ?? 'new file'}: ${policy.blockedReason}`,
    );
    throw new Error(policy.blockedReason);
  }
  const changes = [...(options?.fittedBefore ?? []), ...policy.adjustments.map(adjustmentLabel)];
  if (changes.length === 0) return { metadata: policy.metadata };
  const name =
    typeof policy.metadata.name === 'string' && policy.metadata.name !== ''
      ? policy.metadata.name
      : `slot ${slot ?? 'new'}`;
  return {
    metadata: policy.metadata,
    report: () => {
      env.addToNotice?.({ name, slot, product, changes });
      for (const a of policy.adjustments)
        sessionLog(
          'warn',
          `[Device] ${adjustmentLogText(a)} for ${product ?? 'unknown device'} (${slot ?? 'new file'}): the device would reject it after the PCM transfer`,
        );
    },
  };
}

export interface PolicyHookOptions {
  addToNotice?: (record: SettingsChangeRecord) => void;
}

/**
 * The write policy plugged into a connection's file operations: the guard before a metadata
 * write and the default tempo and invariant checks of every metadata write.
 */
export function samplePolicyHooks(options: PolicyHookOptions = {}): SampleWriteHooks {
  const addToNotice = options.addToNotice ?? ((r: SettingsChangeRecord) => settingsNotices.add(r));
  return {
    async guardMetadataWrite(node, metadata, writeOptions, model) {
      return guardSampleWriteLastLine(writeOptions, metadata, node, {
        product: model,
        addToNotice,
      });
    },
    addDefaultTempo(metadata, node, model: ModelId | null) {
      if (addDefaultTempo(metadata, model ? capabilitiesOf(model) : null))
        debug(`[sendMetadata] No sound.bpm for file ${node}: sending 120`);
    },
    checkInvariants(metadata) {
      metadataInvariantsHold(metadata);
    },
  };
}
