// The library's Shift_JIS mapping against a browser's: headless Chromium
// decodes every single byte and every two-byte sequence with
// TextDecoder('shift_jis'), and submits, from a Shift_JIS page, forms holding
// every character of the Basic Multilingual Plane from U+0020 on (surrogates
// excepted): each one the standard maps, and each one it does not, which the
// browser sends as "&#N;". Both are compared with what the library gives
// (the file that sjis_table_dump writes). Every difference is listed.
//
// The pages are served from memory (a routed origin); no web server is
// involved. Environment: FORMGATE_CHROMIUM (the browser),
// FORMGATE_SJIS_DUMP (the library's results).
import { readFileSync } from 'node:fs';
import { withChromium } from './chromium.mjs';

const origin = 'http://formgate.test';

const decodes = new Map(); // hex bytes -> hex code points
const encodes = new Map(); // code point -> hex bytes
for (const line of readFileSync(process.env.FORMGATE_SJIS_DUMP, 'latin1').split('\n')) {
  const [kind, key, ...rest] = line.split(' ');
  if (kind === 'D')
    decodes.set(key, rest.join(' '));
  else if (kind === 'E')
    encodes.set(parseInt(key, 16), rest.join(''));
}
if (decodes.size !== 256 + 65536 || encodes.size !== 65536 - 2048)
  throw new Error(`the library's results are incomplete: ${decodes.size}, ${encodes.size}`);

const differences = [];
const hex = (bytes) => [...bytes].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');

// The bytes of one urlencoded value, as the form sent them.
function formBytes(value) {
  const out = [];
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c === '+')
      out.push(0x20);
    else if (c === '%') {
      out.push(parseInt(value.substr(i + 1, 2), 16));
      i += 2;
    } else
      out.push(c.charCodeAt(0));
  }
  return out;
}

await withChromium(async (context) => {
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  let posted = null;
  await page.route(`${origin}/**`, async (route) => {
    const request = route.request();
    if (request.method() === 'POST') {
      posted = request.postDataBuffer().toString('latin1');
      await route.fulfill({ status: 200, contentType: 'text/plain', body: 'ok' });
    } else {
      await route.fulfill({
        status: 200,
        contentType: 'text/html; charset=Shift_JIS',
        body: '<!DOCTYPE html><html><head><title>t</title></head><body>'
          + '<form method="post" action="/submit" accept-charset="Shift_JIS"></form></body></html>',
      });
    }
  });
  await page.goto(`${origin}/form.html`);
  const charset = await page.evaluate(() => document.characterSet);
  if (charset !== 'Shift_JIS')
    throw new Error(`the page's encoding is ${charset}`);

  // Decoding: every single byte and every pair, one TextDecoder call each.
  const decoded = await page.evaluate(() => {
    const d = new TextDecoder('shift_jis');
    const out = [];
    const cps = (s) => [...s].map((c) => c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')).join(' ');
    for (let b = 0; b < 256; b++)
      out.push(cps(d.decode(new Uint8Array([b]))));
    for (let code = 0; code < 65536; code++)
      out.push(cps(d.decode(new Uint8Array([code >> 8, code & 0xFF]))));
    return out;
  });
  let k = 0;
  for (let b = 0; b < 256; b++, k++) {
    const key = hex([b]);
    if (decodes.get(key) !== decoded[k])
      differences.push(`decode ${key}: browser ${decoded[k]}, library ${decodes.get(key)}`);
  }
  for (let code = 0; code < 65536; code++, k++) {
    const key = hex([code >> 8, code & 0xFF]);
    if (decodes.get(key) !== decoded[k])
      differences.push(`decode ${key}: browser ${decoded[k]}, library ${decodes.get(key)}`);
  }
  console.log(`decoded ${k} byte sequences`);

  // Encoding: forms of 4096 hidden fields, one character each (control
  // characters excepted: form submission rewrites line breaks).
  const chars = [];
  for (let cp = 0x20; cp < 0x10000; cp++)
    if (cp < 0xD800 || cp > 0xDFFF)
      chars.push(cp);
  let mapped = 0;
  for (let at = 0; at < chars.length; at += 4096) {
    const chunk = chars.slice(at, at + 4096);
    posted = null;
    await page.evaluate((cps) => {
      const form = document.forms[0];
      form.replaceChildren();
      for (const cp of cps) {
        const input = document.createElement('input');
        input.type = 'hidden';
        input.name = `c${cp.toString(16)}`;
        input.value = String.fromCodePoint(cp);
        form.appendChild(input);
      }
    }, chunk);
    await Promise.all([page.waitForURL(`${origin}/submit`), page.evaluate(() => document.forms[0].submit())]);
    if (posted === null)
      throw new Error('no form data was sent');
    const got = new Map();
    for (const pair of posted.split('&')) {
      const eq = pair.indexOf('=');
      got.set(parseInt(pair.slice(1, eq), 16), hex(formBytes(pair.slice(eq + 1))));
    }
    for (const cp of chunk) {
      const wanted = encodes.get(cp);
      const browser = got.get(cp);
      if (!wanted.startsWith('2623'))
        mapped++;
      if (browser !== wanted)
        differences.push(`encode U+${cp.toString(16).toUpperCase().padStart(4, '0')}: browser ${browser}, library ${wanted}`);
    }
    await page.goto(`${origin}/form.html`);
  }
  console.log(`submitted ${chars.length} characters, ${mapped} of them with a code`);
});

if (differences.length) {
  console.error(`${differences.length} differences:\n${differences.join('\n')}`);
  process.exit(1);
}
console.log("the browser's Shift_JIS and the library's agree on every code and character");
