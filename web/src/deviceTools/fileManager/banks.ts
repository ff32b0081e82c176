// The banks of slots each model shows as tabs, and the names the user gave them.
import type { PreferencesRecord } from '../../platform/preferences';
import { modelFromName } from '../../sampler/models';

export interface Bank {
  name: string;
  first: number;
  last: number;
  rom: boolean;
}

const bank = (name: string, first: number, last: number, rom = false): Bank => ({
  name,
  first,
  last,
  rom,
});

const STANDARD: readonly Bank[] = [
  bank('KICK', 1, 99),
  bank('SNARE', 100, 199),
  bank('CYMB', 200, 299),
  bank('PERC', 300, 399),
  bank('BASS', 400, 499),
  bank('MELOD', 500, 599),
  bank('LOOP', 600, 699),
  bank('USER 1', 700, 799),
  bank('USER 2', 800, 899),
  bank('SFX', 900, 999),
];

const MEDIEVAL: readonly Bank[] = [
  bank('PERX', 1, 69, true),
  bank('PHRASI', 70, 114, true),
  bank('INSTRUM', 115, 127, true),
  bank('SOLUS', 128, 155, true),
  bank('SONUM', 156, 220, true),
  bank('APERTO 1', 221, 399),
  bank('APERTO 2', 400, 549),
  bank('APERTO 3', 550, 649),
  bank('APERTO 4', 650, 749),
  bank('APERTO 5', 750, 999),
];

export function banksFor(product: string | null | undefined): readonly Bank[] {
  return modelFromName(product) === 'EP-1320' ? MEDIEVAL : STANDARD;
}

export function bankOfSlot(banks: readonly Bank[], slot: number): Bank | undefined {
  return banks.find((b) => slot >= b.first && slot <= b.last);
}

export const isRomSlot = (banks: readonly Bank[], slot: number): boolean =>
  bankOfSlot(banks, slot)?.rom ?? false;

export const BANK_NAME_MAX = 12;

type TabNames = PreferencesRecord['fileManagerTabNames'];

export function bankLabel(names: TabNames, serial: string | null | undefined, b: Bank): string {
  return (serial && names[serial]?.[b.name]) || b.name;
}

/** The names with one bank renamed; a name equal to the default or empty removes the entry. */
export function renameBank(
  names: TabNames,
  serial: string,
  bankName: string,
  custom: string,
): TabNames {
  const trimmed = custom.trim().slice(0, BANK_NAME_MAX);
  const forDevice = { ...(names[serial] ?? {}) };
  if (trimmed === '' || trimmed === bankName) delete forDevice[bankName];
  else forDevice[bankName] = trimmed;
  const next = { ...names };
  if (Object.keys(forDevice).length === 0) delete next[serial];
  else next[serial] = forDevice;
  return next;
}

export function bankTip(b: Bank, used: number): string {
  return `Slots ${b.first}-${b.last} · ${used} used${b.rom ? ' · ROM (read-only factory content)' : ''}`;
}
