// A web server of a test's own: the folder `root` and nothing else, from
// the loopback address, with the types a browser wants for an app's files.
// A folder is answered with its index.html; anything outside `root`, or
// missing, is not found. Every path asked for is kept in `requests`.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const types = { ".html": "text/html", ".js": "text/javascript", ".png": "image/png",
                ".svg": "image/svg+xml", ".webmanifest": "application/manifest+json" };

// Each file goes with the type its extension has (or the one `types`
// gives it) and with `headers`; a folder asked for without its slash is
// answered with its index.html, not redirected, as some hosts do; with
// `cleanUrls`, "…/index.html" is sent to its folder, as Netlify,
// Cloudflare Pages and `serve` do.
// Returns its address, what it was asked for and what stops it, at once,
// connections and all.
export async function serve(root, { headers = {}, types: typesGiven = {}, cleanUrls = false } = {}) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const asked = decodeURIComponent(new URL(request.url, "http://x").pathname);
    requests.push(asked);
    if (cleanUrls && asked.endsWith("/index.html")) {
      response.writeHead(301, { location: "./" }).end();
      return;
    }
    let file = path.join(root, path.normalize(asked));
    if (fs.statSync(file, { throwIfNoEntry: false })?.isDirectory()) file = path.join(file, "index.html");
    if (path.relative(root, file).startsWith("..") || !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404, { "content-type": "text/plain" }).end("404 not found\n");
      return;
    }
    const extension = path.extname(file);
    response.writeHead(200, { ...headers, "content-type": typesGiven[extension] || types[extension] ||
                                          "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { address: `http://127.0.0.1:${server.address().port}/`, requests,
           stop: () => new Promise((resolve) => {
             server.closeAllConnections();
             server.close(resolve);
           }) };
}
