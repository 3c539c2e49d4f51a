// A static file server for the built playground, on localhost only. Used by
// scripts/serve-web.sh, the browser tests and the benchmark.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.wasm': 'application/wasm', '.png': 'image/png',
  '.vlm': 'text/plain; charset=utf-8', '.txt': 'text/plain; charset=utf-8',
};

// Serves `root` on 127.0.0.1:port (0 picks a free port); resolves to the server.
export function serve(root, port = 0) {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (pathname.endsWith('/')) pathname += 'index.html';
    const file = path.resolve(root, '.' + pathname);
    // Nothing outside the site, whatever the path says.
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
      });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (fileURLToPath(import.meta.url) === path.resolve(process.argv[1] ?? '')) {
  const [root, port = '8080'] = process.argv.slice(2);
  if (!root || !fs.existsSync(path.join(root, 'index.html'))) {
    console.error(`no built playground in ${root}; build it with: cmake --build build --target web`);
    process.exit(1);
  }
  const server = await serve(root, Number(port)).catch((error) => {
    console.error(error.code === 'EADDRINUSE' ? `port ${port} is in use; name another: scripts/serve-web.sh PORT`
      : `cannot serve on port ${port}: ${error.message}`);
    process.exit(1);
  });
  console.log(`the VELMOR playground: http://localhost:${server.address().port}/  (Ctrl-C stops)`);
}
