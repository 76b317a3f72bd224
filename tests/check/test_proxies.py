"""A check through a proxy, and whether the report and the transport use the same one."""

from __future__ import annotations

import base64
import json
import time
from collections.abc import Callable
from urllib.parse import urlsplit

import pytest

from devserver.testing import DevServer
from tessaline._check_proxy import Proxy, proxy_for
from tests.transport.raw import RawServer, trickle
from tests.transport.tunnel import says, tunnel_to

from .conftest import Check

SECRET = "s3cretOfTheProxy"


@pytest.fixture
def tunnel(trusted: DevServer, raw: Callable[..., RawServer]) -> RawServer:
    """A proxy that connects every request to the HTTPS server."""
    return raw(tunnel_to(trusted.port))


def test_name_and_tls_go_through_it(
    check: Check, trusted: DevServer, tunnel: RawServer, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("https_proxy", f"http://user:{SECRET}@{tunnel.peer}")
    # Only the proxy can resolve it.
    url = f"https://127.0.0.1:{trusted.port}"
    done = check(url)
    assert (done.code, done.errors) == (0, "")
    assert done.lines("proxy") == [f"http://{tunnel.peer}, from the environment variable https_proxy"]
    assert done.lines("name") == ["resolved by the proxy"]
    assert len(done.lines("certificate")) == 1
    asked = [request.partition(b"\r\n")[0] for request in tunnel.requests]
    assert set(asked) == {f"CONNECT 127.0.0.1:{trusted.port} HTTP/1.1".encode()}
    # One by the TLS handshake, one by the login, each with the proxy's credentials.
    assert len(asked) == 2
    assert all(b"proxy-authorization: basic " in request.lower() for request in tunnel.requests)
    assert SECRET not in done.output


def test_the_same_as_json(
    check: Check, trusted: DevServer, tunnel: RawServer, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("all_proxy", f"http://user:{SECRET}@{tunnel.peer}")
    report = check(trusted.url, "--json").report
    host, port = tunnel.peer.split(":")
    assert report["proxy"] == {"variable": "all_proxy", "scheme": "http", "host": host, "port": int(port)}
    assert report["name"] is None
    assert report["tls"]["version"] == "TLSv1.3"
    assert SECRET not in json.dumps(report)


def test_one_that_refuses(
    check: Check, raw: Callable[..., RawServer], monkeypatch: pytest.MonkeyPatch
) -> None:
    proxy = raw(says(403))
    monkeypatch.setenv("https_proxy", proxy.url)
    done = check("https://service.example")
    assert done.code == 4
    assert f"proxy {proxy.peer} for service.example:443 answered 403" in done.errors
    assert "the environment variable https_proxy names a proxy" in done.errors


@pytest.mark.parametrize(
    "setting", ["socks5h://127.0.0.1:{}", "socks4a://127.0.0.1:{}", "https://127.0.0.1:{}"]
)
def test_one_that_python_cannot_go_through(
    check: Check, unused_port: int, monkeypatch: pytest.MonkeyPatch, setting: str
) -> None:
    monkeypatch.setenv("https_proxy", setting.format(unused_port))
    done = check("https://service.example")
    assert done.code == 4
    assert done.lines("name") == ["resolved by the proxy"]
    (line,) = done.lines("tls")
    assert line.startswith(f"skipped: the proxy's type is {urlsplit(setting).scheme} ")


def test_one_whose_url_is_invalid(check: Check, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("https_proxy", f"http://user:{SECRET}/@proxy:x")
    done = check("https://service.example")
    assert done.code == 4
    assert done.lines("proxy") == ["invalid URL, from the environment variable https_proxy"]
    assert SECRET not in done.output + done.errors


def test_one_whose_answer_never_ends(
    check: Check, raw: Callable[..., RawServer], monkeypatch: pytest.MonkeyPatch
) -> None:
    proxy = raw(trickle(b"HTTP/1.1 200 OK\r\nX: ", 0.05))
    monkeypatch.setenv("https_proxy", proxy.url)
    begun = time.monotonic()
    done = check("https://service.example", "--timeout", "0.2")
    # One handshake and three tries.
    assert time.monotonic() - begun < 10
    assert done.code == 4
    (line,) = done.lines("tls")
    assert line.startswith("timed out after 0.2 seconds ")


@pytest.mark.parametrize("answer", ["HTTP/1.1 407 {}\r\nContent-Length: 0\r\n\r\n", "{}\r\n\r\n"])
def test_one_that_repeats_the_credentials(
    check: Check, raw: Callable[..., RawServer], monkeypatch: pytest.MonkeyPatch, answer: str
) -> None:
    credentials = base64.b64encode(f"user:{SECRET}".encode()).decode()
    proxy = raw(answer.format(credentials).encode())
    monkeypatch.setenv("https_proxy", f"http://user:{SECRET}@{proxy.peer}")
    done = check("https://service.example")
    assert done.code != 0
    (line,) = done.lines("tls")
    assert line.startswith("Tunnel connection failed: 407 (" if "407" in answer else "BadStatusLine (")
    assert credentials not in done.output
    assert SECRET not in done.output + done.errors


def test_a_password_in_another_encoding(
    check: Check, trusted: DevServer, tunnel: RawServer, monkeypatch: pytest.MonkeyPatch
) -> None:
    for password in ("\udcff", "%ff"):
        monkeypatch.setenv("https_proxy", f"http://user:{password}@{tunnel.peer}")
        done = check(trusted.url)
        assert len(done.lines("certificate")) == 1
        told = b"basic " + base64.b64encode(b"user:\xff")
        assert told.lower() in tunnel.requests[0].lower()
        tunnel.requests.clear()


def test_one_whose_name_is_none(check: Check, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("https_proxy", f"http://{'n' * 64}.invalid:1")
    done = check("https://service.example")
    assert done.code == 4
    (line,) = done.lines("tls")
    assert line.startswith("Unicode")


# Which one


def variable(url: str) -> str | None:
    proxy = proxy_for(url)
    return None if proxy is None else proxy.variable


@pytest.mark.parametrize(
    ("set_variables", "for_http", "for_https"),
    [
        ([], None, None),
        (["http_proxy"], "http_proxy", None),
        (["HTTP_PROXY"], None, None),
        (["HTTPS_PROXY"], None, "HTTPS_PROXY"),
        (["https_proxy", "HTTPS_PROXY"], None, "https_proxy"),
        (["ALL_PROXY"], "ALL_PROXY", "ALL_PROXY"),
        (["all_proxy", "ALL_PROXY"], "all_proxy", "all_proxy"),
        (["all_proxy", "https_proxy"], "all_proxy", "https_proxy"),
    ],
)
def test_the_variables(
    monkeypatch: pytest.MonkeyPatch, set_variables: list[str], for_http: str | None, for_https: str | None
) -> None:
    for name in set_variables:
        monkeypatch.setenv(name, "http://127.0.0.1:3128")
    assert variable("http://localhost:8080") == for_http
    assert variable("https://service.example") == for_https


@pytest.mark.parametrize(
    ("setting", "proxy"),
    [
        ("proxy.example", Proxy("https_proxy", "http", "proxy.example", 1080)),
        ("http://proxy.example:3128", Proxy("https_proxy", "http", "proxy.example", 3128)),
        ("https://proxy.example", Proxy("https_proxy", "https", "proxy.example", 443)),
        ("socks5h://[::1]", Proxy("https_proxy", "socks5h", "::1", 1080)),
        (
            "http://a%40b:c%2Fd@proxy.example:1",
            Proxy("https_proxy", "http", "proxy.example", 1, "a@b", "c/d"),
        ),
        ("http://proxy.example:x", Proxy("https_proxy", "", "", 0)),
        ("http://", Proxy("https_proxy", "", "", 0)),
        ("http://user:1/2@proxy.example:1", Proxy("https_proxy", "", "", 0)),
        ("http://user:1?2@proxy.example:1", Proxy("https_proxy", "", "", 0)),
        ("user:1#2@proxy.example:1", Proxy("https_proxy", "", "", 0)),
    ],
)
def test_a_setting(monkeypatch: pytest.MonkeyPatch, setting: str, proxy: Proxy) -> None:
    monkeypatch.setenv("https_proxy", setting)
    assert proxy_for("https://service.example") == proxy


EXEMPTIONS = [
    ("localhost", "localhost", True),
    ("other", "localhost", False),
    ("*", "localhost", True),
    ("sub.localhost", "localhost", False),
    ("localhost", "sub.localhost", True),
    (".localhost", "sub.localhost", True),
    ("LOCALHOST", "localhost", True),
    ("ocalhost", "localhost", False),
    ("other, localhost", "localhost", True),
    ("other localhost", "localhost", True),
    ("localhost:{port}", "localhost", True),
    ("localhost:1", "localhost", False),
    ("127.0.0.1", "127.0.0.1", True),
    ("127.0.0.0/8", "127.0.0.1", True),
    ("127.0.0.0/99", "127.0.0.1", False),
    ("10.0.0.0/8", "127.0.0.1", False),
    ("127.0.0.1:{port}", "127.0.0.1", True),
    ("127.0.0.1:1", "127.0.0.1", False),
    ("0.0.1", "127.0.0.1", False),
]


@pytest.mark.parametrize(("exempt", "host", "directly"), EXEMPTIONS)
def test_hosts_that_are_exempt_are_the_same_to_the_transport(
    check: Check,
    server: DevServer,
    unused_port: int,
    monkeypatch: pytest.MonkeyPatch,
    exempt: str,
    host: str,
    directly: bool,
) -> None:
    monkeypatch.setenv("http_proxy", f"http://127.0.0.1:{unused_port}")
    monkeypatch.setenv("no_proxy", exempt.format(port=server.port))
    report = check(f"http://{host}:{server.port}", "--json").report
    assert (report["proxy"] is None) == directly
    # Nothing listens at the proxy.
    assert report["ok"] == directly


@pytest.mark.parametrize(
    ("exempt", "directly"), [("[::1]", True), ("::1", True), ("[::1]:443", True), ("[::2]", False)]
)
def test_an_address_in_brackets(monkeypatch: pytest.MonkeyPatch, exempt: str, directly: bool) -> None:
    monkeypatch.setenv("https_proxy", "http://127.0.0.1:1")
    monkeypatch.setenv("no_proxy", exempt)
    assert (proxy_for("https://[::1]") is None) == directly
