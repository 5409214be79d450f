#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the tests' fixtures and, when it is
present, the shared corpus beside the work tree (JSON parsing cases, product pages trimmed to a
few KB). Run it again after the fixtures change; it replaces the generated seeds, keeps the
hand-written ones (files whose names start with "hand-"), keeps those of the shared corpus when
that is absent, and fails when the seeds outgrow a size budget (bytes, default 2 MB)."""
import hashlib
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = os.path.join(ROOT, "tests")
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "corpus")
OUT = os.path.join(ROOT, "fuzz", "corpus")
MAX_SEED = 8 << 10

LITERAL = r'(?:R"(?P<d>[^(\s]*)\((?P<raw>.*?)\)(?P=d)"|"(?:[^"\\\n]|\\.)*")'
GROUP = re.compile(r'(?:%s\s*)+' % LITERAL, re.S)
ONE = re.compile(LITERAL, re.S)
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]+|[0-7]{1,3}|u[0-9a-fA-F]{4}|.)', re.S)
SIMPLE = {"n": b"\n", "t": b"\t", "r": b"\r", "\\": b"\\", '"': b'"', "'": b"'",
          "?": b"?", "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v"}


def decode_plain(body):
    out = bytearray()
    pos = 0
    for m in ESCAPE.finditer(body):
        out += body[pos:m.start()].encode()
        e = m.group(1)
        if e[0] == "x":
            out.append(int(e[1:], 16) & 0xFF)
        elif e[0] in "01234567":
            out.append(int(e, 8) & 0xFF)
        elif e[0] == "u":
            out += chr(int(e[1:], 16)).encode()
        else:
            out += SIMPLE.get(e, e.encode())
        pos = m.end()
    out += body[pos:].encode()
    return bytes(out)


def decode_group(text):
    out = b""
    for m in ONE.finditer(text):
        if m.group("raw") is not None:
            out += m.group("raw").encode()
        else:
            out += decode_plain(m.group(0)[1:-1])
    return out


def literals(path, rows_only):
    """Row mode: the first literal group after each "{" that opens a table row. Otherwise every
    literal group of the file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if rows_only:
        pattern = re.compile(r'\{\s*(%s)' % GROUP.pattern, re.S)
        return [decode_group(m.group(1)) for m in pattern.finditer(text)]
    return [decode_group(m.group(0)) for m in GROUP.finditer(text)]


class Corpus:
    def __init__(self, target):
        self.dir = os.path.join(OUT, target)
        os.makedirs(self.dir, exist_ok=True)
        # Seeds from the shared corpus stay when it is not there to make them again.
        keep = ("hand-",) if os.path.isdir(SHARED) else ("hand-", "page-", "parsing-")
        for name in os.listdir(self.dir):
            if not name.startswith(keep):
                os.remove(os.path.join(self.dir, name))
        self.seen = set()
        for name in os.listdir(self.dir):
            with open(os.path.join(self.dir, name), "rb") as f:
                self.seen.add(f.read())

    def add(self, prefix, data):
        if data in self.seen or len(data) > MAX_SEED:
            return
        self.seen.add(data)
        digest = hashlib.sha1(data).hexdigest()[:10]
        with open(os.path.join(self.dir, "%s-%s" % (prefix, digest)), "wb") as f:
            f.write(data)


def from_tests(corpus, prefix, relpath, rows_only=True, keep=lambda b: True):
    path = os.path.join(TESTS, relpath)
    if not os.path.exists(path):
        return
    for lit in literals(path, rows_only):
        if keep(lit):
            corpus.add(prefix, lit)


def looks_json(b):
    s = b.lstrip()
    return s[:1] in (b"{", b"[") or s in (b"null", b"true", b"false")


def shared_json(corpus):
    d = os.path.join(SHARED, "json", "test_parsing")
    if not os.path.isdir(d):
        return
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            data = f.read()
        if len(data) <= 4096:
            corpus.add("parsing", data)


