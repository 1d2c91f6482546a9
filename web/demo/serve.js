// A static file server for the demo page and its tests: serves the project
// tree (the page is /web/demo/, the daily closes /data/daily-ohlcv.csv),
// read-only, on the loopback address.
//   node web/demo/serve.js [port]      (then open the URL it prints)
//   npm run demo -- [port]             (the same, from web/)
// port: the TCP port to listen on, 8000 unless given; 0 takes any free one.
// A port already in use, or one this user may not open, is named with the
// way to choose another, and the server exits with status 1.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.csv': 'text/csv; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

function resolve(urlPath) {
  const path = normalize(join(ROOT, decodeURIComponent(urlPath)));
  if (!(path + sep).startsWith(ROOT)) return null; // outside the tree
  try {
    const stat = statSync(path);
    if (stat.isDirectory()) return resolve(join(urlPath, 'index.html'));
    return stat.isFile() ? path : null;
  } catch {
    return null;
  }
}

/** Starts the server; resolves to it once it listens (port 0: any free port). */
export function serve(port = 8000, host = '127.0.0.1') {
  const server = createServer((request, response) => {
    const urlPath = new URL(request.url, 'http://localhost').pathname;
    if (urlPath.endsWith('/web/demo')) {
      response.writeHead(301, { Location: urlPath + '/' }).end();
      return;
    }
    const path = request.method === 'GET' || request.method === 'HEAD' ? resolve(urlPath) : null;
    if (path === null || path.split(sep).includes('.git')) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    if (request.method === 'HEAD') response.end();
    else createReadStream(path).pipe(response);
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => done(server));
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const self = `node ${relative(process.cwd(), process.argv[1])}`;
  const arg = process.argv[2] ?? '8000';
  const port = /^[0-9]{1,5}$/.test(arg) ? Number(arg) : -1;
  if (process.argv.length > 3 || !(port >= 0 && port <= 65535)) {
    console.error(`serve.js: not a port: ${process.argv.slice(2).join(' ')}\n` +
                  `usage: ${self} [port]   (a port from 0 to 65535; 0: any free port)`);
    process.exit(2);
  }
  try {
    const server = await serve(port);
    console.log(`serving ${ROOT} at http://127.0.0.1:${server.address().port}/web/demo/`);
  } catch (error) {
    const why = {
      EADDRINUSE: `port ${port} is already in use (another server, or this one still running)`,
      EACCES: `port ${port} needs privileges this user lacks`,
    }[error.code];
    if (!why) throw error;
    console.error(`serve.js: ${why}; choose another port: ${self} ${port === 8000 ? 8001 : 8000}` +
                  ' (0: any free port)');
    process.exit(1);
  }
}
