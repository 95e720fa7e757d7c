// Headless Chromium for the browser tests: Debian's chromium driven by
// playwright-core, a fresh profile for every run that is removed afterwards.
//
// Environment: FORMGATE_CHROMIUM (the browser, /usr/bin/chromium unless set).
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Runs `use` with a browser context and closes the browser afterwards,
// whatever `use` does.
export async function withChromium(use) {
  const profile = mkdtempSync(join(tmpdir(), 'formgate-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.FORMGATE_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      // The sandbox needs an unprivileged user; as root Chromium refuses to
      // start with it.
      chromiumSandbox: process.getuid?.() !== 0,
      timeout: 30000,
    });
    context.setDefaultTimeout(15000);
    await use(context);
  } finally {
    await context?.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
