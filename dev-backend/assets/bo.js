// In-page section changes of the back office. The desktop host calls
// window.__orvaniNavigate(path) to switch sections without a reload.
(function () {
  'use strict';
  var main = document.getElementById('bo-main');
  var navigations = 0;

  function sameOriginPath(p) {
    if (typeof p !== 'string' || p.charAt(0) !== '/' || p.charAt(1) === '/' || p.charAt(1) === '\\') return null;
    var url;
    try { url = new URL(p, location.origin); } catch (e) { return null; }
    return url.origin === location.origin ? url : null;
  }

  function markCurrent(view) {
    var links = document.querySelectorAll('header.top nav a');
    for (var i = 0; i < links.length; i++) {
      links[i].classList.toggle('current', links[i].getAttribute('data-view') === view);
    }
  }

  function go(p, push) {
    var url = sameOriginPath(p);
    if (!url) return;
    var path = url.pathname + url.search;
    if (!/^\/en\/dashboard(\/|$)/.test(url.pathname) || /\/print$/.test(url.pathname) || !main) {
      location.assign(path);
      return;
    }
    fetch(path, { headers: { 'X-Orvani-Partial': '1' }, credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) throw new Error('status ' + r.status);
        return r.json();
      })
      .then(function (s) {
        main.innerHTML = s.html;
        document.title = s.title;
        document.body.setAttribute('data-view', s.view);
        navigations += 1;
        document.documentElement.setAttribute('data-navigations', String(navigations));
        if (push) history.pushState(null, '', path);
        markCurrent(s.view);
      })
      .catch(function () { location.assign(path); });
  }

  window.__orvaniNavigate = function (p) { go(p, true); };

  // The dashboard switch is also the site's own preference: a cookie that outlives the
  // counter's sign-out. The counter swallows the orvani-pref address itself.
  document.addEventListener('click', function (e) {
    var pref = e.target && e.target.closest ? e.target.closest('a[href^="orvani-pref://hide-dashboard"]') : null;
    if (!pref) return;
    var on = new URL(pref.getAttribute('href')).searchParams.get('on') === '1';
    document.cookie = 'orvani_hide_dashboard=' + (on ? '1' : '0') + '; Path=/; Max-Age=31536000; Secure; SameSite=Lax';
  }, true);

  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[data-nav]') : null;
    if (!a || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    go(a.getAttribute('href'), true);
  });
  window.addEventListener('popstate', function () { go(location.pathname + location.search, false); });
})();
