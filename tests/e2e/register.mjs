// The registration example as a site: headless Chromium fills in
// register.html with cross-site scripting payloads in every field (text
// inputs, the textarea, the file's name, a cookie), and with raw Shift-JIS
// lead bytes before a quote and before '<', which no typing can send.
// Checked on every page the program answers with: no script of a payload
// runs, no element of one is in the page, and each value shows as it was
// typed (a stray lead byte as U+FFFD). A registration ends, through the 303
// of Post/Redirect/Get, on the GET result page with the cookie set
// (HttpOnly, SameSite=Lax), and reloading it posts nothing; "next" is
// followed only to a local path.
//
// Environment: FORMGATE_BASE_URL (the server), FORMGATE_CHROMIUM (the
// browser), FORMGATE_SCREENSHOT_DIR (where the screenshots go).
import { join } from 'node:path';
import { withChromium } from './chromium.mjs';

const base = process.env.FORMGATE_BASE_URL;
const shotDir = process.env.FORMGATE_SCREENSHOT_DIR ?? '.';

const failures = [];
function expect(what, actual, wanted) {
  if (actual !== wanted)
    failures.push(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
}

const xss = {
  name: '"><script>window.__xss = "name"</script>\'',
  comment: '</textarea><img src=x onerror="window.__xss = \'comment\'">&amp; <b>bold</b>',
  file: '<img src=x onerror=window.__xss=3>.png',
  cookie: '"><svg/onload=window.__xss=4>',
};
const valid = { email: 'taro@example.jp', zip: '\uFF11\uFF10\uFF10\uFF0D\uFF10\uFF10\uFF10\uFF11' };

// No payload ran and none left an element or an event handler in the page.
async function clean(page, where) {
  expect(`${where}: a payload's script ran`, await page.evaluate(() => window.__xss), undefined);
  const injected = await page.evaluate(() => [...document.querySelectorAll('*')]
    .filter((e) => ['SCRIPT', 'IMG', 'SVG', 'svg', 'B', 'IFRAME'].includes(e.tagName)
      || [...e.attributes].some((a) => a.name.startsWith('on')))
    .map((e) => e.outerHTML));
  expect(`${where}: elements of a payload`, JSON.stringify(injected), '[]');
}

async function submit(page) {
  const [answer] = await Promise.all([
    page.waitForNavigation(),
    page.locator('#register-form button[type="submit"]').click(),
  ]);
  return answer;
}

await withChromium(async (context) => {
  await context.addCookies([{ name: 'formgate', value: xss.cookie, url: base }]);
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST') posts.push(r.url()); });

  // A registration with payloads in the name, the comment, the file's name
  // and the cookie: 303 to the result page.
  expect('form page status', (await page.goto(`${base}/register.html`)).status(), 200);
  const form = page.locator('#register-form');
  await form.locator('[name="name"]').fill(xss.name);
  await form.locator('[name="email"]').fill(valid.email);
  await form.locator('[name="zip"]').fill(valid.zip);
  await form.locator('[name="comment"]').fill(xss.comment);
  await form.locator('[name="photo"]').setInputFiles({
    name: xss.file, mimeType: 'image/png', buffer: Buffer.from('\x89PNG\r\n'),
  });
  const done = await submit(page);
  const post = done.request().redirectedFrom();
  expect('the POST was redirected', post?.method(), 'POST');
  expect('the POST\'s status', (await post?.response())?.status(), 303);
  expect('the result page is fetched with', done.request().method(), 'GET');
  expect('result page status', done.status(), 200);
  expect('result page path', new URL(page.url()).pathname, '/cgi-bin/register');
  for (const [id, wanted] of [['name', xss.name], ['email', valid.email], ['zip', '100-0001'],
    ['comment', xss.comment], ['file', xss.file]])
    expect(`result ${id}`, await page.locator(`#done-${id}`).textContent(), wanted);
  expect('cookie shown', await page.locator('#cookie').textContent(), xss.cookie);
  await clean(page, 'result page');
  const member = (await context.cookies(base)).find((c) => c.name === 'member');
  expect('member cookie', member?.value, 'taro%40example.jp');
  expect('member cookie HttpOnly', member?.httpOnly, true);
  expect('member cookie SameSite', member?.sameSite, 'Lax');
  expect('member cookie path', member?.path, '/');
  expect('scripts cannot read it', (await page.evaluate(() => document.cookie)).includes('member'), false);
  await page.screenshot({ path: join(shotDir, 'e2e-register-done.png'), fullPage: true });

  // A reload fetches the result page again and posts nothing.
  const postsBefore = posts.length;
  const reloaded = await page.reload();
  expect('reload method', reloaded.request().method(), 'GET');
  expect('reload status', reloaded.status(), 200);
  expect('posts made by the reload', posts.length - postsBefore, 0);
  expect('result after the reload', await page.locator('#done-name').textContent(), xss.name);

  // Errors: the form again (422), each value as typed, a message by each
  // field at fault.
  await page.goto(`${base}/register.html`);
  const badEmail = '"><script>window.__xss = "email"</script>@example';
  const badZip = '<b>1</b>';
  await form.locator('[name="name"]').fill(xss.name);
  await form.locator('[name="email"]').fill(badEmail);
  await form.locator('[name="zip"]').fill(badZip);
  await form.locator('[name="comment"]').fill(xss.comment);
  await form.locator('[name="photo"]').setInputFiles({
    name: xss.file, mimeType: 'image/png', buffer: Buffer.from('\x89PNG\r\n'),
  });
  const again = await submit(page);
  expect('error page status', again.status(), 422);
  expect('error page charset', await page.evaluate(() => document.characterSet), 'Shift_JIS');
  expect('name kept', await form.locator('[name="name"]').inputValue(), xss.name);
  expect('email kept', await form.locator('[name="email"]').inputValue(), badEmail);
  expect('zip kept', await form.locator('[name="zip"]').inputValue(), badZip);
  expect('comment kept', await form.locator('[name="comment"]').inputValue(), xss.comment);
  expect('file name shown', await page.locator('#file-sent').textContent(), xss.file);
  expect('message by the e-mail field', await page.locator('#email-error').count(), 1);
  expect('message by the postal code', await page.locator('#zip-error').count(), 1);
  expect('no message by the name', await page.locator('#name-error').count(), 0);
  await clean(page, 'error page');
  await page.screenshot({ path: join(shotDir, 'e2e-register-errors.png'), fullPage: true });

  // Raw Shift-JIS lead bytes before a quote and before '<': the request's
  // body is replaced on its way, as a hostile client sends it.
  await page.goto(`${base}/register.html`);
  const raw = 'name=%82%22%3E%3Cscript%3Ewindow.__xss%3D6%3C%2Fscript%3E'
    + '&email=%82%3Cimg+src%3Dx+onerror%3Dwindow.__xss%3D7%3E'
    + '&zip=%E0%22+onfocus%3Dwindow.__xss%3D8+autofocus+x%3D%22'
    + '&comment=%E0%3C%2Ftextarea%3E%3Cscript%3Ewindow.__xss%3D9%3C%2Fscript%3E%FD';
  await page.route('**/cgi-bin/register', (route) => route.continue({
    postData: raw,
    headers: { ...route.request().headers(), 'content-type': 'application/x-www-form-urlencoded' },
  }), { times: 1 });
  await form.locator('[name="name"]').fill('x');
  const rawAnswer = await submit(page);
  expect('lead bytes: status', rawAnswer.status(), 422);
  expect('lead byte before a quote', await form.locator('[name="name"]').inputValue(),
    '\uFFFD"><script>window.__xss=6</script>');
  expect('lead byte before <', await form.locator('[name="email"]').inputValue(),
    '\uFFFD<img src=x onerror=window.__xss=7>');
  expect('lead byte before a quote in an attribute', await form.locator('[name="zip"]').inputValue(),
    '\uFFFD" onfocus=window.__xss=8 autofocus x="');
  expect('lead byte in the textarea', await form.locator('[name="comment"]').inputValue(),
    '\uFFFD</textarea><script>window.__xss=9</script>\uFFFD');
  await clean(page, 'lead bytes');

  // "next": a local path is followed, another site never.
  for (const [next, path] of [['/form.html', '/form.html'], ['//evil.example/', '/cgi-bin/register'],
    ['https://evil.example/', '/cgi-bin/register'], ['/\\evil.example/', '/cgi-bin/register']]) {
    await page.goto(`${base}/cgi-bin/register?next=${encodeURIComponent(next)}`);
    expect(`next ${next} kept in the form`, await form.locator('[name="next"]').inputValue(), next);
    await form.locator('[name="name"]').fill('\u5C71\u7530');
    await form.locator('[name="email"]').fill(valid.email);
    await form.locator('[name="zip"]').fill('100-0001');
    const after = await submit(page);
    const url = new URL(page.url());
    expect(`next ${next}: host`, url.host, new URL(base).host);
    expect(`next ${next}: path`, url.pathname, path);
    expect(`next ${next}: status`, after.status(), 200);
  }
  expect('dialogs opened', JSON.stringify(dialogs), '[]');
  await page.close();
});

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('registration: payloads shown as typed, none ran; PRG, cookie and next as expected');
