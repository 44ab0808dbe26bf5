// "paired" access mode in the browser: the desk PC's Access panel shows
// pairing QR codes; a tablet on another device of the network opens one and
// runs the controller; a browser that is not paired is told how to pair,
// and "Unpair every device" disconnects the tablet.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, OtherDevice, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
// An unpaired request, and a tablet's reconnections after it was unpaired.
const UNPAIRED = /status of 401|WebSocket connection to .* failed/;
// The pairing links, which only the desk PC may see.
const NOT_THE_DESK = /status of 403 .*\/api\/pairing/;

const made = OtherDevice.make();

describe('paired access', { skip: made.reason }, () => {
  let server;
  let desk;
  let tablet;
  let deskPage;
  const pages = [];

  before(async () => {
    server = await Server.start({ serverConfig: { access: 'paired' } });
    desk = await Browser.launch();
    tablet = await Browser.launch({ device: made.device });
    deskPage = await desk.open(server.url('/controller/'), { allow: [NO_ROSTER] });
    pages.push(deskPage);
    await deskPage.locator('#connection[data-status="open"]').waitFor();
  });

  after(async () => {
    await desk?.close();
    await tablet?.close();
    await server?.dispose();
    made.device.remove();
    for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
  });

  test('the desk PC pairs a tablet through a QR code, and can unpair it', async (t) => {
    const pairing = JSON.parse(await server.request('GET', '/api/pairing'));
    if (new URL(pairing.controller).hostname === '127.0.0.1') {
      t.skip('this machine has no LAN address for the other device to reach');
      return;
    }
    await deskPage.click('.tab[data-tab="access"]');
    await deskPage.locator('#access-list:not([aria-busy])').waitFor();
    const urls = deskPage.locator('.access-url');
    assert.deepEqual(await urls.allTextContents(), [pairing.controller, pairing.overlay]);
    const codes = deskPage.locator('.qr svg');
    assert.equal(await codes.count(), 2);
    const controllerCode = await codes.first().getAttribute('aria-label');
    assert.equal(controllerCode, pairing.controller);
    assert.match(controllerCode, /\/pair\?key=[0-9a-f]{32}&to=\/controller\/$/);
    await deskPage.locator('.unpair').waitFor();
    await screenshot(deskPage, 'controller-access-paired.png');

    // A tablet of another device, not paired: the how-to-pair page.
    const lanURL = new URL(pairing.controller);
    const stranger = await tablet.open(`${lanURL.origin}/controller/`, { width: 820, height: 1180, allow: [UNPAIRED] });
    pages.push(stranger);
    assert.match(await stranger.locator('h1').textContent(), /not paired/);
    assert.equal(await stranger.locator('#connection').count(), 0);

    // The tablet opens the QR code's URL and runs the controller.
    const paired = await tablet.open(controllerCode, { width: 820, height: 1180, allow: [NO_ROSTER, UNPAIRED, NOT_THE_DESK] });
    pages.push(paired);
    assert.equal(new URL(paired.url()).pathname, '/controller/');
    await paired.locator('#connection[data-status="open"]').waitFor();
    // Its Access panel shows no pairing links: those are the desk PC's.
    await paired.click('.tab[data-tab="access"]');
    await paired.locator('.access-list .notice').waitFor();
    assert.equal(await paired.locator('.unpair').count(), 0);
    assert.ok(!(await paired.locator('.access-list').textContent()).includes(pairing.key));
    await paired.click('.tab[data-tab="main"]');
    const before = JSON.parse(await server.request('GET', '/api/state')).data.tarv[0].pScore1;
    await paired.click('#plus1');
    await paired.waitForFunction((n) => document.querySelector('#score1')?.textContent === String(n), before + 1);
    await deskPage.click('.tab[data-tab="main"]');
    await deskPage.waitForFunction((n) => document.querySelector('#score1')?.textContent === String(n), before + 1);

    // "Unpair every device", pressed twice: the tablet's connection ends, and
    // it cannot come back without pairing again.
    await deskPage.click('.tab[data-tab="access"]');
    // Showing the panel fetches it again and draws fresh cards: press the
    // button of the cards drawn then.
    await deskPage.locator('#access-list:not([aria-busy])').waitFor();
    await deskPage.click('.unpair');
    await deskPage.click('.unpair');
    await deskPage.waitForFunction((old) => {
      const first = document.querySelector('.access-url')?.textContent ?? old;
      return first !== old;
    }, pairing.controller);
    await paired.locator('#connection:not([data-status="open"])').waitFor({ timeout: 5000 });
    await paired.reload();
    assert.match(await paired.locator('h1').textContent(), /not paired/);
  });
});
