// One entry of the open-source notices, as the Settings page lists it: shared by the interface's
// notices and the native core's.
export interface LicenceNotice {
  name: string;
  version: string;
  license: string;
  /** "app": the program itself; "interface": a package of the interface; "engine": native core. */
  kind: 'app' | 'interface' | 'engine';
  repository?: string;
  text?: string;
}
