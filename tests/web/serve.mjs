// A web server of a test's own: the folder `site` and nothing else, from
// the loopback address, with the types a browser wants for an app's files.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const types = { ".html": "text/html", ".js": "text/javascript", ".png": "image/png",
                ".svg": "image/svg+xml", ".webmanifest": "application/manifest+json" };

// Returns its address and what stops it, at once, connections and all.
export async function serve(site) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname).slice(1) || "index.html";
    const file = path.join(site, path.basename(name));
    if (name.includes("/") || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { address: `http://127.0.0.1:${server.address().port}/`,
           stop: () => new Promise((resolve) => {
             server.closeAllConnections();
             server.close(resolve);
           }) };
}
