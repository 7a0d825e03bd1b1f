// Starts the real program norvaprint for a browser test. The program is
// copied into a temporary folder of its own, beside a link to the built
// browser files, so that its log folder and settings file belong to this test
// run; it listens on a free port and the folder goes when it is stopped.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { START_MS, spawnServer } from './child.mjs';
import { ROOT } from './endpoint.mjs';
import { freePort } from './ports.mjs';

const BUILD = process.env.NORVA_BUILD || path.join(ROOT, 'build');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether a connection to 127.0.0.1:<port> is accepted.
export const canConnect = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
  c.on('error', () => resolve(false));
});

// args: command-line arguments besides /port=<port>. settings: the text of
// the program's settings file, written before it starts. ready(port): resolves
// true once the program serves what the test needs (by default: it accepts
// connections). Resolves to { port, url, output(), logLines(), stop() }.
export async function startPrintServer({ args = [], settings, ready = canConnect } = {}) {
  const bin = path.join(BUILD, 'bin', 'norvaprint');
  if (!fs.existsSync(bin)) throw new Error(bin + ' is missing: build the norvaprint and norvagui_files targets');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-print-'));
  const exe = path.join(tmp, 'bin', 'norvaprint');
  fs.mkdirSync(path.join(tmp, 'bin'));
  fs.copyFileSync(bin, exe);
  fs.chmodSync(exe, 0o755);
  fs.symlinkSync(path.join(BUILD, 'norvagui'), path.join(tmp, 'norvagui'));
  if (settings !== undefined) fs.writeFileSync(path.join(tmp, 'bin', 'norvaprint.settings'), settings);
  const port = await freePort();
  const server = spawnServer(exe, ['/port=' + port, ...args], { cwd: tmp });
  const stop = async () => {
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  const deadline = Date.now() + START_MS;
  while (!(await ready(port))) {
    if (server.ended() || Date.now() > deadline) {
      await stop();
      throw new Error('norvaprint did not start:\n' + server.output());
    }
    await sleep(50);
  }
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    output: server.output,
    // Every line of the program's log files so far.
    logLines() {
      const lines = [];
      const walk = (dir) => {
        if (!fs.existsSync(dir)) return;
        for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
          const p = path.join(dir, e.name);
          if (e.isDirectory()) walk(p); else lines.push(...fs.readFileSync(p, 'utf8').split(/\r?\n/).filter((l) => l !== ''));
        }
      };
      walk(path.join(tmp, 'bin', 'log'));
      return lines;
    },
    stop,
  };
}
