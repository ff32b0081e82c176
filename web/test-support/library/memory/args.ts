// Reading command arguments as the native bridge does: a value that does not fit is refused
// with the bridge's own plain-text argument error, never a library error object.

export class ArgError {
  constructor(readonly text: string) {}
}

export function describe(v: unknown): string {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number')
    return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === 'string') return `string ${JSON.stringify(v)}`;
  if (Array.isArray(v)) return 'sequence';
  if (typeof v === 'object') return 'map';
  return 'unknown value';
}

export type Reader<T> = (v: unknown, at: string) => T;

export class FormError extends Error {}

function wrong(v: unknown, expected: string): never {
  throw new FormError(`invalid type: ${describe(v)}, expected ${expected}`);
}

export const str: Reader<string> = (v) => (typeof v === 'string' ? v : wrong(v, 'a string'));
export const bool: Reader<boolean> = (v) => (typeof v === 'boolean' ? v : wrong(v, 'a boolean'));
export const u64: Reader<number> = (v) => {
  if (typeof v !== 'number' || !Number.isInteger(v)) return wrong(v, 'u64');
  if (v < 0) throw new FormError(`invalid value: ${describe(v)}, expected u64`);
  return v;
};
export const u32: Reader<number> = (v) => {
  const n = u64(v, '');
  if (n > 4_294_967_295) throw new FormError(`invalid value: ${describe(v)}, expected u32`);
  return n;
};
export const any: Reader<unknown> = (v) => v;

export function list<T>(item: Reader<T>): Reader<T[]> {
  return (v, at) =>
    Array.isArray(v) ? v.map((x, i) => item(x, `${at}[${i}]`)) : wrong(v, 'a sequence');
}

export function oneOf<T extends string>(values: readonly T[]): Reader<T> {
  return (v) => {
    if (typeof v !== 'string') return wrong(v, 'a string');
    if (!values.includes(v as T))
      throw new FormError(
        `unknown variant \`${v}\`, expected one of ${values.map((x) => `\`${x}\``).join(', ')}`,
      );
    return v as T;
  };
}

export function obj(v: unknown, expected = 'a map'): Record<string, unknown> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return wrong(v, expected);
  return v as Record<string, unknown>;
}

/** A required field of a form. */
export function need<T>(o: Record<string, unknown>, key: string, read: Reader<T>): T {
  if (!(key in o)) throw new FormError(`missing field \`${key}\``);
  return read(o[key], key);
}

/** An optional field; null counts as absent unless `nullIsValue`. */
export function maybe<T>(
  o: Record<string, unknown>,
  key: string,
  read: Reader<T>,
  nullIsValue = false,
): T | undefined {
  if (!(key in o) || o[key] === undefined) return undefined;
  if (o[key] === null && !nullIsValue) return undefined;
  return read(o[key], key);
}

/** A field with a default; null is a wrong type. */
export function withDefault<T>(o: Record<string, unknown>, key: string, read: Reader<T>, d: T): T {
  if (!(key in o) || o[key] === undefined) return d;
  return read(o[key], key);
}

/** The named arguments of one call. */
export class Args {
  private readonly o: Record<string, unknown>;

  constructor(
    private readonly command: string,
    payload: unknown,
  ) {
    this.o =
      typeof payload === 'object' && payload !== null && !Array.isArray(payload)
        ? (payload as Record<string, unknown>)
        : {};
  }

  private fail(key: string, reason: string): never {
    throw new ArgError(`invalid args \`${key}\` for command \`${this.command}\`: ${reason}`);
  }

  private convert<T>(key: string, read: Reader<T>): T {
    try {
      return read(this.o[key], key);
    } catch (e) {
      if (e instanceof FormError) this.fail(key, e.message);
      throw e;
    }
  }

  required<T>(key: string, read: Reader<T>): T {
    if (!(key in this.o) || this.o[key] === undefined)
      this.fail(key, `command ${this.command} missing required key ${key}`);
    return this.convert(key, read);
  }

  optional<T>(key: string, read: Reader<T>): T | undefined {
    if (!(key in this.o) || this.o[key] === undefined || this.o[key] === null) return undefined;
    return this.convert(key, read);
  }

  raw(key: string): unknown {
    return this.o[key];
  }

  has(key: string): boolean {
    return key in this.o && this.o[key] !== undefined;
  }
}
