// Locates the built browser runtime, building it into a temporary folder
// when the build output is missing or older than the runtime's sources.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, buildVersion } from './endpoint.mjs';

function newestSource(dir) {
  let t = 0;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    t = Math.max(t, e.isDirectory() ? newestSource(p) : fs.statSync(p).mtimeMs);
  }
  return t;
}

let built = null;

export async function runtimeDir() {
  if (built) return built;
  const build = process.env.NORVA_BUILD || path.join(ROOT, 'build');
  const dir = path.join(build, 'norvagui', 'norva-' + buildVersion());
  const probe = path.join(dir, 'ext-norvagui-min.js');
  const web = path.join(ROOT, 'web');
  if (fs.existsSync(probe) && fs.statSync(probe).mtimeMs >= newestSource(web)) {
    built = dir;
    return dir;
  }
  const { build: buildRuntime } = await import(path.join(web, 'build.mjs'));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-runtime-'));
  await buildRuntime(tmp);
  process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));
  built = tmp;
  return tmp;
}
