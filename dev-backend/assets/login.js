// The site's own sign-in by phone number, for a browser without the counter.
(function () {
  'use strict';
  var form = document.getElementById('login');
  var status = document.getElementById('status');
  var next = new URLSearchParams(location.search).get('next') || '/en/dashboard';
  if (next.charAt(0) !== '/' || next.charAt(1) === '/' || next.charAt(1) === '\\') next = '/en/dashboard';
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    status.textContent = 'Signing in…';
    fetch('/api/auth/phone-login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone: form.phone.value, password: form.password.value }),
    }).then(function (r) {
      if (r.status === 429) throw new Error('Too many attempts, try again later.');
      if (!r.ok) throw new Error('Wrong phone number or password.');
      return r.json();
    }).then(function (s) {
      return fetch('/api/desktop/session', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ access_token: s.access_token, refresh_token: s.refresh_token }),
      });
    }).then(function (r) {
      if (!r.ok) throw new Error('Could not start the session.');
      location.replace(next);
    }).catch(function (err) { status.textContent = err.message; });
  });
})();
