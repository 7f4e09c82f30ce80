#!/usr/bin/env node
// Differential test: the same inputs go to Node's WHATWG URL and to q_url_cli, and every
// component of the two results must agree.
//
// usage: node differential.js <path to q_url_cli> [wpt data folder, default tests/data/wpt]
//
// Inputs: the urltestdata.json entries and a generated set:
// combinations of URL pieces, relative references against a few bases, and seeded random
// strings over an alphabet of delimiters and troublesome code points.
//
// Node lags the URL Standard in places (its URL parser and IDNA data are those of its release),
// so a disagreement is counted as Node's, not ours, by rule: either the input is a
// urltestdata.json entry, ours matches the entry's expectation and Node's does not; or the input
// has one of the traits listed in nodeLag() below, each a place where Node's parser is known to
// differ from the standard. Every other disagreement fails the test. Generated hosts keep to
// names whose IDNA result does not depend on the Unicode version.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const cli = process.argv[2];
const wptDir = process.argv[3] || path.join(__dirname, '..', '..', 'data', 'wpt');
if (!cli) {
  console.error('usage: node differential.js <q_url_cli> [wpt dir]');
  process.exit(2);
}

const KEYS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];

// ---- inputs ----
const cases = []; // { input, base, expected? }
const seen = new Set();
function add(input, base, expected) {
  input = input.toWellFormed();
  if (base !== null && base !== undefined) base = base.toWellFormed();
  else base = null;
  const key = JSON.stringify([input, base]);
  if (seen.has(key)) return;
  seen.add(key);
  cases.push({ input, base, expected });
}

let collected = 0;
const dataFile = path.join(wptDir, 'urltestdata.json');
if (!fs.existsSync(dataFile)) {
  console.error(`${dataFile} not found`);
  process.exit(1);
}
// The file has lone surrogates in escapes; JSON.parse keeps them and toWellFormed replaces them,
// as the URL constructor's USVString conversion does.
for (const e of JSON.parse(fs.readFileSync(dataFile, 'utf8'))) {
  if (typeof e !== 'object') continue;
  add(e.input, e.base, e);
  collected++;
}

const schemes = ['http', 'https', 'HTTP', 'ws', 'wss', 'ftp', 'file', 'foo', 'blob', 'mailto', 'data', 'javascript', 'git+ssh', 'a.b-c'];
const hosts = ['example.com', 'EXAMPLE.COM', 'a.b.c', 'ex%41mple.com', '127.0.0.1', '127.1', '0x7f.0.0.1', '0177.0.0.1',
  '4294967295', '4294967296', '1.2.3.4.', '1.2.3.4.5', '[::1]', '[0:0:0:0:0:0:0:1]', '[::ffff:1.2.3.4]', '[1:2::3:4]',
  '[1::]', '[::]', '[2001:db8::1:0:0:1]', '[::1', 'ex ample', 'a..b', '', 'user@host', 'u:p@host', ':@host',
  'host:8080', 'host:0', 'host:65535', 'host:65536', 'host:', 'host:08', 'localhost', 'LOCALHOST', 'xn--nxasmq6b.com',
  'b\u00fccher.de', 'FA\u00dfe.de', '\u0441\u0430\u0439\u0442.\u0440\u0444', '%F0%9F%92%A9.com', 'a%2Eb', '%zz', 'a<b', 'a^b', 'a|b'];
const paths = ['', '/', '/a/b', '/a/../b', '/a/./b/', '/%2e/x', '/%2E%2e/x', '/a/b/..', '\\a\\b', '/a b', '/\u00fc',
  '/C:/x', '/C|/x', '/a%2fb', '/{}^`', '/..', '//x', '/a;b=c'];
const tails = ['', '?', '?q=1&r=a+b', "?'\"<>", '?\u00e9', '#', '#f', '#a b', '#\u00e9`', '?q#f', '?#'];

for (const s of schemes) {
  for (const h of hosts) {
    for (const p of ['', '/a/../b', '/%2e/x']) add(`${s}://${h}${p}`, null);
  }
  for (const p of paths) for (const t of tails) add(`${s}://example.com${p}${t}`, null);
  for (const t of ['x', '/x', 'x y ', 'x y ?q', ' x ', '//x', 'C:/x', 'C|', 'a:b@c']) add(`${s}:${t}`, null);
}

const bases = ['http://example.com/a/b?q#f', 'file:///C:/dir/file', 'file://host/a/b', 'foo://h/a/b', 'foo:/a/b',
  'mailto:x@y', 'data:text/plain,x', 'https://u:p@h:8443/p'];
const relatives = ['', '.', '..', '../..', './x', 'x', '/x', '//h2/x', '///x', '?q', '#f', '\\x', '\\\\h\\x', 'C:',
  'C|/x', '/C:', 'file:x', 'http:x', 'http:/x', 'foo:x', ' \t\nx\r ', '%2e%2e/x', 'x/%2E./y', ':', '@', 'a:b'];
for (const b of bases) for (const r of relatives) add(r, b);

