// Headless Chromium for the browser tests and the benchmark: the system's Chromium, driven
// through puppeteer-core, with a fresh profile and nothing that reaches the network.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

// Fails with what to do when a tool is missing: these tests never skip.
export function missing(what) {
  console.error(`web tests: ${what} is missing; scripts/setup.sh installs it`);
  process.exit(1);
}

export function findChromium() {
  const wanted = process.env.VELMOR_CHROMIUM;
  if (wanted) return fs.existsSync(wanted) ? wanted : missing(`Chromium at VELMOR_CHROMIUM=${wanted}`);
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  return missing('Chromium (the Debian package chromium)');
}

export async function launch() {
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch {
    missing('the npm package puppeteer-core (npm ci in web/)');
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}
