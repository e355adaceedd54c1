// Sign-in hand-over from the desktop counter: the tokens arrive in the address
// fragment, become this site's own cookie session, and the page moves on to the
// section the counter asked for (window.__orvaniNext, set by the host, else `next`).
(function () {
  'use strict';
  var status = document.getElementById('status');
  var pairs = new URLSearchParams(location.hash.slice(1));
  var access = pairs.get('access_token');
  var refresh = pairs.get('refresh_token');
  var next = pairs.get('next');
  // the tokens must not stay in the address or the history
  history.replaceState(null, '', location.pathname);

  function safe(p) {
    if (typeof p !== 'string' || p.charAt(0) !== '/' || p.charAt(1) === '/' || p.charAt(1) === '\\') return null;
    try {
      var u = new URL(p, location.origin);
      return u.origin === location.origin ? u.pathname + u.search + u.hash : null;
    } catch (e) { return null; }
  }
  function target() { return safe(window.__orvaniNext) || safe(next) || '/en/dashboard'; }
  function toLogin(text) {
    status.textContent = text;
    location.replace('/en/login?next=' + encodeURIComponent(target()));
  }

  if (!access) { toLogin('No sign-in was handed over.'); return; }
  fetch('/api/desktop/session', {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ access_token: access, refresh_token: refresh }),
  }).then(function (r) {
    if (!r.ok) throw new Error('status ' + r.status);
    location.replace(target());
  }).catch(function (e) { toLogin('Could not sign in (' + e.message + ').'); });
})();
