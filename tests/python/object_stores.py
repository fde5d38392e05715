"""The object stores the object-store tests run against, each a child
process on 127.0.0.1 started once per session: moto's S3 server, the
Google Cloud Storage emulator and azurite's blob service. Each `Store`
knows how to reach its server through the handles (`options`) and through
the provider's own SDK (the peer that reads what the handles wrote).
`recorder` is a server in the test's own process that answers from a script
and keeps every request it got.

A server that cannot exist here (its package or Node.js missing) skips the
tests that need it; one that exists but does not come up fails them.
"""
import http.client
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
AZURITE = ROOT / "tests" / "servers" / "node_modules" / ".bin" / "azurite-blob"
# The development account every azurite knows.
AZURE_ACCOUNT = "devstoreaccount1"
AZURE_KEY = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="

CLEARED_PREFIXES = ("AWS_", "AZURE_", "GOOGLE_", "GCE_", "TESSMAR_", "IDENTITY_")
CLEARED_NAMES = ("CLOUDSDK_CONFIG", "BOTO_CONFIG", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                 "http_proxy", "https_proxy", "all_proxy", "no_proxy", "STORAGE_EMULATOR_HOST")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def closed_port():
    """A loopback port nothing listens on."""
    return free_port()


@pytest.fixture(autouse=True)
def quiet_environment(monkeypatch, tmp_path):
    """No test reads a credential, a profile or a proxy of the machine, and
    none leaves 127.0.0.1: the metadata services point at a closed port."""
    quiet(monkeypatch, tmp_path)


def quiet(monkeypatch, tmp_path):
    for name in list(os.environ):
        if name.startswith(CLEARED_PREFIXES) or name in CLEARED_NAMES:
            monkeypatch.delenv(name, raising=False)
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("AWS_EC2_METADATA_DISABLED", "true")
    monkeypatch.setenv("GCE_METADATA_HOST", f"127.0.0.1:{closed_port()}")


class Server:
    def __init__(self, command, port, name):
        self.port = port
        self.name = name
        env = {k: v for k, v in os.environ.items() if not k.startswith(CLEARED_PREFIXES)}
        # The server logs every request: a file takes it, a pipe nobody reads would fill and stall it.
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.log.seek(0)
                raise RuntimeError(f"{name} ended at start: {self.log.read().decode(errors='replace')[-2000:]}")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise RuntimeError(f"{name} did not listen on port {port} within 60 seconds")

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@dataclass
class Store:
    """One bucket (container) on one server, with its peer SDK."""

    provider: str
    scheme: str
    bucket: str
    options: dict
    put: Callable[[str, bytes], None]
    get: Callable[[str], Optional[bytes]]
    keys: Callable[[str], list]
    peer: object = None
    server: Server = None
    extra: dict = field(default_factory=dict)

    def location(self, key=""):
        return f"{self.scheme}://{self.bucket}/{key}"

    def prefix(self):
        """A fresh key prefix of one test."""
        return f"t{uuid.uuid4().hex[:12]}/"


def _moto():
    pytest.importorskip("moto.server", reason="moto is not installed")
    import boto3

    port = free_port()
    server = Server([sys.executable, __file__, "moto", str(port)], port, "moto")
    client = boto3.client("s3", endpoint_url=server.endpoint, aws_access_key_id="testing",
                          aws_secret_access_key="testing", region_name="us-east-1")
    bucket = "tessmar-tests"
    client.create_bucket(Bucket=bucket)

    def get(key):
        try:
            return client.get_object(Bucket=bucket, Key=key)["Body"].read()
        except client.exceptions.NoSuchKey:
            return None

    def keys(prefix):
        found = []
        for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
            found += [o["Key"] for o in page.get("Contents", [])]
        return found

    options = {"endpoint": server.endpoint, "access_key_id": "testing", "secret_access_key": "testing",
               "region": "us-east-1"}
    return Store("s3", "s3", bucket, options, lambda k, b: client.put_object(Bucket=bucket, Key=k, Body=b), get,
                 keys, client, server)


def _gcs():
    if shutil.which("gcp-storage-emulator", path=os.path.dirname(sys.executable)) is None:
        pytest.skip("gcp-storage-emulator is not installed")
    from google.auth.credentials import AnonymousCredentials
    from google.cloud import storage

    port = free_port()
    command = [os.path.join(os.path.dirname(sys.executable), "gcp-storage-emulator"), "start", "--host=127.0.0.1",
               f"--port={port}", "--in-memory"]
    server = Server(command, port, "gcp-storage-emulator")
    client = storage.Client(project="tessmar", credentials=AnonymousCredentials(),
                            client_options={"api_endpoint": server.endpoint})
    bucket = "tessmar-tests"
    client.create_bucket(bucket)

    def get(key):
        blob = client.bucket(bucket).get_blob(key)
        return None if blob is None else blob.download_as_bytes()

    options = {"endpoint": server.endpoint, "anonymous": "true", "project": "tessmar"}
    return Store("gs", "gs", bucket, options,
                 lambda k, b: client.bucket(bucket).blob(k).upload_from_string(b), get,
                 lambda prefix: [b.name for b in client.list_blobs(bucket, prefix=prefix)], client, server)


