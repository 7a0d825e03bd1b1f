#!/usr/bin/env node
// A stand-in for the local print service that the print-client page calls
// from the browser. It answers the page's probe and its two JSON requests,
// sends the CORS answers a cross-origin page needs, and records every request
// so that tests (and people) can see exactly what the browser sent.
// Run with --help for the options.
import http from 'node:http';
import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { parseLenientJson } from './lenient-json.mjs';

const USAGE = `usage: node tools/print-stand-in/print-stand-in.mjs [options]

  --port N               port on 127.0.0.1 (default 12345; 0 picks a free one)
  --printer NAME         one printer name (repeatable, any text)
  --printers "A,B,C"     printer names separated by commas
  --printers-json JSON   printer names as a JSON array of strings
  --fail                 answer every print-service request with "status":"error"
  --fail-message TEXT    the "data" of those answers (implies --fail)
  --refuse               accept no connections at all (the page's probe fails)
  --record FILE          append every request as one JSON line to FILE
  --max-seconds N        stop after N seconds
  --stop-on-stdin-close  stop when standard input reaches its end
  --help                 this text

The printer options add names in the order given. The first line on standard
output is "listening PORT" ("refusing PORT" with --refuse); then one line per
request. GET /__requests answers the recorded requests as a JSON array.
SIGTERM and SIGINT stop the program.`;

const HOST = '127.0.0.1';
// The port the page's port field shows until the user changes it (the main
// form's stored "12345" in src/app).
const DEFAULT_PORT = 12345;
const DEFAULT_PRINTERS = ['Stand-in Printer 1', 'Stand-in Printer 2'];
const DEFAULT_FAIL_MESSAGE = 'printer not ready (print stand-in started with --fail)';
const REQUESTS_PATH = '/__requests';
// A larger body is read to its end but not kept; the answer is an error
// (tests/e2e/print_stand_in.test.mjs sends one).
const MAX_BODY_BYTES = 16 * 1024 * 1024;
// Records kept in memory for GET /__requests; the --record file gets all.
const MAX_KEPT_RECORDS = 1000;

class UsageError extends Error {}

function namesFromJson(text) {
  let names;
  try { names = JSON.parse(text); } catch (e) { throw new UsageError('--printers-json: ' + e.message); }
  if (!Array.isArray(names) || names.some((n) => typeof n !== 'string')) {
    throw new UsageError('--printers-json: expected a JSON array of strings');
  }
  return names;
}

function numberOption(name, text, min, max, pattern = /^\d+(\.\d+)?$/) {
  const n = Number(text);
  if (!pattern.test(text) || n < min || n > max) {
    throw new UsageError(`--${name}: expected a number from ${min} to ${max}, got "${text}"`);
  }
  return n;
}

function readOptions(argv) {
  const { values, tokens } = parseArgs({
    args: argv,
    tokens: true,
    options: {
      port: { type: 'string' },
      printer: { type: 'string', multiple: true },
      printers: { type: 'string', multiple: true },
      'printers-json': { type: 'string', multiple: true },
      fail: { type: 'boolean' },
      'fail-message': { type: 'string' },
      refuse: { type: 'boolean' },
      record: { type: 'string' },
      'max-seconds': { type: 'string' },
      'stop-on-stdin-close': { type: 'boolean' },
      help: { type: 'boolean' },
    },
  });
  // The tokens keep the command-line order across the three printer options.
  let printers = null;
  for (const t of tokens) {
    if (t.kind !== 'option' || !t.name.startsWith('printer')) continue;
    printers ||= [];
    if (t.name === 'printer') printers.push(t.value);
    else if (t.name === 'printers') printers.push(...t.value.split(',').map((s) => s.trim()).filter((s) => s !== ''));
    else printers.push(...namesFromJson(t.value));
  }
  return {
    help: Boolean(values.help),
    port: values.port === undefined ? DEFAULT_PORT : numberOption('port', values.port, 0, 65535, /^\d+$/),
    printers: printers || DEFAULT_PRINTERS,
    failMessage: values['fail-message'] ?? (values.fail ? DEFAULT_FAIL_MESSAGE : null),
    refuse: Boolean(values.refuse),
    recordFile: values.record ?? null,
    maxSeconds: values['max-seconds'] === undefined ? null : numberOption('max-seconds', values['max-seconds'], 0, 1e6),
    stopOnStdinClose: Boolean(values['stop-on-stdin-close']),
  };
}

// The answer to one print-service request: {status, data} as the page reads it.
function serviceAnswer(options, path, parsed, nextJob) {
  const error = (data) => ({ status: 'error', data });
  if (path !== '/') return error(`nothing at ${path}: the print service takes POST /`);
  if (parsed.error !== undefined) return error('request body is not JSON: ' + parsed.error);
  const request = parsed.json;
  if (request === null || typeof request !== 'object' || Array.isArray(request)) {
    return error('request body is not a JSON object');
  }
  const known = request.method === 'getprinterlist' || request.method === 'printreport';
  if (!known) return error('unknown method: ' + JSON.stringify(request.method));
  if (options.failMessage !== null) return error(options.failMessage);
  if (request.method === 'getprinterlist') return { status: 'ok', data: options.printers.map((name) => ({ name })) };
  const printer = request.PrinterName ? `"${request.PrinterName}"` : 'the default printer';
  const preview = request.Preview === '1' ? ' (preview)' : '';
  return { status: 'ok', data: `job ${nextJob()}: report "${request.ReportName}" sent to ${printer}${preview}; the stand-in prints nothing` };
}

