// A real browser fills in the registration form: headless Chromium opens the
// Shift_JIS page normalize.html, types what a Japanese user types (a reading
// in half-width katakana and hiragana, full-width digits and hyphens,
// full-width spaces around the name, a full-width e-mail address), submits
// it, and reads the answer of the normalize_form example: each field as
// typed and as the text classes tidied it, with its character count and
// width. Then the same text goes in from normalize.html and from its UTF-8
// twin normalize_utf8.html, whose answers must agree byte for byte and value
// for value. Screenshots of the answers go into the build folder.
//
// Environment: FORMGATE_BASE_URL (the server), FORMGATE_CHROMIUM (the
// browser), FORMGATE_SCREENSHOT_DIR (where the screenshot goes).
import { join } from 'node:path';
import { withChromium } from './chromium.mjs';

const base = process.env.FORMGATE_BASE_URL;
const shotDir = process.env.FORMGATE_SCREENSHOT_DIR ?? '.';

// Per field: what is typed, what the answer shows as received where that
// differs from it, and what the library makes of it. A count is characters;
// a width is Shift-JIS bytes, 1 a half-width and 2 a full-width character.
const fields = [
  {
    // ideographic spaces around "Yamada Taro" in kanji
    name: 'name',
    typed: '\u3000\u5C71\u7530 \u592A\u90CE\u3000',
    typedCount: 7, typedWidth: 13,
    result: '\u5C71\u7530 \u592A\u90CE', count: 5, width: 9,
  },
  {
    // "yamada" in half-width katakana, DA as TA and the voiced mark;
    // "tarou" in hiragana. Full-width katakana come out, DA as one
    // character, and the space as an ideographic space.
    name: 'reading',
    typed: '\uFF94\uFF8F\uFF80\uFF9E \u305F\u308D\u3046',
    typedCount: 8, typedWidth: 11,
    result: '\u30E4\u30DE\u30C0\u3000\u30BF\u30ED\u30A6', count: 7, width: 14,
  },
  {
    // full-width digits with the full-width hyphen U+2010
    name: 'tel',
    typed: '\uFF10\uFF13\u2010\uFF11\uFF12\uFF13\uFF14\u2010\uFF15\uFF16\uFF17\uFF18',
    typedCount: 12, typedWidth: 24,
    result: '03-1234-5678', count: 12, width: 12,
  },
  {
    // full-width digits with the minus sign U+2212, which the browser's
    // Shift_JIS encoder sends as the full-width minus 0x817C; that reads
    // back as FULLWIDTH HYPHEN-MINUS
    name: 'zip',
    typed: '\uFF11\uFF10\uFF10\u2212\uFF10\uFF10\uFF10\uFF11',
    received: '\uFF11\uFF10\uFF10\uFF0D\uFF10\uFF10\uFF10\uFF11',
    typedCount: 8, typedWidth: 16,
    result: '100-0001', count: 8, width: 8,
  },
  {
    // yamada.taro@example.jp in full-width forms
    name: 'email',
    typed: '\uFF59\uFF41\uFF4D\uFF41\uFF44\uFF41\uFF0E\uFF54\uFF41\uFF52\uFF4F'
      + '\uFF20\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45\uFF0E\uFF4A\uFF50',
    typedCount: 22, typedWidth: 44,
    result: 'yamada.taro@example.jp', count: 22, width: 22,
  },
  {
    // "yoroshiku onegai shimasu." then a line break and an ideographic
    // space, trimmed off. The browser sends the line break as CR LF (both
    // counted), which the answer page's text holds as one line feed.
    name: 'comment',
    typed: '\u3088\u308D\u3057\u304F\u304A\u9858\u3044\u3057\u307E\u3059\u3002\n\u3000',
    typedCount: 14, typedWidth: 26,
    result: '\u3088\u308D\u3057\u304F\u304A\u9858\u3044\u3057\u307E\u3059\u3002',
    count: 11, width: 22,
  },
];

