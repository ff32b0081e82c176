// Settings fixed when the interface is built (environment of the build, see vite.config.ts).
// None is a secret; none is written in the source.

/** The usage-analytics project token; empty in builds that send nothing. */
export const ANALYTICS_TOKEN: string = __KESTRIN_ANALYTICS_TOKEN__;
/** The usage-analytics ingestion address. */
export const ANALYTICS_HOST: string = __KESTRIN_ANALYTICS_HOST__;
/** Ed25519 public key (hex, 32 bytes) that signs update downloads; empty: no download verifies. */
export const UPDATE_PUBLIC_KEY: string = __KESTRIN_UPDATE_PUBLIC_KEY__;
/** "direct", or "play" for the Android store build. */
export const DISTRIBUTION_CHANNEL: string = __KESTRIN_DISTRIBUTION_CHANNEL__;
