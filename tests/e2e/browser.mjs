// A real browser submits the example form: headless Chromium opens the
// Shift_JIS page, types Japanese and ASCII text into its fields, submits the
// GET form, the POST form and the multipart form with a real file chosen in
// its file field, and reads the answer page of the example CGI program.
// Every value must come back exactly as typed, by name and by position, and
// the file with its name, size and every byte; the cookie the browser holds
// must be read too. A screenshot of each answer goes into the build folder.
//
// Environment: FORMGATE_BASE_URL (the server), FORMGATE_CHROMIUM (the
// browser), FORMGATE_SCREENSHOT_DIR (where the screenshots go).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withChromium } from './chromium.mjs';

const base = process.env.FORMGATE_BASE_URL;
const shotDir = process.env.FORMGATE_SCREENSHOT_DIR ?? '.';

// What is typed into the fields of the forms, by field name: hiragana, kanji,
// half-width katakana, a full-width space (U+3000), ASCII with the form
// encoding's own characters, and a line break in the textarea. The
// half-width TA is the byte 0xC0, which a web server may take for overlong
// UTF-8.
const typed = {
  // "yamada" in hiragana, a full-width space, "Taro" in kanji
  name: '\u3084\u307E\u3060\u3000\u592A\u90CE',
  // "hankaku" in half-width katakana, then ASCII
  x: '\uFF8A\uFF9D\uFF76\uFF78 a&b=c+d%20 100%',
  // "first line" and "hiragana", a line break, "second line", "kanji" and
  // "katakana" in half-width katakana (its TA), then ASCII
  memo: '\u4E00\u884C\u76EE \u3072\u3089\u304C\u306A\n'
    + '\u4E8C\u884C\u76EE \u6F22\u5B57 \uFF76\uFF80\uFF76\uFF85 &=+%',
};

// The file chosen in the multipart form: bytes that text-mode reading
// would change (0x00, CR, LF, 0x1A), 0xFF, a line like a delimiter, and a
// Shift-JIS character whose trail byte is 0x5C. Its name, in UTF-8 on disk,
// holds U+8868, which is 0x95 0x5C in the Shift_JIS the browser sends it in:
// the 0x5C is no path separator.
const fileBytes = Buffer.from([0x00, 0x0D, 0x0A, 0x1A, 0xFF, 0x0D, 0x0D, 0x0A, 0x2D, 0x2D,
  0x0D, 0x0A, 0x95, 0x5C, 0x00, 0x1A]);
// "display test" in kanji and katakana
const fileName = '\u8868\u793A\u30C6\u30B9\u30C8.bin';
// The cookie the browser holds for the server; quoted, as some sites send it.
const cookie = { name: 'formgate', value: '"e2e-cookie"' };

const failures = [];
function expect(what, actual, wanted) {
  if (actual !== wanted)
    failures.push(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
}

// The rows of the answer's field table, as text exactly as the page holds it.
async function answerRows(page) {
  return page.$$eval('#fields tr', (rows) =>
    rows.slice(1).map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
}

// The rows of cells of a table of the answer page by its id, as text; a
// heading row has no cells and is left out.
async function tableRows(page, id) {
  return page.$$eval(`#${id} tr`, (rows) => rows
    .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent))
    .filter((cells) => cells.length > 0));
}

// Submits one form of the example page, its text fields typed and its file
// field, if it has one, given `filePath`, and checks the answer's fields.
// Returns the answer page.
async function submit(context, method, formId, filePath) {
  const page = await context.newPage();
  const formPage = await page.goto(`${base}/form.html`);
  expect(`${method} form page status`, formPage.status(), 200);
  expect(`${method} form page charset`, await page.evaluate(() => document.characterSet), 'Shift_JIS');

  // Each form's text fields in the page's order; every one of them is typed.
  const form = page.locator(`#${formId}`);
  const names = await form.locator('input[type="text"], textarea')
    .evaluateAll((fields) => fields.map((f) => f.name));
  const sent = names.map((name) => [name, typed[name]]);
  for (const [name, value] of sent) {
    if (value === undefined)
      throw new Error(`no text to type into the field ${name}`);
    await form.locator(`[name="${name}"]`).fill(value);
  }
  const hidden = await form.locator('input[type="hidden"]').getAttribute('value');
  const fileFields = await form.locator('input[type="file"]').evaluateAll((f) => f.map((x) => x.name));
  if (filePath)
    for (const name of fileFields)
      await form.locator(`[name="${name}"]`).setInputFiles(filePath);

  const [answer] = await Promise.all([
    page.waitForNavigation(),
    form.locator('button[type="submit"]').click(),
  ]);
  expect(`${method} answer status`, answer.status(), 200);
  expect(`${method} answer content type`, answer.headers()['content-type'],
    'text/html; charset=Shift_JIS');
  expect(`${method} answer charset`, await page.evaluate(() => document.characterSet), 'Shift_JIS');
  if (method === 'get')
    expect('GET request carries the fields in its URL', new URL(page.url()).search !== '', true);

  // The form's hidden field comes first, then the fields in the page's order,
  // a file field's value being the file's name.
  const wanted = [['form', hidden], ...sent, ...fileFields.map((name) => [name, fileName])];
  const rows = await answerRows(page);
  expect(`${method} field count`, rows.length, wanted.length);
  wanted.forEach(([name, value], i) => {
    const row = rows[i] ?? [];
    expect(`${method} row ${i} position`, row[0], String(i));
    expect(`${method} row ${i} name`, row[1], name);
    expect(`${method} ${name} by name`, row[2], value);
    expect(`${method} ${name} by position`, row[3], value);
    expect(`${method} ${name} field`, row[4], `${name}=${value}`);
  });

  const shot = join(shotDir, `e2e-answer-${method}.png`);
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`${method.toUpperCase()}: ${rows.length} fields read back; screenshot ${shot}`);
  return page;
}

// The multipart form: the file comes back as an upload, byte for byte, and
// the cookie beside it.
async function submitUpload(context, filePath) {
  const page = await submit(context, 'multipart', 'upload-form', filePath);
  expect('upload status', await page.textContent('#upload-status'), 'status: OK');
  const hex = [...fileBytes].map((b) => b.toString(16).padStart(2, '0')).join(' ');
  const uploads = await tableRows(page, 'uploads');
  expect('upload count', uploads.length, 1);
  const [index, name, shortName, sentName, type, size, bytes] = uploads[0] ?? [];
  expect('upload position', index, '0');
  expect('upload field name', name, 'file');
  expect('upload file name', shortName, fileName);
  expect('upload file name as sent', sentName, fileName);
  expect('upload type', type, 'application/octet-stream');
  expect('upload size', size, String(fileBytes.length));
  expect('upload bytes', bytes, hex);
  const cookies = await tableRows(page, 'cookies');
  expect('cookie', JSON.stringify(cookies), JSON.stringify([['formgate', 'e2e-cookie']]));
  console.log(`MULTIPART: ${fileName}, ${size} bytes read back; cookie read`);
  await page.close();
}

// A folder for the file to upload, removed afterwards.
const files = mkdtempSync(join(tmpdir(), 'formgate-upload-'));
try {
  await withChromium(async (context) => {
    await context.addCookies([{ ...cookie, url: base }]);
    await (await submit(context, 'get', 'get-form')).close();
    await (await submit(context, 'post', 'post-form')).close();
    const filePath = join(files, fileName);
    writeFileSync(filePath, fileBytes);
    await submitUpload(context, filePath);
  });
} finally {
  rmSync(files, { recursive: true, force: true });
}

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('every value came back exactly as typed');