const failures = [];
function expect(what, actual, wanted) {
  if (actual !== wanted)
    failures.push(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
}

await withChromium(async (context) => {
  const page = await context.newPage();
  const formPage = await page.goto(`${base}/normalize.html`);
  expect('form page status', formPage.status(), 200);
  expect('form page charset', await page.evaluate(() => document.characterSet), 'Shift_JIS');

  const form = page.locator('#register-form');
  const names = await form.locator('input[type="text"], textarea')
    .evaluateAll((inputs) => inputs.map((f) => f.name));
  expect('the form\'s fields', names.join(' '), fields.map((f) => f.name).join(' '));
  for (const f of fields)
    await form.locator(`[name="${f.name}"]`).fill(f.typed);

  const [answer] = await Promise.all([
    page.waitForNavigation(),
    form.locator('button[type="submit"]').click(),
  ]);
  expect('answer status', answer.status(), 200);
  expect('answer content type', answer.headers()['content-type'], 'text/html; charset=Shift_JIS');
  expect('answer charset', await page.evaluate(() => document.characterSet), 'Shift_JIS');

  for (const f of fields) {
    const row = page.locator(`#fields tr#${f.name}`);
    const cell = (name) => row.locator(`td.${name}`).textContent();
    expect(`${f.name} as received`, await cell('typed'), f.received ?? f.typed);
    expect(`${f.name} typed characters`, await cell('typed-chars'), String(f.typedCount));
    expect(`${f.name} typed width`, await cell('typed-width'), String(f.typedWidth));
    expect(`${f.name} normalized`, await cell('result'), f.result);
    expect(`${f.name} characters`, await cell('result-chars'), String(f.count));
    expect(`${f.name} width`, await cell('result-width'), String(f.width));
  }

  const shot = join(shotDir, 'e2e-normalize.png');
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`registration: ${fields.length} fields read back; screenshot ${shot}`);
  await page.close();

  // The same text from the Shift_JIS page and from its UTF-8 twin, whose
  // fields the program converts (its _charset_ field says UTF-8): the
  // program must see the same bytes, and both answers, each in its page's
  // encoding, must show the same values. The comment holds the characters
  // where the encodings part ways: a wave dash and a fullwidth tilde, a
  // fullwidth reverse solidus, a minus sign, circled one, the IBM taka, a
  // cent sign. Shift_JIS has no wave dash or cent sign: the browser sends
  // them as character references, and the UTF-8 fields become the same.
  const twinComment = '\u301C\uFF5E\uFF3C\u2212\u2460\u9AD9\u00A2';
  const twinReceived = '&#12316;\uFF5E\uFF3C\uFF0D\u2460\u9AD9&#162;';
  const answers = {};
  for (const [file, charset] of [['normalize.html', 'Shift_JIS'], ['normalize_utf8.html', 'UTF-8']]) {
    const twin = await context.newPage();
    const opened = await twin.goto(`${base}/${file}`);
    expect(`${file} status`, opened.status(), 200);
    expect(`${file} charset`, await twin.evaluate(() => document.characterSet), charset);
    const twinForm = twin.locator('#register-form');
    for (const f of fields)
      await twinForm.locator(`[name="${f.name}"]`).fill(f.name === 'comment' ? twinComment : f.typed);
    const [reply] = await Promise.all([
      twin.waitForNavigation(),
      twinForm.locator('button[type="submit"]').click(),
    ]);
    expect(`${file} answer content type`, reply.headers()['content-type'],
      `text/html; charset=${charset}`);
    expect(`${file} answer charset`, await twin.evaluate(() => document.characterSet), charset);
    answers[file] = await twin.$$eval('#fields tr[id]', (rows) => rows.map((tr) => ({
      id: tr.id,
      bytes: tr.dataset.bytes,
      cells: [...tr.querySelectorAll('td')].map((td) => td.textContent),
    })));
    await twin.screenshot({ path: join(shotDir, `e2e-${file.replace('.html', '')}-twin.png`), fullPage: true });
    await twin.close();
  }
  const sjisRows = answers['normalize.html'];
  const utf8Rows = answers['normalize_utf8.html'];
  expect('twin row count', utf8Rows.length, fields.length);
  sjisRows.forEach((row, i) => {
    expect(`${row.id}: bytes the program saw from both pages`, utf8Rows[i]?.bytes, row.bytes);
    expect(`${row.id}: both answers`, JSON.stringify(utf8Rows[i]?.cells), JSON.stringify(row.cells));
  });
  const comment = sjisRows.find((row) => row.id === 'comment');
  expect('comment as received', comment?.cells[0], twinReceived);
  expect('comment normalized', comment?.cells[3], twinReceived);
  console.log(`twins: ${sjisRows.length} fields alike from the Shift_JIS and the UTF-8 page`);
});

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('every field came back normalized as expected');
