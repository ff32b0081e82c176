// The proof key of an authorisation-code sign-in: the service issues a token only to the one who
// shows the verifier whose hash began the sign-in.
import { toBase64 } from '../platform/base64';

export interface ProofKey {
  verifier: string;
  challenge: string;
  state: string;
}

export function base64Url(bytes: Uint8Array): string {
  return toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function challengeFor(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export async function makeProofKey(
  random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n)),
): Promise<ProofKey> {
  const verifier = base64Url(random(32));
  const state = base64Url(random(16));
  return { verifier, challenge: await challengeFor(verifier), state };
}
