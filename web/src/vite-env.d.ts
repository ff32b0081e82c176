/// <reference types="vite/client" />
declare const __APP_VERSION__: string;
declare const __KESTRIN_ANALYTICS_TOKEN__: string;
declare const __KESTRIN_ANALYTICS_HOST__: string;
declare const __KESTRIN_UPDATE_PUBLIC_KEY__: string;
declare const __KESTRIN_DISTRIBUTION_CHANNEL__: string;
