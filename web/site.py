#!/usr/bin/env python3
"""Makes the web app from the built page: gives the page its
Content-Security-Policy, then writes the site that any static host serves
as it is (index.html, manifest.webmanifest, sw.js and the icons, every path
relative) and its .zip, the same bytes from the same sources every time.

usage: site.py LINKED PAGE SERVICE-WORKER MARK RSVG-CONVERT VERSION SITE ZIP EPOCH

LINKED is flashmorph.html as the linker wrote it, PAGE the page with its
policy, written here;
SERVICE-WORKER is web/sw.js, MARK the project's SVG icon, RSVG-CONVERT the
program that draws it ("none": the page alone, no site), EPOCH the time
that the .zip's entries carry (the build's SOURCE_DATE_EPOCH)."""

import base64
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "cmake"))
import reproducible_zip  # noqa: E402 (the build's one way to write a .zip)

# Nothing runs but the page's own scripts, by their hashes, and the
# converter (WebAssembly); nothing is fetched but from the page's own
# origin (its manifest and worker among them), the converter from the data:
# URL it is embedded in, and the page's own outputs (blob:); no frame,
# plugin, font, media or form post. The default is 'self', with every other
# kind of fetch named, rather than 'none' with a manifest-src: WebKit knows
# no manifest-src and says so on every opening.
POLICY = ("default-src 'self'; script-src {scripts} 'wasm-unsafe-eval'; style-src {styles}; "
          "img-src 'self' data:; connect-src 'self' data: blob:; font-src 'none'; "
          "media-src 'none'; worker-src 'self'; frame-src 'none'; object-src 'none'; "
          "form-action 'none'; base-uri 'none'")
POLICY_META = re.compile(r'<meta http-equiv="Content-Security-Policy"[^>]*>\n?')

LIGHT_ACCENT = "#1f5fa8"
LIGHT_BACKGROUND = "#ffffff"


def hashes(html, tag):
    """'sha256-…' of each inline element `tag`, as the browser hashes it."""
    pattern = re.compile(r"<%s(?![^>]*\bsrc=)[^>]*>(.*?)</%s>" % (tag, tag), re.S)
    return " ".join("'sha256-%s'" % base64.b64encode(hashlib.sha256(
        body.encode()).digest()).decode() for body in pattern.findall(html))


def with_policy(html):
    html = POLICY_META.sub("", html)
    policy = POLICY.format(scripts=hashes(html, "script"), styles=hashes(html, "style"))
    return html.replace('<meta charset="utf-8">\n',
                        '<meta charset="utf-8">\n<meta http-equiv="Content-Security-Policy" '
                        'content="%s">\n' % policy, 1)


# Where the linker's code decodes the embedded core from base64 a character
# at a time: Uint8Array.fromBase64, where the engine has it, does that in
# one call, a millisecond sooner in WebKit's start. Another linker's code
# that does not read so is left as it is.
BASE64_DECODER = "function intArrayFromBase64(s){try{"
FAST_DECODER = BASE64_DECODER + "if(Uint8Array.fromBase64)return Uint8Array.fromBase64(s);"


def with_fast_decoder(html):
    return html.replace(BASE64_DECODER, FAST_DECODER, 1)


def maskable(mark):
    """The mark inside the middle of the square, which every mask keeps,
    on the page's background."""
    inner = re.search(r"<svg[^>]*>(.*)</svg>", mark, re.S).group(1)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
            '<rect width="64" height="64" fill="%s"/>'
            '<g transform="translate(12.8 12.8) scale(0.6)">%s</g></svg>' % (LIGHT_BACKGROUND, inner))


def manifest(version):
    icon = lambda name, size, purpose="any": {  # noqa: E731
        "src": name, "sizes": size, "type": "image/svg+xml" if name.endswith(".svg")
        else "image/png", "purpose": purpose}
    return {
        "name": "flashmorph",
        "short_name": "flashmorph",
        "description": "Turns TI-83 Plus Flash applications (.8xk) into their TI-73 "
                       "versions (.73k), offline, in the browser.",
        "version": version,
        "start_url": "./",
        "scope": "./",
        "display": "standalone",
        "theme_color": LIGHT_ACCENT,
        "background_color": LIGHT_BACKGROUND,
        "icons": [icon("icon-192.png", "192x192"), icon("icon-512.png", "512x512"),
                  icon("icon-maskable-512.png", "512x512", "maskable"),
                  icon("icon.svg", "any")],
        "file_handlers": [{"action": "./",
                           "accept": {"application/x-ti83plus-flash-app": [".8xk"]}}],
    }


def render(rsvg_convert, svg, size, target):
    drawing = target.with_name(target.name + ".svg.part")
    drawing.write_text(svg)
    subprocess.run([rsvg_convert, "--width", str(size), "--height", str(size),
                    "--output", str(target), str(drawing)], check=True)
    drawing.unlink()


def main():
    if len(sys.argv) != 10:
        sys.exit(__doc__)
    linked, page, worker, mark, rsvg_convert, version, site, target, epoch = sys.argv[1:]
    page, site = pathlib.Path(page), pathlib.Path(site)
    single = with_policy(with_fast_decoder(pathlib.Path(linked).read_text()))
    page.with_name(page.name + ".part").write_text(single)
    os.replace(str(page) + ".part", page)
    if rsvg_convert == "none":
        return  # no icons can be drawn: the page alone

    site.mkdir(parents=True, exist_ok=True)
    for old in site.iterdir():
        old.unlink()
    index = single.replace('<link rel="icon" href="data:,">',
                           '<link rel="icon" href="icon.svg" type="image/svg+xml">\n'
                           '<link rel="manifest" href="manifest.webmanifest">', 1)
    (site / "index.html").write_text(index)
    (site / "manifest.webmanifest").write_text(json.dumps(manifest(version), indent=2) + "\n")
    mark_text = pathlib.Path(mark).read_text()
    (site / "icon.svg").write_text(mark_text)
    render(rsvg_convert, mark_text, 192, site / "icon-192.png")
    render(rsvg_convert, mark_text, 512, site / "icon-512.png")
    render(rsvg_convert, maskable(mark_text), 512, site / "icon-maskable-512.png")

    # The build is named for everything else in the site, so that two
    # builds of one commit name it alike and any change names it anew; the
    # worker keeps a file only if its digest is the one here.
    names = sorted(path.name for path in site.iterdir())
    digest = hashlib.sha256()
    for name in names:
        digest.update(name.encode() + b"\0" + (site / name).read_bytes())
    files = {name: hashlib.sha256((site / name).read_bytes()).hexdigest() for name in names}
    files = {"./": files["index.html"], **files}
    filled = ('const build = "%s";\nconst siteFiles = %s;\n'
              % (digest.hexdigest()[:16], json.dumps(files, indent=2)))
    (site / "sw.js").write_text(re.sub(r"(// site\.py: begin\n).*?(// site\.py: end)",
                                       lambda match: match.group(1) + filled + match.group(2),
                                       pathlib.Path(worker).read_text(), flags=re.S))
    reproducible_zip.write(site, sorted(names + ["sw.js"]), target, int(epoch),
                           prefix="flashmorph/")


if __name__ == "__main__":
    main()