def pages():
    """Pages whose source states a licence, with their site configurations; excerpts of them
    are committed as seeds."""
    d = os.path.join(SHARED, "pages")
    cfg = os.path.join(d, "configs.jsonl")
    if not os.path.exists(cfg):
        return []
    licensed = set()
    with open(os.path.join(d, "MANIFEST.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row.get("license", "none stated") not in ("none stated", ""):
                licensed.add(row["file"])
    out = []
    with open(cfg, encoding="utf-8") as f:
        for line in f:
            row = json.loads(line)
            if row["file"] not in licensed:
                continue
            with open(os.path.join(d, row["file"]), "rb") as p:
                out.append((row["file"], p.read(), row["config"]))
    return out


def window(page, needle, size):
    at = page.find(needle) if needle else -1
    if at < 0:
        return b""
    start = max(0, page.rfind(b"<", 0, max(0, at - size // 4)))
    return page[start:start + size]


def trimmed(page, selector):
    """The page's head start, the region around what the selector names, and its JSON-LD block
    start: a few KB that still hold the markup the extractors look at."""
    head = page[:1024]
    token = re.split(r"[\s>+~,:\[]", selector.strip())[-1] if selector.strip() else ""
    token = token.split(".")[-1].split("#")[-1]
    body = window(page, token.encode(), 2048) if token else b""
    meta = window(page, b'property="product:price', 512)
    ld = window(page, b'<script type="application/ld+json">', 1536)
    return head + b"\n" + body + b"\n" + meta + b"\n" + ld


def main():
    budget = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
    shop = pages()

    c = Corpus("json_decode")
    shared_json(c)
    from_tests(c, "codec", "velmor-rest/json/codec_test.cpp", False, looks_json)
    from_tests(c, "write", "velmor-rest/json/codec_write_test.cpp", False, looks_json)
    from_tests(c, "value", "velmor-rest/json/value_test.cpp", False, looks_json)
    for name in ("scrape_item_test.cpp", "scrape_batch_test.cpp", "token_test.cpp"):
        from_tests(c, "e2e", "e2e/" + name, False, looks_json)

    c = Corpus("structured_data")
    shared_json(c)
    from_tests(c, "product", "controllers/scraper/wordpress/product_test.cpp", False, looks_json)
    for name, page, _ in shop:
        block = window(page, b'<script type="application/ld+json">', MAX_SEED)
        end = block.find(b"</script>")
        if end > 0:
            c.add("page-" + name.split(".")[0], block[:end + 9])

    c = Corpus("html_extract")
    for rel in ("controllers/scraper/parser/selectors_test.cpp",
                "controllers/scraper/common/document_test.cpp",
                "controllers/scraper/common/language_test.cpp",
                "controllers/scraper/parser/meta_test.cpp"):
        for lit in literals(os.path.join(TESTS, rel), False) if os.path.exists(
                os.path.join(TESTS, rel)) else []:
            if b"<" in lit:
                c.add("tests", b"p, a, img, meta, li\n" + lit)
    for name, page, config in shop:
        for field in ("name", "price", "images", "category", "options", "short_desc"):
            sel = config.get(field, "")
            if sel:
                c.add("page-%s-%s" % (name.split(".")[0], field),
                      sel.encode() + b"\n" + trimmed(page, sel))

    c = Corpus("strip_tags")
    from_tests(c, "tests", "controllers/scraper/parser/strip_test.cpp")
    for name, page, config in shop[::4]:
        sel = config.get("origin_desc") or config.get("short_desc") or ""
        piece = trimmed(page, sel)[1024:3072]
        if piece:
            c.add("page-" + name.split(".")[0], piece)

    c = Corpus("address")
    from_tests(c, "tests", "controllers/scraper/address_test.cpp")
    for name, page, _ in shop[::3]:
        for m in re.finditer(rb'href="(https?://[^"]{1,200})"', page[:20000]):
            c.add("page-" + name.split(".")[0], m.group(1))
            break

    c = Corpus("base64")
    from_tests(c, "tests", "velmor-rest/etc/base64_test.cpp")

    c = Corpus("dsn")
    from_tests(c, "tests", "velmor-rest/dsn_test.cpp")

    c = Corpus("app_identity")
    from_tests(c, "tests", "controllers/func/app_identity_test.cpp")

    # The first byte of an http_request input is the size of the pieces it arrives in.
    c = Corpus("http_request")
    for rel in ("routers/server/http1_test.cpp", "e2e/hostile_http_test.cpp",
                "e2e/front_test.cpp"):
        path = os.path.join(TESTS, rel)
        if not os.path.exists(path):
            continue
        for lit in literals(path, False):
            if b" HTTP/1." in lit and b"\r\n" in lit:
                c.add("tests", b"\0" + lit)
                c.add("tests-pieces", b"\x07" + lit)

    total = sum(os.path.getsize(os.path.join(dp, f)) for dp, _, fs in os.walk(OUT) for f in fs)
    print("seeds: %d bytes" % total)
    if total > budget:
        print("over the budget of %d bytes" % budget, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
