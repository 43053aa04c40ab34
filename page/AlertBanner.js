// Banners for the alerts the server's rules raise: one per active alert with the object's id and a
// button that centres the map on it, and a short tone for each new one unless the menu mutes it.
// Polls the alert list (it is not part of the traffic stream, so stream clients see no new kind
// of message) and hands every list it gets, with the server's counts, to the other alert controls.
// The server sends the newest alerts only: a banner whose alert is no longer among them goes.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';
import { fetchJson, REQUEST_TIMEOUT_MS } from './ServerRequests.js';

export function mountAlertBanner() {
  const { map } = pageState;
  const POLL_MS = 1000;
  const TONE_HZ = 880;
  const TONE_SECONDS = 0.35;

  const box = element('div', { id: 'alert-banners' }, {
    position: 'fixed',
    top: '10px',
    left: '50%',
    transform: 'translateX(-50%)',
    zIndex: '9990',
    display: 'flex',
    flexDirection: 'column',
    gap: '6px',
    maxWidth: '90%',
    fontSize: '14px',
  });
  document.body.appendChild(box);

  const banners = new Map(); // alert id -> element
  const announced = new Set(); // alert ids shown once; a dismissed one stays away
  let audio = null;

  // Centres through the search control when the object is on the page, else on the alert's
  // last position (the object may be filtered out or gone).
  function centreOn(alert) {
    if (typeof pageState.showObjectOnMap === 'function' && pageState.showObjectOnMap(String(alert.object))) return;
    map.setView([alert.lat, alert.lon], Math.max(map.getZoom(), 13));
  }
  pageState.centreOnAlert = centreOn;

  function tone() {
    if (pageState.alertSoundMuted) return;
    try {
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextClass) return;
      if (!audio) audio = new AudioContextClass();
      if (audio.state === 'suspended') audio.resume().catch(() => {});
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.frequency.value = TONE_HZ;
      gain.gain.setValueAtTime(0.2, audio.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + TONE_SECONDS);
      osc.connect(gain).connect(audio.destination);
      osc.start();
      osc.stop(audio.currentTime + TONE_SECONDS);
      pageState.alertTonesPlayed += 1;
    } catch (err) {
      // A page without sound still shows the banner.
    }
  }

  function showBanner(alert) {
    const el = element(
      'div',
      { className: 'alert-banner' },
      {
        background: '#b00020',
        color: 'white',
        padding: '8px 10px',
        borderRadius: '6px',
        boxShadow: '0 2px 8px rgba(0,0,0,0.4)',
        display: 'flex',
        alignItems: 'center',
        gap: '8px',
      },
    );
    el.dataset.alertId = String(alert.id);
    el.dataset.object = String(alert.object);
    const text = element('span', {
      className: 'alert-banner-text',
      textContent: 'Alert: ' + alert.rule + ': ' + alert.object + ' (' + alert.system + ') entered the zone',
    });
    const show = element('button', { type: 'button', className: 'alert-banner-centre', textContent: 'Show' });
    show.addEventListener('click', () => centreOn(alert));
    const close = element('button', {
      type: 'button',
      className: 'alert-banner-close',
      textContent: '\u00D7',
      title: 'Dismiss',
    });
    close.addEventListener('click', () => dropBanner(alert.id));
    el.append(text, show, close);
    box.appendChild(el);
    banners.set(alert.id, el);
  }

  function dropBanner(id) {
    const el = banners.get(id);
    if (!el) return;
    el.remove();
    banners.delete(id);
  }

  let polling = false;
  async function poll() {
    if (polling) return;
    polling = true;
    try {
      const data = await fetchJson('/api/alerts', REQUEST_TIMEOUT_MS);
      const list = Array.isArray(data.alerts) ? data.alerts : [];
      const listed = new Set(list.map((a) => a.id));
      for (const id of [...banners.keys()]) if (!listed.has(id)) dropBanner(id);
      let fresh = false;
      for (const alert of list) {
        if (!alert.active) {
          dropBanner(alert.id);
          continue;
        }
        if (announced.has(alert.id)) continue;
        announced.add(alert.id);
        showBanner(alert);
        fresh = true;
      }
      if (fresh) tone();
      const count = (n, otherwise) => (Number.isFinite(n) ? n : otherwise);
      pageState.publish('alerts', {
        alerts: list,
        active: count(data.active, list.filter((a) => a.active).length),
        counted: count(data.counted, 0),
        notShown: count(data.not_shown, 0),
      });
    } catch (err) {
      // The next poll tries again.
    } finally {
      polling = false;
    }
  }

  setInterval(poll, POLL_MS);
  poll();
}
