// "Before You Edit" is shown until the user has acknowledged it once; the answer is kept as
// version 1 in "edit-mode-ack.dat" (local storage outside the native shell).
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { readRecord, writeRecord } from '../../platform/keyValueStorage';

const FILE = 'edit-mode-ack.dat';
const KEY = 'ks_edit_mode_ack';
const VERSION = 1;

export const ACK_NOT_SAVED = "I couldn't save your answer on this device. Try again.";

export async function hasAcknowledgedEditMode(): Promise<boolean> {
  try {
    return (await readRecord<number>(FILE, KEY)) === VERSION;
  } catch (e) {
    log('warn', `Edit mode acknowledgement not read: ${errorMessage(e)}`);
    return false;
  }
}

/** Stores the acknowledgement; false (and the line in the log) when it could not be kept. */
export async function acknowledgeEditMode(): Promise<boolean> {
  try {
    await writeRecord(FILE, KEY, VERSION);
    return true;
  } catch (e) {
    log('error', `Edit mode acknowledgement not saved: ${errorMessage(e)}`);
    return false;
  }
}
