// The service worker: the whole site, kept once the first pour has played
// (the page registers this only then), so that the page pours, finds faces
// and saves videos with no network; and the photos a phone shares into the
// installed page (the manifest's share_target), handed over to the page.
const site = { key: 'unbuilt', files: [] }; // scripts/web.sh writes the site's files and their content key here

const scope = self.registration.scope;
// Named by the scope too: another copy of the page on the same host keeps its own.
const prefix = `pourtrait ${scope} `;
const siteCache = `${prefix}${site.key}`;
const sharedCache = `${prefix}shared`;
const shareTarget = new URL('share-target', scope).href;
const sharedPhoto = new URL('shared-photo', scope).href;

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(siteCache);
      try {
        // Asked of the host afresh, past any HTTP cache, so that this build's cache holds this build's files.
        await cache.addAll(site.files.map((file) => new Request(new URL(file, scope), { cache: 'no-cache' })));
      } catch (error) {
        await caches.delete(siteCache); // half a site would not pour offline; the next visit tries again
        throw error;
      }
      // A new build takes over at once: its files are all in its cache.
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name.startsWith(prefix) && name !== siteCache && name !== sharedCache) await caches.delete(name);
      }
      await self.clients.claim();
    })(),
  );
});

// The stored answer, with the headers the host sent with it (the isolation
// headers among them, and no others); what is not stored, from the network.
async function stored(request) {
  const cache = await caches.open(siteCache);
  const url = new URL(request.url);
  // The page itself, whatever its options: its address is the folder, with a query.
  const key = request.mode === 'navigate' && url.href.split(/[?#]/)[0] === scope ? new URL('index.html', scope).href : request;
  return (await cache.match(key, { ignoreSearch: true })) || fetch(request);
}

// A photo shared into the page: kept until the page asks for it, and the
// page opened with a marker that makes it ask.
async function received(request) {
  const form = await request.formData();
  const file = form.getAll('photo').find((value) => typeof value !== 'string' && value.size > 0);
  if (!file) return Response.redirect(scope, 303);
  const cache = await caches.open(sharedCache);
  await cache.put(sharedPhoto, new Response(file, {
    headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-Photo-Name': encodeURIComponent(file.name || 'shared') },
  }));
  return Response.redirect(`${scope}?shared=photo`, 303);
}

// The shared photo, once: the page asks for it when opened with the marker.
async function handedOver() {
  const cache = await caches.open(sharedCache);
  const photo = await cache.match(sharedPhoto);
  await cache.delete(sharedPhoto);
  return photo || new Response('no photo was shared\n', { status: 404, headers: { 'Content-Type': 'text/plain' } });
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (!request.url.startsWith(scope)) return; // another origin, or another folder of this one
  const url = request.url.split(/[?#]/)[0];
  if (request.method === 'POST' && url === shareTarget) event.respondWith(received(request));
  else if (request.method === 'GET' && url === sharedPhoto) event.respondWith(handedOver());
  else if (request.method === 'GET') event.respondWith(stored(request));
});
