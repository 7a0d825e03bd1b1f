// Starts one of the browser tests' own servers (build/bin/<name>, built with
// norvagui_files) on a free port with its folder, waits for its "READY" line
// and returns { url, stop }. The server is killed if the test process ends
// without stopping it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from './endpoint.mjs';
import { freePort } from './ports.mjs';

const BUILD = process.env.NORVA_BUILD || path.join(ROOT, 'build');

export async function startTestServer(name, folder) {
  const bin = path.join(BUILD, 'bin', name);
  if (!fs.existsSync(bin)) throw new Error(bin + ' is missing: build ' + name + ' and norvagui_files');
  const port = await freePort();
  const proc = spawn(bin, [String(port), folder], {
    env: { ...process.env, NORVA_INSTALL_DIR: BUILD + '/' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const killOnExit = () => proc.kill('SIGKILL');
  process.on('exit', killOnExit);
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(name + ' did not start: ' + err)), 20000);
    proc.stdout.on('data', (d) => { if (String(d).includes('READY')) { clearTimeout(timer); resolve(); } });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(name + ' ended with ' + code + ': ' + err)); });
  });
  proc.removeAllListeners('exit');
  return {
    url: 'http://127.0.0.1:' + port + '/',
    stop: () => new Promise((resolve) => {
      process.off('exit', killOnExit);
      if (proc.exitCode !== null) return resolve();
      proc.on('exit', () => resolve());
      proc.kill('SIGTERM');
    }),
  };
}
