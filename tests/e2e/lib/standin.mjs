// Starts the stand-in for the local print service on a port of its own
// choosing and waits for its first line, "<state> <port>".
import { spawn } from 'node:child_process';
import path from 'node:path';
import { ROOT } from './endpoint.mjs';

export const STAND_IN = path.join(ROOT, 'tools/print-stand-in/print-stand-in.mjs');

// args go after the defaults, so a later --max-seconds overrides maxSeconds.
// Resolves to { proc, exited, state, port, url, records(), stop() }; exited
// resolves to { code, signal }.
export async function startStandIn(args = [], { stdin = 'ignore', maxSeconds = 120 } = {}) {
  const proc = spawn(process.execPath, [STAND_IN, '--port', '0', '--max-seconds', String(maxSeconds), ...args],
    { stdio: [stdin, 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const first = await new Promise((resolve, reject) => {
    proc.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
    });
    exited.then((r) => reject(new Error(`stand-in ended (${r.code}) before its first line: ${err}`)));
  });
  const [state, port] = first.split(' ');
  const url = `http://127.0.0.1:${port}`;
  return {
    proc, exited, state, port: Number(port), url,
    // What the stand-in received so far, one record a request.
    records: async () => (await fetch(url + '/__requests')).json(),
    stop: () => { proc.kill('SIGTERM'); return exited; },
  };
}
