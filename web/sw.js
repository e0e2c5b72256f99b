// The site's service worker: it keeps every file of the site, and nothing
// else, in a cache named for this build, and answers from it, so that the
// installed app works with no network. A new build's worker waits until
// the user reloads for it (the page offers that) or every window of the old
// one has closed; then it deletes every other cache of its own. The lines
// between the markers are filled in by web/site.py.
"use strict";

// site.py: begin
const cacheName = "flashmorph-0";
const siteFiles = ["./"];
// site.py: end

// Straight from the server, past the browser's HTTP cache, which may still
// hold the last version's files.
self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) =>
    cache.addAll(siteFiles.map((file) => new Request(file, { cache: "reload" })))));
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith("flashmorph-") && name !== cacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener("message", (event) => {
  if (event.data === "take over") self.skipWaiting();
});

// Only the site's own files come from the cache; anything else goes to
// the network as it would without a worker, and nothing is ever stored.
self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    const kept = await cache.match(request, { ignoreSearch: true }) ||
      (request.mode === "navigate" ? await cache.match("./") : undefined);
    return kept || fetch(request);
  })());
});
