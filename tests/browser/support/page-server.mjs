// A small stand-in for wiremap's three routes, enough to develop and test the page alone:
// "/static/..." serves static/, "/api/data" answers whatever the test sets, and every other
// path gets templates/index.html as stored (the page has no template actions or comments that
// the service would change). It listens on an ephemeral loopback port.
//
//   const server = await startPageServer();
//   server.answer({ status: 200, json: [...] });   // or { status: 500 }, { delayMs: 3000, ... }
//   server.hide(['/static/js/layout-worker.js']);  // these paths answer 404 until hide([])
//   await page.goto(server.url);

import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

const TYPES = {
  '.css': 'text/css; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export async function startPageServer({ root = repoRoot } = {}) {
  let reply = { status: 200, json: [] };
  let hidden = new Set();
  const dataRequests = [];
  const staticRoot = path.join(root, 'static');

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    try {
      if (hidden.has(url.pathname)) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
      } else if (url.pathname === '/api/data') {
        dataRequests.push(Date.now());
        await answerData(res, reply);
      } else if (url.pathname.startsWith('/static/')) {
        await sendFile(res, staticRoot, decodeURIComponent(url.pathname.slice('/static'.length)));
      } else {
        await sendFile(res, path.join(root, 'templates'), '/index.html');
      }
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    answer(next) {
      reply = next;
    },
    hide(paths) {
      hidden = new Set(paths);
    },
    get dataRequests() {
      return dataRequests.length;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

async function answerData(res, { status = 200, json, body, delayMs = 0 }) {
  if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
  if (res.destroyed) return;
  const payload = body ?? (json === undefined ? '' : JSON.stringify(json));
  // wiremap labels this body by sniffing, which gives text/plain.
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(payload) });
  res.end(payload);
}

async function sendFile(res, root, requestPath) {
  const file = path.join(root, path.posix.normalize('/' + requestPath));
  if (!file.startsWith(root + path.sep)) {
    res.writeHead(404).end('404 page not found\n');
    return;
  }
  let content;
  try {
    content = await fs.readFile(file);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
    return;
  }
  const type = TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': content.length });
  res.end(content);
}