function parseBody(body) {
  if (body === '') return { json: null };
  try {
    return { json: parseLenientJson(body) };
  } catch (e) {
    return { json: null, error: e.message };
  }
}

// The page calls from another origin (http://localhost:8077 by default)
// without credentials, so the origin it sends can simply be echoed; a client
// that sends none (curl, a test) gets "*".
function corsHeaders(req) {
  const h = { 'Access-Control-Allow-Origin': req.headers.origin || '*', Vary: 'Origin' };
  if (req.method === 'OPTIONS') {
    h['Access-Control-Allow-Methods'] = 'GET, POST, OPTIONS';
    h['Access-Control-Allow-Headers'] = req.headers['access-control-request-headers'] || 'Content-Type';
    h['Access-Control-Max-Age'] = '600';
    // Chromium asks before a page from a less private address space calls a
    // service on the user's own machine.
    if (req.headers['access-control-request-private-network'] === 'true') {
      h['Access-Control-Allow-Private-Network'] = 'true';
    }
  }
  return h;
}

function jsonReply(code, value) {
  return { code, type: 'application/json; charset=utf-8', body: JSON.stringify(value) };
}

function startServer(options, recorder) {
  let jobs = 0;
  const reply = (req, path, parsed) => {
    switch (req.method) {
      case 'OPTIONS': return { code: 204, body: '' };
      case 'GET':
      case 'HEAD': return jsonReply(200, { status: 'ok', data: 'print stand-in ready' });
      case 'POST': return jsonReply(200, serviceAnswer(options, path, parsed, () => ++jobs));
      default: return { code: 405, headers: { Allow: 'GET, POST, OPTIONS' }, body: '' };
    }
  };

  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (req.method === 'GET' && path === REQUESTS_PATH) {
      const r = jsonReply(200, recorder.kept);
      res.writeHead(r.code, { ...corsHeaders(req), 'Content-Type': r.type, 'Cache-Control': 'no-store' });
      res.end(r.body);
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY_BYTES) chunks.push(chunk);
    });
    req.on('end', () => {
      const tooLarge = size > MAX_BODY_BYTES;
      const body = tooLarge ? '' : Buffer.concat(chunks).toString('utf8');
      const parsed = parseBody(body);
      const r = tooLarge
        ? jsonReply(413, { status: 'error', data: `request body larger than ${MAX_BODY_BYTES} bytes` })
        : reply(req, path, parsed);
      // Recorded before the answer goes out: a client that has its answer
      // finds its request in the record file and at /__requests.
      recorder.add({
        method: req.method, url: req.url, path, headers: req.headers, body, bodyBytes: size,
        json: parsed.json, ...(parsed.error !== undefined && { jsonError: parsed.error }),
        reply: { code: r.code, body: r.body },
      });
      res.writeHead(r.code, { ...corsHeaders(req), ...r.headers, ...(r.type && { 'Content-Type': r.type }), 'Cache-Control': 'no-store' });
      res.end(r.body);
    });
  });
  return server;
}

function makeRecorder(file) {
  const rec = { kept: [], count: 0 };
  rec.add = (record) => {
    const full = { seq: ++rec.count, time: new Date().toISOString(), ...record };
    rec.kept.push(full);
    if (rec.kept.length > MAX_KEPT_RECORDS) rec.kept.shift();
    if (file !== null) {
      try {
        fs.appendFileSync(file, JSON.stringify(full) + '\n');
      } catch (e) {
        process.stderr.write(`print stand-in: cannot record to ${file}: ${e.message}\n`);
      }
    }
    // JSON text keeps control characters of the request out of the terminal.
    const what = full.json && typeof full.json === 'object' && 'method' in full.json ? ' ' + JSON.stringify(full.json.method) : '';
    process.stdout.write(`${full.method} ${full.url}${what} -> ${full.reply.code}\n`);
  };
  return rec;
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

async function main() {
  let options;
  try {
    options = readOptions(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`print stand-in: ${e.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write(USAGE + '\n');
    return;
  }
  if (options.recordFile !== null) {
    try {
      fs.closeSync(fs.openSync(options.recordFile, 'a'));
    } catch (e) {
      process.stderr.write(`print stand-in: cannot record to ${options.recordFile}: ${e.message}\n`);
      process.exit(2);
    }
  }

  const server = startServer(options, makeRecorder(options.recordFile));
  // Nothing else keeps the process alive while it refuses.
  let keepAlive = null;
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    clearInterval(keepAlive);
    if (!server.listening) process.exit(0);
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  // Installed before the first line goes out: whoever reads "listening" may
  // signal at once.
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.maxSeconds !== null) setTimeout(stop, options.maxSeconds * 1000);
  if (options.stopOnStdinClose) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }

  let port;
  try {
    port = await listen(server, options.port);
  } catch (e) {
    process.stderr.write(`print stand-in: cannot listen on ${HOST}:${options.port}: ${e.code || e.message}\n`);
    process.exit(1);
  }
  if (options.refuse) {
    // The port was bound above so that we know no other service answers on
    // it; with the listener closed every connection attempt is refused.
    await new Promise((resolve) => server.close(resolve));
    keepAlive = setInterval(() => {}, 1 << 30);
  }
  if (!stopping) process.stdout.write(`${options.refuse ? 'refusing' : 'listening'} ${port}\n`);
}

main();
