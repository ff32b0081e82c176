// The member-path rule, with the native rule's reasons in its order.

// Control characters (C0, DEL and C1) are exactly what this pattern looks for.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** Nothing for a valid member path, else the first reason it is not one. */
export function memberPathProblem(path: unknown): string | undefined {
  if (typeof path !== 'string' || path === '') return 'empty';
  if (path.startsWith('/') || path.includes('\\') || path.includes(':'))
    return 'must be relative with forward slashes';
  if (CONTROL.test(path)) return 'control character';
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.' || segment === '..') return 'empty, `.` or `..` segment';
    if (segment.endsWith(' ') || segment.endsWith('.'))
      return 'a segment ends with a space or a full stop';
  }
  return undefined;
}
