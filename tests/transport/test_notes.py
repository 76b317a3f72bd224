"""The notes of a failure below HTTP: what to check, the roots, the variable of a proxy."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest
import trustme

from devserver.testing import DevServer

from .proxies import PASSWORD, by_proxy
from .raw import CLOSE, RawServer, keep_silent, reset
from .reference import failure, transport

Raw = Callable[..., RawServer]


def notes(error: BaseException) -> list[str]:
    return list(getattr(error, "__notes__", []))


REFUSED = "nothing listens there: check host and port, and whether the server is running"
ENDED = "the server, or something on the way to it, ended the connection: try again"
REFUSED_BY_PROXY = "check the proxy's address, user and password, and whether it lets this host be reached"
NO_SERVICE = "check host and port: a different service may listen there"


def test_refused(unused_port: int) -> None:
    assert notes(failure("GET", f"http://127.0.0.1:{unused_port}/")) == [REFUSED]


def test_unreachable() -> None:
    assert notes(failure("GET", "http://127.255.255.255:9/")) == ["check this machine's network"]


def test_a_name_that_cannot_be_resolved() -> None:
    error = failure("GET", f"http://{'a' * 64}.test:80/")
    assert notes(error) == ["check the spelling of the host, and this machine's DNS"]


@pytest.mark.parametrize(
    ("answer", "note"),
    [
        (reset, ENDED),
        (CLOSE, ENDED),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", ENDED),
        (b"220 mail.example ready\r\n\r\n", NO_SERVICE),
    ],
)
def test_a_connection_that_ends_badly(raw: Raw, answer: Any, note: str) -> None:
    assert notes(failure("GET", raw(answer).url)) == [note]


def test_a_time_out(raw: Raw, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr("tessaline.auth._auth_http_timeout_seconds", lambda: 0.2)
    error = failure("GET", raw(keep_silent).url)
    assert notes(error) == ["the server, or the way to it, is slow or drops packets: try again"]


def test_what_cannot_be_sent_says_all() -> None:
    assert notes(failure("GET", "ftp://service.example/")) == []


def test_a_port_that_speaks_no_tls(server: DevServer) -> None:
    error = failure("GET", f"https://127.0.0.1:{server.port}/")
    assert notes(error) == ["check that TLS 1.2 or later is spoken at that port"]


def test_a_certificate_names_the_roots_in_force(
    https_server: DevServer, monkeypatch: pytest.MonkeyPatch, tmp_path: Any
) -> None:
    roots = tmp_path / "roots-\u00e9.pem"
    trustme.CA().cert_pem.write_to_path(str(roots))
    folder = tmp_path / "folder"
    folder.mkdir()
    monkeypatch.setenv("SSL_CERT_FILE", str(roots))
    monkeypatch.setenv("SSL_CERT_DIR", str(folder))
    error = failure("GET", https_server.url + "/_echo")
    assert notes(error) == [
        f"trusted were the roots in {roots} and {folder}: "
        "the environment variables SSL_CERT_FILE and SSL_CERT_DIR name others"
    ]


def test_roots_that_are_not_there(
    https_server: DevServer, monkeypatch: pytest.MonkeyPatch, tmp_path: Any
) -> None:
    monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path / "missing.pem"))
    monkeypatch.setenv("SSL_CERT_DIR", str(tmp_path / "missing"))
    error = failure("GET", https_server.url + "/_echo")
    assert notes(error) == [
        "trusted were the roots in no file and no directory: "
        "the environment variables SSL_CERT_FILE and SSL_CERT_DIR name others"
    ]


@pytest.mark.parametrize(
    ("scheme", "variables", "named"),
    [
        ("http", ["http_proxy"], "http_proxy"),
        ("http", ["all_proxy"], "all_proxy"),
        ("http", ["ALL_PROXY"], "ALL_PROXY"),
        ("http", ["http_proxy", "all_proxy", "https_proxy"], "http_proxy"),
        ("https", ["https_proxy"], "https_proxy"),
        ("https", ["HTTPS_PROXY"], "HTTPS_PROXY"),
        ("https", ["all_proxy", "ALL_PROXY", "http_proxy"], "all_proxy"),
    ],
)
def test_a_proxy_that_refuses_is_named_by_its_variable(
    unused_port: int, monkeypatch: pytest.MonkeyPatch, scheme: str, variables: list[str], named: str
) -> None:
    for variable in variables:
        monkeypatch.setenv(variable, f"http://somebody:{PASSWORD}@127.0.0.1:{unused_port}")
    error = failure("GET", f"{scheme}://127.0.0.2:9/")
    assert notes(error) == [REFUSED, by_proxy(named)]
    assert PASSWORD not in str(error) + repr(error) + repr(vars(error))


@pytest.mark.parametrize(("scheme", "variable"), [("http", "HTTP_PROXY"), ("http", "https_proxy")])
def test_a_variable_for_other_requests_is_not_named(
    unused_port: int, monkeypatch: pytest.MonkeyPatch, scheme: str, variable: str
) -> None:
    monkeypatch.setenv(variable, "http://127.0.0.1:9")
    assert notes(failure("GET", f"{scheme}://127.0.0.1:{unused_port}/")) == [REFUSED]


def test_a_proxy_that_lets_nobody_through(raw: Raw, monkeypatch: pytest.MonkeyPatch) -> None:
    proxy = raw(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
    monkeypatch.setenv("https_proxy", proxy.url)
    error = failure("GET", "https://127.0.0.1:9/")
    assert str(error) == f"proxy {proxy.peer} for 127.0.0.1:9 answered 407"
    assert notes(error) == [REFUSED_BY_PROXY, by_proxy("https_proxy")]


def test_a_proxy_whose_name_cannot_be_resolved(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("http_proxy", f"http://somebody:{PASSWORD}@{'a' * 64}.test:3128")
    error = failure("GET", "http://127.0.0.1:9/")
    assert str(error) == f"name of proxy {'a' * 64}.test:3128 for 127.0.0.1:9 cannot be resolved"
    assert by_proxy("http_proxy") in notes(error)
    assert PASSWORD not in str(error) + repr(error) + repr(vars(error))


def test_an_answer_has_nothing_to_note(server: DevServer) -> None:
    assert transport("GET", server.url + "/nowhere")[0] == 404
