// The site's service worker: it keeps every file of the site, and nothing
// else, in a cache of its own, and answers the site's own requests from
// it, so that the installed app works with no network.
//
// A host may serve several copies on one origin (/v100/ beside /v101/, one
// per class): each copy's cache is named for its folder (the worker's
// scope) and its build, and a copy deletes only its own older caches.
// A new build's worker installs only when every file it fetched is the one
// of its build, so a deploy caught half-way (sw.js uploaded before the
// rest) is tried again at the next opening rather than kept; it then
// waits until the user reloads for it (the page offers that) or every
// window of the old one has closed. The lines between the markers are
// filled in by web/site.py: the build, and each file's SHA-256.
"use strict";

// site.py: begin
const build = "0";
const siteFiles = { "./": "" };
// site.py: end

const scope = self.registration.scope;
const cacheName = "flashmorph " + build + " " + scope;
// Caches of this copy are "flashmorph BUILD SCOPE"; the first release named
// its cache "flashmorph-BUILD" whatever its folder.
const isOlderCacheOfThisCopy = async (name) => {
  if (name === cacheName) return false;
  if (name.startsWith("flashmorph ")) return name.slice(name.lastIndexOf(" ") + 1) === scope;
  if (!/^flashmorph-[0-9a-f]+$/.test(name)) return false;
  return (await caches.open(name).then((cache) => cache.match(scope))) !== undefined;
};

const addressOf = (file) => new URL(file, scope).href;
const hex = (buffer) => Array.from(new Uint8Array(buffer),
  (byte) => byte.toString(16).padStart(2, "0")).join("");

// A response as the site's own: a host that sends "index.html" to "./"
// (Netlify, Cloudflare Pages, `serve`) gives a response that says it was
// redirected, which a browser refuses as the answer to a navigation. (An
// earlier version kept such responses in its cache.)
const asItsOwn = (response) => (response.redirected
  ? new Response(response.body, { status: response.status, statusText: response.statusText,
                                  headers: response.headers })
  : response);

// Fetches `file` straight from the server, past the browser's HTTP cache,
// which may still hold the last version's files, and keeps it only if it
// is this build's.
async function keep(cache, file) {
  const response = await fetch(new Request(addressOf(file), { cache: "reload" }));
  const bytes = await response.arrayBuffer();
  const digest = hex(await crypto.subtle.digest("SHA-256", bytes));
  if (!response.ok || digest !== siteFiles[file]) {
    throw new Error((file === "./" ? "index.html" : file) + " on its server is not this build's (" +
                    (response.ok ? "other bytes" : "HTTP " + response.status) + ")");
  }
  // Kept as a response of its own, never as one that was redirected.
  await cache.put(addressOf(file), new Response(bytes, {
    status: response.status, statusText: response.statusText, headers: response.headers }));
}

// Every file of the site that the cache lacks, fetched again: a neighbour
// on the origin may have deleted the cache, or some of it.
async function fill(cache) {
  const kept = new Set((await cache.keys()).map((request) => request.url));
  await Promise.all(Object.keys(siteFiles).filter((file) => !kept.has(addressOf(file)))
    .map((file) => keep(cache, file)));
}

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    try {
      await fill(cache);
    } catch (error) {
      await caches.delete(cacheName);
      // Its pages say so: a copy that never installed cannot work offline.
      const pages = await self.clients.matchAll({ type: "window", includeUncontrolled: true });
      for (const page of pages)
        if (page.url.startsWith(scope)) page.postMessage({ installFailed: error.message });
      throw error;
    }
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (await isOlderCacheOfThisCopy(name)) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener("message", (event) => {
  if (event.data === "take over") self.skipWaiting();
});

// Only the site's own files come from the cache; anything else (another
// page below the site's folder among them) goes to the network as it
// would without a worker, and nothing else is ever stored.
const siteAddresses = new Set(Object.keys(siteFiles).map(addressOf));
self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  url.search = url.hash = "";
  if (request.method !== "GET" || !siteAddresses.has(url.href)) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    const kept = await cache.match(url.href);
    if (request.mode === "navigate") event.waitUntil(fill(cache).catch(() => {}));
    return kept ? asItsOwn(kept) : fetch(request);
  })());
});
