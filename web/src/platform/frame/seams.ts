// The places where areas built apart plug into the frame, Settings and diagnostics. Each seam
// object is declared with its defaults kept aside, so the assembled app can name any member an
// area forgot to plug in (a default there only ever says "nothing here").
type Members = Record<string, unknown>;

interface Declared {
  name: string;
  object: Members;
  defaults: Members;
  /** Members whose default is the real service. */
  real: ReadonlySet<string>;
}

const declared: Declared[] = [];

const isPlain = (v: unknown): v is Members =>
  typeof v === 'object' &&
  v !== null &&
  !Array.isArray(v) &&
  Object.getPrototypeOf(v) === Object.prototype;

/** Copies one level deeper than the object, so members replaced inside a member count. */
function snapshot(o: Members): Members {
  return Object.fromEntries(Object.entries(o).map(([k, v]) => [k, isPlain(v) ? { ...v } : v]));
}

/**
 * Declares a seam object. `real` names the members (or "member.inner") whose default already is
 * the service the app uses.
 */
export function seam<T extends object>(name: string, object: T, real: string[] = []): T {
  declared.push({
    name,
    object: object as Members,
    defaults: snapshot(object as Members),
    real: new Set(real),
  });
  return object;
}

/** The seams declared so far, by name. */
export const declaredSeams = (): string[] => declared.map((d) => d.name);

/** Every seam member still holding its default, as "seam.member" (or "seam.member.inner"). */
export function unpluggedSeams(): string[] {
  const out: string[] = [];
  for (const { name, object, defaults, real } of declared)
    for (const [key, before] of Object.entries(defaults)) {
      if (real.has(key)) continue;
      const now = object[key];
      if (Array.isArray(before)) {
        // A list areas add to.
        if (!Array.isArray(now) || now.length === 0) out.push(`${name}.${key}`);
      } else if (isPlain(before) && isPlain(now)) {
        // A group of members, replaced whole or member by member.
        for (const [inner, was] of Object.entries(before))
          if (!real.has(`${key}.${inner}`) && now[inner] === was)
            out.push(`${name}.${key}.${inner}`);
      } else if (now === before) out.push(`${name}.${key}`);
    }
  return out;
}
