// An item record from the service, read field by field: anything of the wrong shape is left out.
export interface Compatibility {
  device: string;
  deviceName: string;
  relation: string;
  lossy: boolean;
}

export interface ItemRecord {
  id: string;
  slug: string;
  title: string;
  description: string;
  typeName: string | null;
  sourceDevice: string | null;
  bpm: number | null;
  musicalKey: string | null;
  attribution: string | null;
  cover: { url: string; alt: string } | null;
  compatibility: Compatibility[];
}

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const nameOf = (v: unknown): string | null =>
  v && typeof v === 'object' ? str((v as { name?: unknown }).name) : null;

export function itemRecordOf(v: unknown): ItemRecord | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  const slug = str(r.slug);
  const title = str(r.title);
  if (!slug || title === null) return null;
  const cover =
    r.cover && typeof r.cover === 'object' ? (r.cover as Record<string, unknown>) : null;
  const coverUrl = cover ? str(cover.url) : null;
  return {
    id: typeof r.id === 'number' || typeof r.id === 'string' ? String(r.id) : slug,
    slug,
    title,
    description: str(r.description) ?? '',
    typeName: nameOf(r.type),
    sourceDevice: nameOf(r.sourceDevice),
    bpm: typeof r.bpm === 'number' && Number.isFinite(r.bpm) ? r.bpm : null,
    musicalKey: str(r.musicalKey),
    attribution: str(r.attribution),
    // Only a web address: a cover may not point the page at its own files or scripts.
    cover:
      coverUrl && /^https?:\/\//.test(coverUrl)
        ? { url: coverUrl, alt: str(cover?.alt) ?? '' }
        : null,
    compatibility: (Array.isArray(r.compatibility) ? r.compatibility : []).flatMap((c) => {
      if (!c || typeof c !== 'object') return [];
      const e = c as Record<string, unknown>;
      const device = str(e.device);
      const relation = str(e.relation);
      if (!device || !relation) return [];
      return [
        { device, deviceName: str(e.deviceName) ?? device, relation, lossy: e.lossy === true },
      ];
    }),
  };
}

export function relationColour(relation: string): string {
  if (relation === 'native' || relation === 'verified') return 'green';
  if (relation === 'convertible') return 'yellow';
  if (relation === 'incompatible') return 'red';
  return 'gray';
}
