// A server program a browser test runs: its stdout and stderr are kept as
// one text, it is killed if the test process ends first, and stop() ends it
// with SIGTERM, then SIGKILL when it has not ended after STOP_MS.
import { spawn } from 'node:child_process';

export const START_MS = 20000;
const STOP_MS = 10000;

// options are spawn's (cwd, env). Returns { child, exited, ended(), output(),
// waitOutput(pattern), stop() }.
export function spawnServer(bin, args, options = {}) {
  const child = spawn(bin, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const seen = new Set();
  const collect = (d) => { output += d; for (const f of seen) f(); };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  // 'close' rather than 'exit': all the output has been read by then, so a
  // failed start can say why.
  const exited = new Promise((r) => child.on('close', r));
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  const killOnExit = () => child.kill('SIGKILL');
  process.on('exit', killOnExit);

  // Resolves true once the output matches, false when the program ends first
  // or START_MS pass.
  const waitOutput = (pattern) => new Promise((resolve) => {
    const settle = (v) => { seen.delete(check); clearTimeout(timer); resolve(v); };
    const check = () => { if (pattern.test(output)) settle(true); };
    const timer = setTimeout(() => settle(false), START_MS);
    seen.add(check);
    exited.then(() => settle(false));
    check();
  });

  // Resolves with the milliseconds from SIGTERM to the end of the program
  // (0 if it had ended already).
  const stop = async () => {
    let ms = 0;
    if (!ended()) {
      const t0 = Date.now();
      child.kill('SIGTERM');
      let timer;
      const done = await Promise.race([exited.then(() => true),
        new Promise((r) => { timer = setTimeout(() => r(false), STOP_MS); })]);
      clearTimeout(timer);
      if (!done) { child.kill('SIGKILL'); await exited; }
      ms = Date.now() - t0;
    } else {
      await exited;
    }
    process.off('exit', killOnExit);
    return ms;
  };

  return { child, exited, ended, output: () => output, waitOutput, stop };
}
