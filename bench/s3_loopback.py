"""A small S3-compatible server on 127.0.0.1 for bench/s3, holding its objects in memory.

It answers what GDAL's /vsis3/ asks of a public bucket with path-style addressing: GET of an
object (whole, or one byte range), HEAD, and the bucket listings (ListObjectsV2 and the older
ListObjects, with prefix, delimiter, max-keys and paging); a missing key is a 404 NoSuchKey.
Requests below /latest/ (the cloud instance-metadata service, where GDAL would look for
credentials) are answered 404 and counted apart.

Requests may be signed (Signature Version 4): the server reads the access key id a signature
names and checks nothing more of it (no request is refused for its signature). A key named in
`list_denied` may read every object but is refused every listing (403 AccessDenied), as an IAM
policy without s3:ListBucket refuses it.

Every request first waits `delay` seconds, as a nearby region would, and is counted by kind
(GET, ranged GET, HEAD, LIST, other) with its path and query, so that the benchmark reads how
many requests of each kind a run made. The delay and the counting sit in the server's front
rather than in a forwarding proxy: the client sees the same thing, with one loopback hop less.

Why not s3rver (the tests' server): it answers on Node.js's one thread, about 1.3 ms of it a
request on this machine (1.0 ms a 404, 1.6 ms a listing; 200 requests in a row), so the 1 000
requests of a scan of 1 000 objects take at least 1.3 s of server time however many requests
the client sends at once: more than the whole scan the benchmark's goals ask of the tool. This
server answers each request on a thread of its own in about 0.2 ms.
"""

import email.utils
import hashlib
import http.server
import socketserver
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

KINDS = ("GET", "ranged GET", "HEAD", "LIST", "other", "credential")
PAGE = 1000  # keys per listing page, as S3


class Store:
    def __init__(self):
        self.buckets = {}  # bucket -> {key: bytes}
        self.sorted = {}   # bucket -> sorted keys, made on first listing
        self.stamp = email.utils.formatdate(usegmt=True)

    def put(self, bucket, key, data):
        self.buckets.setdefault(bucket, {})[key] = data
        self.sorted.pop(bucket, None)

    def keys(self, bucket):
        if bucket not in self.sorted:
            self.sorted[bucket] = sorted(self.buckets.get(bucket, {}))
        return self.sorted[bucket]


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.counts = dict.fromkeys(KINDS, 0)
            self.log = []  # (kind, path, query)

    def add(self, kind, path, query):
        with self.lock:
            self.counts[kind] += 1
            self.log.append((kind, path, query))

    def snapshot(self):
        with self.lock:
            return dict(self.counts), list(self.log)


def _listing(store, bucket, query):
    """The XML of one listing page, ListObjectsV2 or ListObjects as the query asks."""
    prefix = query.get("prefix", "")
    delimiter = query.get("delimiter", "")
    v2 = query.get("list-type") == "2"
    start = query.get("continuation-token" if v2 else "marker", "") or query.get("start-after", "")
    limit = min(int(query.get("max-keys", PAGE)), PAGE)
    keys = store.keys(bucket)
    import bisect
    i = bisect.bisect_right(keys, start) if start else bisect.bisect_left(keys, prefix)
    contents, prefixes, last = [], [], None
    truncated = False
    while i < len(keys):
        key = keys[i]
        if not key.startswith(prefix):
            break
        if len(contents) + len(prefixes) >= limit:
            truncated = True
            break
        rest = key[len(prefix):]
        cut = rest.find(delimiter) if delimiter else -1
        if cut >= 0:
            common = prefix + rest[:cut + len(delimiter)]
            prefixes.append(common)
            last = common
            # Past every key under this common prefix.
            i = bisect.bisect_left(keys, common + "\U0010ffff")
            continue
        contents.append(key)
        last = key
        i += 1
    objects = store.buckets.get(bucket, {})
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
             f"<Name>{escape(bucket)}</Name><Prefix>{escape(prefix)}</Prefix>",
             f"<MaxKeys>{limit}</MaxKeys>"]
    if delimiter:
        parts.append(f"<Delimiter>{escape(delimiter)}</Delimiter>")
    parts.append(f"<IsTruncated>{'true' if truncated else 'false'}</IsTruncated>")
    if truncated and last is not None:
        parts.append(f"<NextContinuationToken>{escape(last)}</NextContinuationToken>" if v2
                     else f"<NextMarker>{escape(last)}</NextMarker>")
    if v2:
        parts.append(f"<KeyCount>{len(contents) + len(prefixes)}</KeyCount>")
    for key in contents:
        parts.append(f"<Contents><Key>{escape(key)}</Key><LastModified>2026-01-01T00:00:00.000Z"
                     f"</LastModified><Size>{len(objects[key])}</Size>"
                     f"<StorageClass>STANDARD</StorageClass></Contents>")
    for common in prefixes:
        parts.append(f"<CommonPrefixes><Prefix>{escape(common)}</Prefix></CommonPrefixes>")
    parts.append("</ListBucketResult>")
    return "".join(parts).encode()


