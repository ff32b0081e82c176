// What the interface knows about the program and the machine it runs on.
import { isNativeShell } from './bridge';
import { appVersion, os } from './native';

export const BUILT_IN_VERSION: string = __APP_VERSION__;
export const PRODUCT_NAME = 'Kestrin';

let versionP: Promise<string> | null = null;
let platformP: Promise<string> | null = null;

/** The application version: the native shell's, else the built-in one. */
export function getAppVersion(): Promise<string> {
  versionP ??= isNativeShell()
    ? appVersion().catch(() => BUILT_IN_VERSION)
    : Promise.resolve(BUILT_IN_VERSION);
  return versionP;
}

/** The lower-case platform name ("linux", "macos", "ios" …), or "web" outside the shell. */
export function getPlatform(): Promise<string> {
  platformP ??= isNativeShell()
    ? os
        .platform()
        .then((p) => String(p).toLowerCase())
        .catch(() => 'unknown')
    : Promise.resolve('web');
  return platformP;
}

export function isMacLike(): boolean {
  try {
    return /mac|iphone|ipad/i.test(navigator.platform || navigator.userAgent);
  } catch {
    return false;
  }
}

export function resetAppInfoForTests() {
  versionP = null;
  platformP = null;
}
