// The real service for the browser: the wiremap binary (WIREMAP_BINARY), started in the source
// tree so that it serves this repository's templates/ and static/, reading a stand-in NetBox
// over HTTPS (tests/support/netbox_standin.py). wiremap listens on 127.0.0.1:5000, so ctest
// runs these tests under the port-5000 lock.
//
//   const stack = await startLiveStack({ devices: 40 });
//   await stack.setFaults({ '/api/dcim/cables/': { status: 500 } });
//   await page.goto(stack.url);
//   await stack.close();

import { spawn } from 'node:child_process';
import { createWriteStream, existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { repoRoot } from './page-server.mjs';
import { outputDir } from './browser.mjs';

export const liveBinary = process.env.WIREMAP_BINARY ?? '';
const sourceDir = process.env.WIREMAP_SOURCE_DIR ?? repoRoot;
const START_TIMEOUT_MS = 30_000;

export async function startLiveStack({ devices = 40, vms } = {}) {
  if (!existsSync(path.join(sourceDir, 'static', 'vendor', 'cytoscape'))) {
    throw new Error('static/vendor/ is missing; run scripts/build-page first');
  }
  const children = [];
  const stop = () => Promise.all(children.map(stopChild));
  try {
    const args = [path.join(sourceDir, 'tests', 'support', 'netbox_standin.py'), '--port', '0', '--devices', String(devices)];
    if (vms !== undefined) args.push('--vms', String(vms));
    const standin = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(standin);
    const settings = await readSettings(standin);

    await waitForPort(false);
    // A clean environment: no proxy or trust variables of the caller's. The token goes to the
    // child's environment only, never to the console.
    const env = { PATH: process.env.PATH, NETBOX_URL: settings.NETBOX_URL, NETBOX_TOKEN: settings.NETBOX_TOKEN, SSL_CERT_FILE: settings.SSL_CERT_FILE };
    const log = path.join(outputDir, 'wiremap-live');
    const wiremap = spawn(liveBinary, [], { cwd: sourceDir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(wiremap);
    wiremap.stdout.pipe(createWriteStream(`${log}.out`));
    wiremap.stderr.pipe(createWriteStream(`${log}.err`));
    await Promise.race([
      waitForPort(true),
      new Promise((_, reject) => wiremap.once('exit', (code) => reject(new Error(`wiremap exited with ${code}; see ${log}.err`)))),
    ]);

    const ca = readFileSync(settings.SSL_CERT_FILE);
    return {
      url: 'http://127.0.0.1:5000/',
      setFaults: (faults) => control(settings.NETBOX_URL, ca, '/_standin/faults', faults),
      log: () => readFileSync(`${log}.out`, 'utf8'),
      close: stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

function readSettings(child) {
  return new Promise((resolve, reject) => {
    const settings = {};
    const timer = setTimeout(() => reject(new Error('the stand-in NetBox did not start')), START_TIMEOUT_MS);
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const at = line.indexOf('=');
      if (at > 0) settings[line.slice(0, at)] = line.slice(at + 1);
      if (settings.NETBOX_URL && settings.NETBOX_TOKEN && settings.SSL_CERT_FILE) {
        clearTimeout(timer);
        resolve(settings);
      }
    });
    child.once('exit', (code) => reject(new Error(`the stand-in NetBox exited with ${code}`)));
  });
}

// Waits until 127.0.0.1:5000 is taken (wiremap is up) or free (no earlier run holds it).
async function waitForPort(taken) {
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(5000, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (open === taken) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(taken ? 'wiremap did not listen on 127.0.0.1:5000' : 'port 5000 stays taken');
}

function control(base, ca, controlPath, body) {
  const payload = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = https.request(new URL(controlPath, base), { method: 'POST', ca, timeout: 10_000, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) } }, (response) => {
      response.resume();
      response.on('end', () => (response.statusCode < 300 ? resolve() : reject(new Error(`stand-in answered ${response.statusCode}`))));
    });
    request.on('timeout', () => request.destroy(new Error('stand-in control timed out')));
    request.on('error', reject);
    request.end(payload);
  });
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}
