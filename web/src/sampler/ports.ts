// Which MIDI ports are samplers, and which output belongs to which input.

const lower = (name: string | null | undefined) => (name ?? '').toLowerCase().trim();

export function isUnsupportedDeviceName(name: string | null | undefined): boolean {
  const n = lower(name);
  return n.includes('ep-136') || n.includes('ep136') || n.includes('sidekick');
}

/** How an unsupported port is named to the user. */
export function unsupportedDeviceLabel(name: string): string {
  return /ep-?136|sidekick/i.test(name) ? 'EP-136' : name;
}

const SAMPLER_MARKS = [
  'ep-133',
  'ep133',
  'k.o. ii',
  'ko ii',
  'ep-40',
  'ep40',
  'ep-1320',
  'ep1320',
  'medieval',
];

export function isSamplerPortName(name: string | null | undefined): boolean {
  const n = lower(name);
  if (!n || isUnsupportedDeviceName(n)) return false;
  return SAMPLER_MARKS.some((m) => n.includes(m)) || /\bep[- ]?\d{2,}\b/i.test(n);
}

/** Lower-cased, blanks collapsed, a trailing in/out (optionally after "midi") removed. */
export function normalisePortName(name: string | null | undefined): string | null {
  let n = lower(name).replace(/\s+/g, ' ');
  n = n.replace(/(?:\s+midi)?\s+(?:in|input|out|output)$/i, '').trim();
  return n === '' ? null : n;
}

interface NamedPort {
  name?: string | null;
  manufacturer?: string | null;
}

export function matchOutputPort<T extends NamedPort>(
  input: NamedPort,
  outputs: Iterable<T>,
): T | null {
  const key = normalisePortName(input.name);
  if (key === null) return null;
  const same = [...outputs].filter((o) => normalisePortName(o.name) === key);
  if (same.length <= 1) return same[0] ?? null;
  if (input.manufacturer) {
    const byMaker = same.find((o) => o.manufacturer === input.manufacturer);
    if (byMaker) return byMaker;
  }
  return same[0];
}
