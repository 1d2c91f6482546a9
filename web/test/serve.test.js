// The demo server run as a command: it serves on the port given, and a bad
// or taken port gets a sentence that names it and how to choose another,
// never a stack trace.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { serve } from '../demo/serve.js';

const SERVE = fileURLToPath(new URL('../demo/serve.js', import.meta.url));

const run = (...args) => spawnSync(process.execPath, [SERVE, ...args], { encoding: 'utf8' });

test('a port in use is named, with the way to choose another', async () => {
  const taken = await serve(0);
  try {
    const port = taken.address().port;
    const r = run(String(port));
    assert.equal(r.status, 1);
    assert.match(r.stderr, new RegExp(`^serve\\.js: port ${port} is already in use .*; ` +
                                      'choose another port: node \\S*serve\\.js 8000 \\(0: any free port\\)\\n$'));
    assert.doesNotMatch(r.stderr, /EADDRINUSE|\n\s+at /);
  } finally {
    taken.close();
  }
});

test('an argument that is not a port gets the usage', () => {
  for (const args of [['abc'], ['-1'], ['65536'], ['80.5'], [''], ['8000', '8001']]) {
    const r = run(...args);
    assert.equal(r.status, 2, `${args}: ${r.stderr}`);
    assert.match(r.stderr, /^serve\.js: not a port: .*\nusage: node \S*serve\.js \[port\] /, `${args}`);
  }
});

test('the port given is served; 0 takes a free one', async () => {
  const child = spawn(process.execPath, [SERVE, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const line = await new Promise((done, fail) => {
      let out = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) done(out);
      });
      child.once('exit', (code) => fail(new Error(`serve.js exited with ${code}: ${out}`)));
    });
    const url = line.match(/ at (http:\/\/127\.0\.0\.1:\d+\/web\/demo\/)$/m)?.[1];
    assert.ok(url, line);
    const response = await fetch(url);
    assert.equal(response.status, 200);
    assert.match(await response.text(), /<html/i);
  } finally {
    child.kill();
  }
});
