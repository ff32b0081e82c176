// Byte amounts for people. Space checks speak decimal units (1 KB = 1,000 bytes); file tables,
// backup lists, caches and diagnostics speak binary units (1 KB = 1,024 bytes).
const BINARY_UNITS = ['B', 'KB', 'MB', 'GB'];
const DECIMAL_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Binary units with a fixed number of decimals ("1.5 KB", "2.25 MB"); whole bytes below 1 KB. */
export function formatBytesBinary(bytes: number, decimals: 1 | 2 = 1): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let i = Math.floor(Math.log(bytes) / Math.log(1024));
  i = Math.min(Math.max(i, 0), BINARY_UNITS.length - 1);
  if (i === 0) return `${Math.round(bytes)} B`;
  return `${(bytes / 1024 ** i).toFixed(decimals)} ${BINARY_UNITS[i]}`;
}

/** Decimal units: whole from 100 up, one decimal below; "999.96 KB" becomes "1 MB". */
export function formatBytesDecimal(bytes: number): string {
  const b = Math.max(0, Math.round(Number.isFinite(bytes) ? bytes : 0));
  if (b < 1000) return `${b} B`;
  let value = b;
  let i = 0;
  while (value >= 1000 && i < DECIMAL_UNITS.length - 1) {
    value /= 1000;
    i++;
  }
  let shown = value >= 100 ? Math.round(value) : Number(value.toFixed(1));
  if (shown >= 1000 && i < DECIMAL_UNITS.length - 1) {
    i++;
    shown = Number((value / 1000).toFixed(1));
  }
  return `${shown} ${DECIMAL_UNITS[i]}`;
}
