#!/usr/bin/env node
// Serves the operator's page with the right content types (ES modules load
// only with a JavaScript type), on loopback unless told otherwise.
//   node web/serve.mjs [--port N] [--bind ADDR] [--broker ws://HOST:PORT/] [--centres FILTER]
// Prints the page's URL once it listens.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
};
// The files of the page, and MQTT.js from the npm folder.
const ROUTES = { '/': 'index.html', '/vendor/mqtt.js': 'node_modules/mqtt/dist/mqtt.esm.js' };
const PAGE_FILE = /^\/(index\.html|style\.css|param_table\.json|js\/[a-z_]+\.js)$/;
const HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'Cache-Control': 'no-cache',
  'Referrer-Policy': 'no-referrer',
  // Scripts and styles of the page only; connections to any broker.
  'Content-Security-Policy': "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; worker-src blob:; " +
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
};

export function startServer({ port = 0, bind = '127.0.0.1', broker = '', centres = 'quarn/+' } = {}) {
  const config = JSON.stringify({ broker, centres });
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://page');
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, 'text/plain', 'only GET and HEAD\n');
    if (url.pathname === '/config.json') return send(res, 200, TYPES['.json'], config);
    const file = ROUTES[url.pathname] ?? (PAGE_FILE.test(url.pathname) ? url.pathname.slice(1) : null);
    if (!file) return send(res, 404, 'text/plain', 'no such file\n');
    try {
      const body = await fs.readFile(path.join(here, file));
      send(res, 200, TYPES[path.extname(file)], body, req.method === 'HEAD');
    } catch {
      send(res, 404, 'text/plain', `${file} is missing${file.startsWith('node_modules') ? ' (scripts/setup installs it)' : ''}\n`);
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, bind, () => {
      const a = server.address();
      resolve({ server, url: `http://${a.address}:${a.port}/` });
    });
  });
}

function send(res, status, type, body, headOnly = false) {
  res.writeHead(status, { ...HEADERS, 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  res.end(headOnly ? undefined : body);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const opts = {};
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 2) {
    const [k, v] = [args[i], args[i + 1]];
    if (v === undefined || !['--port', '--bind', '--broker', '--centres'].includes(k)) {
      console.error(`serve.mjs: unknown option or missing value: ${k}`);
      process.exit(2);
    }
    opts[k.slice(2)] = k === '--port' ? Number(v) : v;
  }
  startServer(opts).then(({ url }) => console.log(url), (err) => {
    console.error(`serve.mjs: cannot listen on ${opts.bind ?? '127.0.0.1'}:${opts.port ?? 0}: ${err.message}`);
    process.exit(1);
  });
}