// Seeded random strings: the same inputs on every run.
let seed = 0x5eed1234;
function rand(n) {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return (seed >>> 8) % n;
}
const alphabet = ['a', 'B', '0', '9', '.', ':', '/', '\\', '?', '#', '@', '[', ']', '%', '%2e', '%41', ' ', '\t', '\n',
  '\u0000', '\u001f', '\u007f', '\u00e9', '\u00df', '\ufffd', '\u{1f4a9}', '+', '-', '|', '^', '`', '{', "'", '"', '<'];
const starts = ['http://', 'https://', 'file://', 'file:', 'foo://', 'foo:', 'ws:', 'http:', '', '//', '/'];
for (let i = 0; i < 3000; i++) {
  let s = starts[rand(starts.length)];
  const n = 1 + rand(14);
  for (let k = 0; k < n; k++) s += alphabet[rand(alphabet.length)];
  add(s, rand(3) === 0 ? bases[rand(bases.length)] : null);
}

// ---- run both ----
function viaNode(c) {
  try {
    const u = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
    const r = {};
    for (const k of KEYS) r[k] = u[k];
    return r;
  } catch {
    return { failure: true };
  }
}

const lines = cases.map((c) => JSON.stringify({ input: c.input, base: c.base })).join('\n') + '\n';
const run = spawnSync(cli, [], { input: lines, maxBuffer: 256 * 1024 * 1024, encoding: 'utf8' });
if (run.status !== 0) {
  console.error(`q_url_cli failed: status ${run.status} ${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
if (ours.length !== cases.length) {
  console.error(`q_url_cli printed ${ours.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

// Places where Node's URL parser differs from the standard. Each returns a reason when the
// disagreement is that one: for two of them, our result with the newer encoding undone must
// then equal Node's exactly.
const SPECIAL = new Set(['ftp:', 'file:', 'http:', 'https:', 'ws:', 'wss:']);
function undo(r, from, to) {
  if (r.failure) return r;
  const out = { ...r };
  for (const k of ['href', 'pathname']) out[k] = out[k].split(from).join(to);
  return out;
}
function nodeLag(c, mine, theirs) {
  const input = c.input.replace(/[\t\n\r]/g, '');
  // The path percent-encode set includes '^' now (urltestdata.json: "foo://host/ !\"$%&'()*+,...^_`{|}~").
  if (input.includes('^') && same(undo(mine, '%5E', '^'), theirs)) return "'^' in a path";
  // A space before '?' or '#' in an opaque path becomes %20 now (urltestdata.json: "non-special:opaque  ?hi").
  if (/ [?#]/.test(input) && same(undo(mine, '%20', ' '), theirs)) return "space before '?' or '#'";
  // Node drops the last path segment of a non-special URL ending in a '..' segment ("foo://h/.." gives "foo://h").
  if (!mine.failure && !SPECIAL.has(mine.protocol) && /(^|\/)(\.|%2e){2}([?#]|$)/i.test(input)) return "non-special path ending in '..'";
  // Node resolves some references against an opaque-path base that the standard rejects ("?\u007f" against data:x).
  if (c.base !== null && /^[a-z][a-z0-9+.-]*:[^/]/i.test(c.base) && !/^(https?|wss?|ftp|file):/i.test(c.base)) return 'reference against an opaque-path base';
  return null;
}

function same(a, b) {
  if (a.failure || b.failure) return !!a.failure === !!b.failure;
  return KEYS.every((k) => a[k] === b[k]);
}
function matchesExpectation(r, e) {
  if (e.failure) return !!r.failure;
  if (r.failure) return false;
  return KEYS.every((k) => !(k in e) || e[k] === r[k]);
}

let passed = 0, failed = 0, nodeBehind = 0;
const lagCounts = {};
for (let i = 0; i < cases.length; i++) {
  const c = cases[i], mine = ours[i], theirs = viaNode(c);
  if (same(mine, theirs)) {
    passed++;
    continue;
  }
  if (c.expected && matchesExpectation(mine, c.expected) && !matchesExpectation(theirs, c.expected)) {
    nodeBehind++;
    lagCounts['urltestdata.json expectation'] = (lagCounts['urltestdata.json expectation'] || 0) + 1;
    continue;
  }
  const lag = c.expected ? null : nodeLag(c, mine, theirs);
  if (lag) {
    nodeBehind++;
    lagCounts[lag] = (lagCounts[lag] || 0) + 1;
    continue;
  }
  failed++;
  if (failed <= (process.env.DIFF_SHOW ? 100000 : 40)) {
    console.log(`MISMATCH input=${JSON.stringify(c.input)} base=${JSON.stringify(c.base)}`);
    console.log(`  node: ${JSON.stringify(theirs)}`);
    console.log(`  ours: ${JSON.stringify(mine)}`);
  }
}
console.log(`differential: ${cases.length} inputs (${collected} from urltestdata.json) against Node ${process.version}`);
for (const [why, n] of Object.entries(lagCounts)) console.log(`  skipped as Node's deviation (${why}): ${n}`);
console.log(`${passed} passed, ${failed} failed, ${nodeBehind} skipped`);
process.exit(failed === 0 ? 0 : 1);
