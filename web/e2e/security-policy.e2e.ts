import { describe, expect, it } from 'vitest';
import { headlessSuite } from './fixtures';

declare const window: Window & Record<string, unknown>;

const suite = headlessSuite();

describe('the security policy in the window', () => {
  it('lets only the hashed and own scripts run, and inline styles apply', async () => {
    const result = await suite.page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
      );
      // A script element added at run time runs only if its source is allowed.
      const settle = (script: HTMLScriptElement) =>
        new Promise<string>((resolve) => {
          script.addEventListener('load', () => resolve('loaded'));
          script.addEventListener('error', () => resolve('blocked'));
          document.head.appendChild(script);
          // An inline script fires neither event: it has run (or not) once appended.
          if (!script.src) resolve('appended');
        });

      window.__inlineRan = false;
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      await settle(inline);

      window.__dataRan = false;
      const data = document.createElement('script');
      data.src = 'data:text/javascript,window.__dataRan=true';
      const dataOutcome = await settle(data);

      window.__blobRan = false;
      const blob = document.createElement('script');
      blob.src = URL.createObjectURL(
        new Blob(['window.__blobRan = true;'], { type: 'text/javascript' }),
      );
      const blobOutcome = await settle(blob);

      const style = document.createElement('style');
      style.textContent = '#kestrin-csp-probe { color: rgb(1, 2, 3); }';
      document.head.appendChild(style);
      const probe = document.createElement('div');
      probe.id = 'kestrin-csp-probe';
      document.body.appendChild(probe);
      const attributed = document.createElement('div');
      attributed.setAttribute('style', 'color: rgb(4, 5, 6)');
      document.body.appendChild(attributed);

      // Violation reports are queued as tasks.
      await new Promise((r) => setTimeout(r, 0));
      return {
        inlineRan: window.__inlineRan,
        dataRan: window.__dataRan,
        dataOutcome,
        blobRan: window.__blobRan,
        blobOutcome,
        styleColor: getComputedStyle(probe).color,
        attributeColor: getComputedStyle(attributed).color,
        violations,
      };
    });
    expect(result.inlineRan).toBe(false);
    expect(result.dataRan).toBe(false);
    expect(result.dataOutcome).toBe('blocked');
    expect(result.blobRan).toBe(false);
    expect(result.blobOutcome).toBe('blocked');
    expect(result.styleColor).toBe('rgb(1, 2, 3)');
    expect(result.attributeColor).toBe('rgb(4, 5, 6)');
    expect(result.violations.every((v) => v.startsWith('script-src'))).toBe(true);
    expect(result.violations.length).toBeGreaterThanOrEqual(3);
  });

  it('serves the page with script-src limited to its own origin and hashes', async () => {
    const res = await fetch(suite.app.url);
    const policy = res.headers.get('content-security-policy') ?? '';
    const directives = Object.fromEntries(
      policy
        .split(';')
        .map((d) => d.trim().split(/\s+/))
        .map(([name, ...sources]) => [name, sources]),
    );
    expect(directives['script-src'][0]).toBe("'self'");
    for (const source of directives['script-src'].slice(1)) expect(source).toMatch(/^'sha256-/);
    expect(directives['style-src']).toContain("'unsafe-inline'");
    expect(directives['default-src']).not.toContain("'unsafe-inline'");
    expect(policy).not.toContain('localhost');
    // The page's own bridge still works under the policy.
    expect(
      await suite.page.evaluate(() =>
        (window.__kestrinBridge as { invoke(c: string, a: unknown): Promise<unknown> }).invoke(
          'plugin:os|platform',
          {},
        ),
      ),
    ).toBe('linux');
  });
});