NOT_FOUND = (b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>NoSuchKey</Code>'
             b"<Message>The specified key does not exist.</Message></Error>")
ACCESS_DENIED = (b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>AccessDenied</Code>'
                 b"<Message>Access Denied</Message></Error>")


def access_key_of(authorization):
    """The access key id a Signature Version 4 Authorization header names, or ""."""
    at = authorization.find("Credential=")
    if at < 0:
        return ""
    rest = authorization[at + len("Credential="):]
    return rest.split("/", 1)[0]


def make_handler(store, counter, delay, list_denied=()):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"  # keep-alive, as S3
        # The head and the body go out as two writes: without this the second waits for the
        # client's delayed acknowledgement of the first (40 ms on Linux).
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def _send(self, status, body, headers=(), head=False):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)

        def _object(self, head):
            url = urllib.parse.urlsplit(self.path)
            path = urllib.parse.unquote(url.path)
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            if path.startswith("/latest/"):
                counter.add("credential", path, url.query)
                time.sleep(delay)
                return self._send(404, b"")
            bucket, _, key = path.lstrip("/").partition("/")
            rng = self.headers.get("Range")
            if not key and not head and self.command == "GET":
                kind = "LIST"
            elif self.command == "HEAD":
                kind = "HEAD"
            elif self.command == "GET":
                kind = "ranged GET" if rng else "GET"
            else:
                kind = "other"
            counter.add(kind, path, url.query)
            time.sleep(delay)
            if kind == "LIST":
                if access_key_of(self.headers.get("Authorization", "")) in list_denied:
                    return self._send(403, ACCESS_DENIED, [("Content-Type", "application/xml")])
                if bucket not in store.buckets:
                    return self._send(404, b"<Error><Code>NoSuchBucket</Code></Error>")
                return self._send(200, _listing(store, bucket, query),
                                  [("Content-Type", "application/xml")])
            data = store.buckets.get(bucket, {}).get(key)
            if data is None or kind == "other":
                return self._send(404, NOT_FOUND, [("Content-Type", "application/xml")], head)
            etag = '"' + hashlib.md5(data[:4096]).hexdigest() + '"'
            common = [("Last-Modified", store.stamp), ("ETag", etag), ("Accept-Ranges", "bytes")]
            if rng and rng.startswith("bytes="):
                first, _, last = rng[6:].partition("-")
                first = int(first)
                last = min(int(last) if last else len(data) - 1, len(data) - 1)
                if first >= len(data):
                    return self._send(416, b"", common)
                return self._send(206, data[first:last + 1],
                                  common + [("Content-Range", f"bytes {first}-{last}/{len(data)}")])
            if head:
                self.send_response(200)
                for name, value in common:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                return None
            return self._send(200, data, common)

        def do_GET(self):
            self._object(False)

        def do_HEAD(self):
            self._object(True)

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 256


def start(store, counter, delay, list_denied=()):
    """Starts the server on a free port of 127.0.0.1, refusing listings to the access keys of
    `list_denied`; returns it (stop with .shutdown())."""
    server = Server(("127.0.0.1", 0), make_handler(store, counter, delay, set(list_denied)))
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()
    return server
