// Starts one of the browser tests' own servers (build/bin/<name>, built with
// norvagui_files) on a free port with its folder, waits for its "READY" line
// and returns { port, url, stop }; stop() resolves with the milliseconds the
// server took to end.
import fs from 'node:fs';
import path from 'node:path';
import { spawnServer } from './child.mjs';
import { ROOT } from './endpoint.mjs';
import { freePort } from './ports.mjs';

const BUILD = process.env.NORVA_BUILD || path.join(ROOT, 'build');
const BIND_ATTEMPTS = 5;

export async function startTestServer(name, folder) {
  const bin = path.join(BUILD, 'bin', name);
  if (!fs.existsSync(bin)) throw new Error(bin + ' is missing: build ' + name + ' and norvagui_files');
  // A port that was free a moment ago may be taken (on another loopback
  // address) before the server binds it: then another port is tried.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce(name, bin, folder);
    } catch (e) {
      if (attempt >= BIND_ATTEMPTS || !/Could not bind/.test(e.message)) throw e;
    }
  }
}

async function startOnce(name, bin, folder) {
  const port = await freePort();
  const server = spawnServer(bin, [String(port), folder], { env: { ...process.env, NORVA_INSTALL_DIR: BUILD + '/' } });
  if (!(await server.waitOutput(/READY/))) {
    const why = server.ended() ? ' ended with ' + server.child.exitCode : ' did not start';
    server.child.kill('SIGKILL');
    await server.stop();
    throw new Error(name + why + ': ' + server.output());
  }
  return { port, url: 'http://127.0.0.1:' + port + '/', stop: server.stop };
}
