"""A local HTTPS server for tests and benchmarks, never the internet: a certificate authority and a
certificate for 127.0.0.1 made with openssl, and a threaded server on a free port of 127.0.0.1 that
serves fixed routes and notes every request that got past the handshake.

    authority = CertificateAuthority(folder)
    with LocalHttpsServer(*authority.issue(folder, "server")) as server:
        server.routes["/a.zip"] = Route(body)
        subprocess.run(cmd + [server.url("/a.zip")], env=dict(env, SSL_CERT_FILE=authority.cert))
"""
import http.server
import os
import ssl
import subprocess
import threading
import time


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class CertificateAuthority:
    """A self-signed authority in folder (stem.pem, stem.key) that issues server certificates."""

    def __init__(self, folder, stem="authority", name="Wrenfold test authority"):
        self.cert = os.path.join(folder, stem + ".pem")
        self.key = os.path.join(folder, stem + ".key")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=" + name)

    def issue(self, folder, stem):
        """A certificate for the address 127.0.0.1 signed by this authority: (cert, key) paths."""
        cert, key = os.path.join(folder, stem + ".pem"), os.path.join(folder, stem + ".key")
        request, extensions = os.path.join(folder, stem + ".csr"), os.path.join(folder, stem + ".ext")
        with open(extensions, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                 "-out", request, "-subj", "/CN=127.0.0.1")
        _openssl("x509", "-req", "-in", request, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial",
                 "-out", cert, "-days", "2", "-extfile", extensions)
        return cert, key


class Route:
    """What one path answers: a status and a body, sent at once, or trickled (one byte every
    trickle seconds, under a length that promises far more) until the client goes away."""

    def __init__(self, body=b"", status=200, trickle=None):
        self.body, self.status, self.trickle = body, status, trickle


class _Handler(http.server.BaseHTTPRequestHandler):
    def setup(self):
        # The handshake runs here, on the request's own thread, so a failing one stops no other.
        self.request.do_handshake()
        super().setup()

    def do_GET(self):
        server = self.server
        with server.lock:
            server.requests.append(self.path)
        route = server.routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        self.send_response(route.status)
        if route.trickle is None:
            self.send_header("Content-Length", str(len(route.body)))
            self.end_headers()
            self.wfile.write(route.body)
            return
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(route.trickle)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # refused handshakes and clients that went away are what some tests make


class LocalHttpsServer:
    def __init__(self, cert, key):
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._server.context.load_cert_chain(cert, key)
        self._server.routes = {}
        self._server.requests = []
        self._server.lock = threading.Lock()
        self._thread = None

    @property
    def routes(self):
        return self._server.routes

    @property
    def requests(self):
        """The paths asked for so far, in order."""
        with self._server.lock:
            return list(self._server.requests)

    def url(self, path, scheme="https"):
        return "%s://127.0.0.1:%d%s" % (scheme, self._server.server_address[1], path)

    def __enter__(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
