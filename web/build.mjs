#!/usr/bin/env node
// Builds the browser runtime into <outdir>:
//   ext-norvacommon-min.js  values, Ext JS additions      (src/common/*.js)
//   ext-sync-min.js         event transport               (src/sync/*.js)
//   ext-norvagui-min.js     registry, values, layout, keys (src/gui/*.js)
//   css/*.css               runtime and theme style sheets (css/*.css)
//   jQuery/jquery-1.11.2.min.js  the page library copy from node_modules
// Each bundle is its source files concatenated in name order and minified;
// top-level names stay as they are, because generated script calls them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const require = createRequire(path.join(root, 'package.json'));

export const BUNDLES = {
  'ext-norvacommon-min.js': 'src/common',
  'ext-sync-min.js': 'src/sync',
  'ext-norvagui-min.js': 'src/gui',
};

function sources(dir) {
  const full = path.join(here, dir);
  return fs.readdirSync(full).filter((f) => f.endsWith('.js')).sort().map((f) => path.join(full, f));
}

export async function build(outdir) {
  const esbuild = require('esbuild');
  fs.mkdirSync(path.join(outdir, 'css'), { recursive: true });
  fs.mkdirSync(path.join(outdir, 'jQuery'), { recursive: true });
  for (const [name, dir] of Object.entries(BUNDLES)) {
    const files = sources(dir);
    const text = files.map((f) => fs.readFileSync(f, 'utf8')).join('\n;\n');
    // No output format: the text stays a classic script whose top-level
    // declarations remain globals with their names.
    const out = await esbuild.transform(text, { loader: 'js', minify: true, target: 'es2017', charset: 'utf8', legalComments: 'none' });
    fs.writeFileSync(path.join(outdir, name), out.code);
  }
  for (const f of fs.readdirSync(path.join(here, 'css')).filter((x) => x.endsWith('.css'))) {
    const css = await esbuild.transform(fs.readFileSync(path.join(here, 'css', f), 'utf8'), { loader: 'css', minify: true });
    fs.writeFileSync(path.join(outdir, 'css', f), css.code);
  }
  const jq = path.join(path.dirname(require.resolve('jquery/package.json')), 'dist/jquery.min.js');
  fs.copyFileSync(jq, path.join(outdir, 'jQuery/jquery-1.11.2.min.js'));
  return outdir;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outdir = process.argv[2];
  if (!outdir) {
    console.error('usage: node web/build.mjs <outdir>');
    process.exit(2);
  }
  build(path.resolve(outdir)).catch((e) => { console.error(e.message || e); process.exit(1); });
}