def _azurite():
    if not AZURITE.exists():
        pytest.skip("azurite is not installed (make test-servers installs it with npm)")
    from azure.storage.blob import BlobServiceClient

    port = free_port()
    server = Server([str(AZURITE), "--blobHost", "127.0.0.1", "--blobPort", str(port), "--inMemoryPersistence",
                     "--silent", "--skipApiVersionCheck"], port, "azurite")
    connection = (f"DefaultEndpointsProtocol=http;AccountName={AZURE_ACCOUNT};AccountKey={AZURE_KEY};"
                  f"BlobEndpoint={server.endpoint}/{AZURE_ACCOUNT};")
    client = BlobServiceClient.from_connection_string(connection)
    bucket = "tessmar-tests"
    client.create_container(bucket)
    container = client.get_container_client(bucket)

    def get(key):
        blob = container.get_blob_client(key)
        return blob.download_blob().readall() if blob.exists() else None

    return Store("az", "az", bucket, {"connection_string": connection},
                 lambda k, b: container.upload_blob(k, b, overwrite=True), get,
                 lambda prefix: [b.name for b in container.list_blobs(name_starts_with=prefix)], client, server,
                 {"connection_string": connection})


STARTERS = {"s3": _moto, "gs": _gcs, "az": _azurite}
_started = {}


def store_of(name):
    """The store of a provider, started on first use and stopped at exit."""
    if name not in _started:
        _started[name] = STARTERS[name]()
    return _started[name]


def stop_all():
    for store in _started.values():
        store.server.stop()
    _started.clear()


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers each request with the next scripted answer and keeps what it got."""

    protocol_version = "HTTP/1.1"

    def do_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.received.append((self.command, self.path, dict(self.headers), body))
        status, headers, answer = self.server.script(self)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = do_any

    def log_message(self, *args):
        pass


@pytest.fixture
def recorder():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    server.received = []
    server.script = lambda handler: (200, {}, b"")
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


class _Forward(http.server.BaseHTTPRequestHandler):
    """Passes each request to the store behind and its answer back, keeping
    (method, path with query, Range header) of what it passed."""

    protocol_version = "HTTP/1.1"

    def do_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        self.server.received.append((self.command, self.path, self.headers.get("Range")))
        upstream = http.client.HTTPConnection("127.0.0.1", self.server.upstream, timeout=60)
        try:
            upstream.request(self.command, self.path, body=body, headers=dict(self.headers))
            answer = upstream.getresponse()
            data = answer.read()
            self.send_response(answer.status, answer.reason)
            for name, value in answer.getheaders():
                if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                    self.send_header(name, value)
            sent = answer.getheader("Content-Length") if self.command == "HEAD" else None
            self.send_header("Content-Length", sent or str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
        finally:
            upstream.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = do_any

    def log_message(self, *args):
        pass


class Counting:
    """A loopback server in front of a store's server that counts what passes:
    `options` reach the store through it, `received` holds each request. It
    runs on a thread of this interpreter, so a call that held the interpreter
    lock while it waits on the store would stall on it."""

    def __init__(self, store, handler=None):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler or _Forward)
        self.server.upstream = store.server.port
        self.server.received = []
        self.options = dict(store.options, endpoint=f"http://127.0.0.1:{self.server.server_port}")
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def received(self):
        return self.server.received

    def take(self):
        """The requests since the last call."""
        taken = list(self.server.received)
        self.server.received.clear()
        return taken

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def botocore_signature(server, request, credentials, service, region):
    """The SigV4 signature botocore computes for a request the recorder got,
    over the headers the request says it signed."""
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest

    method, path, headers, body = request
    sent = {k.lower(): v for k, v in headers.items()}
    signed = sent["authorization"].split("SignedHeaders=")[1].split(",")[0].split(";")
    rebuilt = AWSRequest(method=method, url=f"http://127.0.0.1:{server.server_port}{path}", data=body,
                         headers={name: sent[name] for name in signed})
    rebuilt.context["timestamp"] = sent["x-amz-date"]
    signer = SigV4Auth(credentials, service, region)
    return signer.signature(signer.string_to_sign(rebuilt, signer.canonical_request(rebuilt)), rebuilt)


def serve_moto(port):
    """moto's server, routing an unsigned STS action named in the query too:
    its dispatcher reads the action of an unsigned call from a form body only,
    so a web identity exchange sent as a query (as STS accepts it) would reach
    its S3 backend."""
    from moto import server
    from moto.moto_server import werkzeug_app

    dispatcher = werkzeug_app.DomainDispatcherApplication
    infer = dispatcher.infer_service_region_host

    def routed(self, environ, path):
        action = urllib.parse.parse_qs(environ.get("QUERY_STRING", "")).get("Action", [""])[0]
        if not environ.get("HTTP_AUTHORIZATION") and action in werkzeug_app.UNSIGNED_ACTIONS:
            service, region = werkzeug_app.UNSIGNED_ACTIONS[action]
            return f"{service}.{region}.amazonaws.com"
        return infer(self, environ, path)

    dispatcher.infer_service_region_host = routed
    server.main(["-H", "127.0.0.1", "-p", str(port)])


if __name__ == "__main__" and sys.argv[1:2] == ["moto"]:
    serve_moto(int(sys.argv[2]))
