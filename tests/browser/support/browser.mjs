// Starts the system's Chromium through playwright-core (no browser download) and opens pages
// that collect what a test should fail on: script errors, console errors, failed requests and
// any request that leaves the page's own origin.

import { chromium } from 'playwright-core';
import { accessSync, constants, mkdirSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './page-server.mjs';

// Screenshots and measurements go here; ctest points it into the build tree.
export const outputDir = process.env.WIREMAP_TEST_OUTPUT_DIR ?? path.join(repoRoot, 'build', 'browser-tests');
mkdirSync(outputDir, { recursive: true });

function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    candidates.push(path.join(dir, 'chromium'), path.join(dir, 'chromium-browser'));
  }
  for (const candidate of candidates.filter(Boolean)) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // try the next one
    }
  }
  throw new Error('Chromium not found; install it (scripts/install-deps) or set CHROMIUM');
}

export async function launchBrowser() {
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  // Chromium refuses to start its sandbox as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args, timeout: 60_000 });
}

// A fresh context per page, so localStorage starts empty unless the test carries it over.
export async function openPage(browser, { viewport = { width: 1280, height: 800 }, colorScheme = 'light', storageState } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, storageState, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => {
    const failure = request.failure()?.errorText ?? '';
    // A download's blob: link and an aborted fetch are the page's own doing.
    if (!request.url().startsWith('blob:') && !failure.includes('ERR_ABORTED')) {
      problems.push(`request failed: ${request.url()} ${failure}`);
    }
  });
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!['127.0.0.1', 'localhost'].includes(url.hostname) && !['blob:', 'data:'].includes(url.protocol)) {
      problems.push(`external request: ${request.url()}`);
    }
  });
  return { page, context, problems };
}

// Resolves when the page says it is done: drawn, empty or failed.
export async function settled(page, timeout = 60_000) {
  await page.waitForFunction(() => ['drawn', 'empty', 'error'].includes(document.body.dataset.state), null, { timeout });
  return page.evaluate(() => window.wiremap.stats());
}
