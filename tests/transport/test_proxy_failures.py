"""Proxies that refuse or fail: whose failure it was, and which failures end a login."""

from __future__ import annotations

import base64
import ssl
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
import trustme

from tessaline import auth
from tests.integration.support import Harness

from .proxies import PASSWORD, SERVER, USER, SetEnv, by_proxy, secretly
from .raw import CLOSE, RawServer, keep_silent, reset
from .reference import failure, transport
from .tls_server import Serve, context_of
from .tunnel import ESTABLISHED, says, tunnel_to

Raw = Callable[..., RawServer]

SCHEMES = pytest.mark.parametrize("scheme", ["http", "https"])
PASSING = [429, 502, 503, 504]


@pytest.fixture
def impatient(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(auth, "_auth_http_timeout_seconds", lambda: 0.2)


def said(error: BaseException) -> str:
    """All texts of an error, its causes and contexts."""
    text = str(error) + repr(error) + repr(error.args) + repr(vars(error))
    return text + (said(error.__context__) if error.__context__ else "")


def discreet(error: BaseException) -> BaseException:
    code = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    if any(secret in said(error) for secret in (PASSWORD, USER, code)):
        raise AssertionError("an error shows who asks")
    return error


def failed(scheme: str, proxy: str, setenv: SetEnv) -> BaseException:
    """The error of a request through that proxy, with credentials in its URL."""
    setenv(f"{scheme}_proxy", secretly(proxy))
    return discreet(failure("POST", f"{scheme}://{SERVER}/", {}, "{}"))


def noted(error: BaseException, scheme: str) -> bool:
    """Whether the error has the note about the variable, at most once."""
    count = getattr(error, "__notes__", []).count(by_proxy(f"{scheme}_proxy"))
    assert count <= 1
    return count == 1


def login(scheme: str, proxy: RawServer, setenv: SetEnv) -> tuple[Harness, BaseException]:
    """A login through the proxy, which fails."""
    setenv(f"{scheme}_proxy", secretly(proxy.url))
    one = Harness(f"{scheme}://127.0.0.1:9")
    return one, discreet(one.failure(one.manager.authenticate))


def check_gives_up(one: Harness, error: BaseException, proxy: RawServer) -> None:
    assert type(error) is auth.NetworkError
    assert str(error) == "Server unreachable after 3 attempts"
    assert isinstance(error.__context__, ConnectionError)
    assert f"proxy {proxy.peer} for 127.0.0.1:9 answered" in str(error.__context__)
    assert (one.spy.attempts, len(one.delays), len(proxy.requests)) == ({"register": 3}, 2, 3)


def check_ends_at_once(one: Harness, error: BaseException, proxy: RawServer) -> None:
    assert type(error) is OSError
    assert f"proxy {proxy.peer} for 127.0.0.1:9 answered" in str(error)
    assert (one.spy.attempts, one.delays, len(proxy.requests)) == ({"register": 1}, [], 1)


class TestTunnelIsRefused:
    @pytest.mark.parametrize("status", PASSING)
    def test_for_the_moment(self, status: int, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(status, body=b"page of the proxy"))
        error = failed("https", proxy.url, setenv)
        assert isinstance(error, ConnectionError)
        assert str(error) == f"proxy {proxy.peer} for {SERVER} answered {status}"
        assert noted(error, "https")
        assert [proxy.request_line(), len(proxy.requests)] == [f"CONNECT {SERVER} HTTP/1.1", 1]

    @pytest.mark.parametrize("status", [400, 403, 407, 500])
    def test_for_good(self, status: int, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(status, body=b"page of the proxy"))
        error = failed("https", proxy.url, setenv)
        assert type(error) is OSError
        assert str(error) == f"proxy {proxy.peer} for {SERVER} answered {status}"
        assert noted(error, "https")
        assert len(proxy.requests) == 1

    @pytest.mark.parametrize("status", PASSING)
    def test_a_login_tries_again(self, status: int, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(status))
        check_gives_up(*login("https", proxy, setenv), proxy)

    @pytest.mark.parametrize("status", [400, 403, 407, 500])
    def test_a_login_ends(self, status: int, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(status))
        check_ends_at_once(*login("https", proxy, setenv), proxy)


class TestPlainRequestIsRefused:
    OWN = pytest.mark.parametrize(
        "field", ["X-Squid-Error: ERR_ACCESS_DENIED 0", "Proxy-Status: p; error=http_request_denied"]
    )

    @OWN
    @pytest.mark.parametrize("status", [403, 407])
    def test_for_good(self, status: int, field: str, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(status, field))
        error = failed("http", proxy.url, setenv)
        assert type(error) is OSError
        assert str(error) == f"proxy {proxy.peer} for {SERVER} answered {status}"
        assert noted(error, "http")

    @OWN
    @pytest.mark.parametrize("status", PASSING)
    def test_for_the_moment(self, status: int, field: str, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(status, field))
        error = failed("http", proxy.url, setenv)
        assert isinstance(error, ConnectionError)
        assert str(error) == f"proxy {proxy.peer} for {SERVER} answered {status}"
        assert noted(error, "http")

    def test_whoever_says_407_is_the_proxy(self, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(407))
        assert type(failed("http", proxy.url, setenv)) is OSError

    @pytest.mark.parametrize("status", [403, *PASSING])
    def test_an_answer_that_may_be_the_servers_is_a_result(
        self, status: int, raw: Raw, setenv: SetEnv
    ) -> None:
        proxy = raw(says(status, "Via: 1.1 proxy", body=b"page"))
        setenv("http_proxy", proxy.url)
        answered, headers, body = transport("GET", f"http://{SERVER}/")
        assert (answered, headers["Via"], body) == (status, "1.1 proxy", b"page")

    @OWN
    @pytest.mark.parametrize("status", [403, 503])
    def test_a_server_that_was_asked_directly_is_no_proxy(self, status: int, field: str, raw: Raw) -> None:
        assert transport("GET", raw(says(status, field)).url)[0] == status

    def test_a_server_in_a_tunnel_is_no_proxy(self, raw: Raw, secured: Serve, setenv: SetEnv) -> None:
        server = secured(says(403, "X-Squid-Error: ERR_ACCESS_DENIED 0"))
        setenv("https_proxy", raw(tunnel_to(server.port)).url)
        assert transport("GET", server.url)[0] == 403

    def test_a_login_tries_again(self, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(503, "X-Squid-Error: ERR_CONNECT_FAIL 111"))
        check_gives_up(*login("http", proxy, setenv), proxy)

    @pytest.mark.parametrize(
        "answer", [says(407), says(403, "X-Squid-Error: ERR_ACCESS_DENIED 0")], ids=["407", "403"]
    )
    def test_a_login_ends(self, answer: bytes, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(answer)
        check_ends_at_once(*login("http", proxy, setenv), proxy)


class TestOutOfOrder:
    @SCHEMES
    def test_nobody_listens(self, scheme: str, unused_port: int, setenv: SetEnv) -> None:
        error = failed(scheme, f"http://127.0.0.1:{unused_port}", setenv)
        assert type(error) is ConnectionRefusedError
        assert error.strerror == f"connection refused by proxy 127.0.0.1:{unused_port} for {SERVER}"
        assert noted(error, scheme)

    @SCHEMES
    def test_a_scheme_that_no_proxy_has(self, scheme: str, unused_port: int, setenv: SetEnv) -> None:
        error = failed(scheme, f"ftp://127.0.0.1:{unused_port}", setenv)
        assert type(error) is OSError
        assert f"127.0.0.1:{unused_port}" in str(error)
        assert "proxy" in str(error)

    @SCHEMES
    @pytest.mark.parametrize(
        "proxy",
        [
            f"http://{USER}:{PASSWORD}@127.0.0.1:99999",
            f"http://{USER}:{PASSWORD}@127.0.0.1:port",
            f"http://{USER}:{PASSWORD}@[::1:9",
            f"http://{USER}:{PASSWORD}@",
            f"http://{USER}:{PASSWORD} @127.0.0.1:9",
            f"://{USER}:{PASSWORD}@127.0.0.1:9",
        ],
    )
    def test_an_address_that_is_none(self, proxy: str, scheme: str, setenv: SetEnv) -> None:
        setenv(f"{scheme}_proxy", proxy)
        error = discreet(failure("GET", f"{scheme}://{SERVER}/"))
        assert type(error) is OSError
        assert "proxy" in str(error)

    @SCHEMES
    def test_a_certificate_of_the_proxy_that_nobody_trusts(
        self, scheme: str, serve: Serve, roots: Path, setenv: SetEnv
    ) -> None:
        proxy = serve(context_of(trustme.CA()))
        error = failed(scheme, proxy.url, setenv)
        assert type(error) is ssl.SSLCertVerificationError
        assert str(error).startswith(f"certificate of proxy {proxy.peer} for {SERVER} is not acceptable: ")
        assert noted(error, scheme)
        assert proxy.requests == []

    def test_a_certificate_of_the_server_that_nobody_trusts(
        self, either_raw: Raw, serve: Serve, roots: Path, setenv: SetEnv
    ) -> None:
        server = serve(context_of(trustme.CA()))
        proxy = either_raw(tunnel_to(server.port))
        setenv("https_proxy", secretly(proxy.url))
        error = discreet(failure("GET", server.url))
        assert type(error) is ssl.SSLCertVerificationError
        assert str(error).startswith(f"certificate of {server.peer} is not acceptable: ")
        assert proxy.peer not in str(error)
        assert len(proxy.requests) == 1
        assert server.requests == []

    @SCHEMES
    def test_it_keeps_silent(self, scheme: str, raw: Raw, setenv: SetEnv, impatient: None) -> None:
        proxy = raw(keep_silent)
        error = failed(scheme, proxy.url, setenv)
        assert type(error) is TimeoutError
        assert f"proxy {proxy.peer} for {SERVER}" in str(error)

    @SCHEMES
    @pytest.mark.parametrize("answer", [CLOSE, reset, b"HTTP/1.1 2"], ids=["closes", "resets", "cuts"])
    def test_it_ends_the_connection(self, answer: Any, scheme: str, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(answer)
        error = failed(scheme, proxy.url, setenv)
        assert isinstance(error, ConnectionError)
        assert f"proxy {proxy.peer} for {SERVER}" in str(error)
        assert noted(error, scheme)

    @pytest.mark.parametrize("ending", [CLOSE, reset], ids=["closes", "resets"])
    def test_it_ends_the_tunnel(self, ending: Any, raw: Raw, setenv: SetEnv) -> None:
        def grant(connection: Any, stopped: Any) -> None:
            connection.sendall(ESTABLISHED)
            assert connection.recv(1)
            if callable(ending):
                ending(connection, stopped)

        assert isinstance(failed("https", raw(grant).url, setenv), ConnectionError)


class TestNote:
    """The proxy is only mentioned if the request used it."""

    @SCHEMES
    def test_of_a_host_that_is_exempt(self, scheme: str, unused_port: int, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw()
        setenv(f"{scheme}_proxy", proxy.url)
        setenv("no_proxy", "127.0.0.1")
        error = failure("GET", f"{scheme}://127.0.0.1:{unused_port}")
        assert type(error) is ConnectionRefusedError
        assert not noted(error, scheme)
        assert proxy.connections == 0

    def test_of_a_server_behind_the_proxy(self, raw: Raw, serve: Serve, roots: Path, setenv: SetEnv) -> None:
        server = serve(context_of(trustme.CA()))
        setenv("https_proxy", raw(tunnel_to(server.port)).url)
        error = failure("GET", server.url)
        assert f"certificate of {server.peer}" in str(error)
        assert noted(error, "https")

    def test_of_a_redirect_that_leads_past_it(self, unused_port: int, raw: Raw, setenv: SetEnv) -> None:
        proxy = raw(says(302, f"Location: http://localhost:{unused_port}/"))
        setenv("http_proxy", proxy.url)
        setenv("no_proxy", "localhost")
        error = failure("GET", f"http://{SERVER}/")
        assert type(error) is ConnectionRefusedError
        assert error.strerror == f"connection refused by localhost:{unused_port}"
        assert not noted(error, "http")
