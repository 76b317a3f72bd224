"""A request is sent as the caller passed it, without unrequested additions."""

from __future__ import annotations

import importlib.metadata
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from devserver.testing import DevServer

from .raw import OK, RawServer
from .reference import by_url_library, echoed, failure, transport

Raw = Callable[..., RawServer]

SECRET = "s3cret-value-that-must-not-show"


def names(lines: list[str]) -> list[str]:
    return sorted(line.partition(":")[0].lower() for line in lines)


@pytest.mark.parametrize("method", ["GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"])
@pytest.mark.parametrize("body", [None, "", "{}", b"", b"\x00\xff", "\N{SNOWMAN}\x00", "x" * 700_000])
def test_methods_and_bodies(method: str, body: Any, either: DevServer) -> None:
    seen = echoed(transport(method, either.url + "/_echo", {"Content-Type": "text/plain"}, body))
    expected = body.encode() if isinstance(body, str) else body or b""
    assert (seen["method"], seen["body"]) == (method, expected)
    told = dict(seen["headers"])
    assert told["content-type"] == "text/plain"
    assert told.get("content-length", "0") == str(len(expected))
    assert "transfer-encoding" not in told
    assert "expect" not in told


@pytest.mark.parametrize("method", ["GET", "HEAD", "POST", "PUT", "DELETE"])
@pytest.mark.parametrize("body", [None, "", "text"])
def test_the_length_is_announced_as_by_the_url_library(method: str, body: Any, raw: Raw) -> None:
    server = raw()

    def lengths() -> list[str]:
        return [line for line in server.header_lines() if line.lower().startswith("content-length")]

    headers = {"Content-Type": "text/plain"}
    transport(method, server.url, headers, body)
    ours, our_body = lengths(), server.body()
    by_url_library(method, server.url, headers, body)
    assert (ours, our_body) == (lengths(), server.body())


@pytest.mark.parametrize("method", ["get", "Post", "PROPFIND", "M-SEARCH", "X!#$%&'*+.^_`|~9"])
def test_methods_go_out_as_given(method: str, raw: Raw) -> None:
    server = raw()
    transport(method, server.url + "/x")
    assert server.request_line() == f"{method} /x HTTP/1.1"


@pytest.mark.parametrize(
    ("given", "sent"),
    [
        ("", "/"),
        ("/", "/"),
        ("/a/../b/./c", "/a/../b/./c"),
        ("/%2e%2e/%7Euser/%C3%A9", "/%2e%2e/%7Euser/%C3%A9"),
        ("//double//slash//", "//double//slash//"),
        ("?a=b&c=%20", "/?a=b&c=%20"),
        ("/p?q=http://x/../y", "/p?q=http://x/../y"),
        ("/p#fragment", "/p"),
        ("/p?q#f/../g", "/p?q"),
        ("/;a=b,c:d@e!$&'()*+", "/;a=b,c:d@e!$&'()*+"),
    ],
)
def test_urls_go_out_as_given(given: str, sent: str, raw: Raw) -> None:
    server = raw()
    transport("GET", server.url + given)
    assert server.request_line() == f"GET {sent} HTTP/1.1"


@pytest.mark.parametrize("host", ["localhost", "LOCALHOST", "127.0.0.1"])
def test_the_host_header_names_host_and_port(host: str, raw: Raw) -> None:
    server = raw()
    transport("GET", f"http://{host}:{server.port}/")
    (line,) = [line for line in server.header_lines() if line.lower().startswith("host:")]
    assert line.lower() == f"host: {host.lower()}:{server.port}"


def test_an_ipv6_address(raw: Raw) -> None:
    try:
        server = raw(host="::1")
    except OSError:
        pytest.skip("no IPv6 on this machine")
    assert transport("GET", server.url)[0] == 200
    assert f"Host: [::1]:{server.port}" in server.header_lines()


def test_headers_go_out_as_given(raw: Raw) -> None:
    server = raw()
    given = {
        "X-odd-CASE": "a",
        "x-empty": "",
        "X-Colon": "a:b, c; d",
        "X-Latin": "caf\xe9",
        "Accept": "text/x",
    }
    transport("GET", server.url, given)
    lines = server.header_lines()
    for name, value in given.items():
        assert f"{name}: {value}".rstrip() in [line.rstrip() for line in lines]
    assert names(lines) == sorted(["host", "user-agent", *(name.lower() for name in given)])


def test_any_mapping_will_do_for_headers(raw: Raw) -> None:
    server = raw()
    transport("GET", server.url, types.MappingProxyType({"X-A": "1"}))
    assert "X-A: 1" in server.header_lines()
    assert transport("GET", server.url, {})[0] == 200


def test_nothing_else_is_sent(raw: Raw) -> None:
    server = raw()
    transport("GET", server.url)
    assert set(names(server.header_lines())) - {"accept"} == {"host", "user-agent"}
    transport("POST", server.url, {"Content-Type": "application/json"}, "x" * 2_000_000)
    assert set(names(server.header_lines())) - {"accept"} == {
        "host",
        "user-agent",
        "content-type",
        "content-length",
    }


def test_the_user_agent_names_the_package_and_its_version(raw: Raw) -> None:
    server = raw()
    transport("GET", server.url)
    (line,) = [line for line in server.header_lines() if line.lower().startswith("user-agent:")]
    name, _, version = line.partition(": ")[2].partition("/")
    assert name == "tessaline"
    try:
        assert version == importlib.metadata.version("tessaline")
    except importlib.metadata.PackageNotFoundError:
        assert version[0].isdigit()


@pytest.mark.parametrize("name", ["User-Agent", "user-agent", "USER-AGENT"])
def test_the_user_agent_of_the_caller_replaces_it(name: str, raw: Raw) -> None:
    server = raw()
    transport("GET", server.url, {name: "mine/1"})
    lines = [line for line in server.header_lines() if line.lower().startswith("user-agent:")]
    assert lines == [f"{name}: mine/1"]


def test_cookies_are_not_kept(raw: Raw) -> None:
    server = raw(
        b"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 0\r\n\r\n", OK, keep_alive=True
    )
    assert transport("GET", server.url)[1]["Set-Cookie"] == "a=1; Path=/"
    transport("GET", server.url)
    assert "cookie" not in names(server.header_lines())


def test_credentials_in_the_home_directory_are_not_used(
    raw: Raw, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    server = raw()
    (tmp_path / ".netrc").write_text("machine 127.0.0.1 login somebody password something\n")
    (tmp_path / ".netrc").chmod(0o600)
    (tmp_path / ".curlrc").write_text('header = "X-Extra: 1"\n')
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("NETRC", str(tmp_path / ".netrc"))
    transport("GET", server.url)
    assert set(names(server.header_lines())) - {"accept"} == {"host", "user-agent"}


def test_a_proxy_is_taken_from_the_environment(raw: Raw, monkeypatch: pytest.MonkeyPatch) -> None:
    proxy, origin = raw(), raw()
    monkeypatch.setenv("http_proxy", proxy.url)
    transport("GET", origin.url + "/x")
    assert proxy.request_line() == f"GET {origin.url}/x HTTP/1.1"
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    transport("GET", origin.url + "/y")
    assert [len(proxy.requests), len(origin.requests)] == [1, 1]


def test_a_proxy_that_lets_nobody_through(raw: Raw, monkeypatch: pytest.MonkeyPatch) -> None:
    proxy = raw(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    monkeypatch.setenv("https_proxy", proxy.url)
    refused = failure("GET", "https://127.0.0.1:9/")
    assert type(refused) is OSError
    assert str(refused) == f"proxy {proxy.peer} for 127.0.0.1:9 answered 403"
    assert proxy.request_line() == "CONNECT 127.0.0.1:9 HTTP/1.1"


class TestRefused:
    """An invalid request is rejected before anything is sent, and the message shows no value."""

    @pytest.fixture
    def target(self, raw: Raw) -> Any:
        server = raw()
        yield server
        assert server.connections == 0

    def check(self, error: BaseException, *kinds: type[BaseException]) -> None:
        assert isinstance(error, kinds)
        if any(SECRET in text for text in (str(error), repr(error), repr(error.args), repr(vars(error)))):
            raise AssertionError(f"the {type(error).__name__} shows a value")

    @pytest.mark.parametrize(
        "value",
        [
            f"{SECRET}\r\nX-Evil: 1",
            f"{SECRET}\nX-Evil: 1",
            f"{SECRET}\rX-Evil: 1",
            f"{SECRET}\r\n X-Evil: folded",
            f"{SECRET}\x00",
            f"{SECRET}\r\n\r\nGET /evil HTTP/1.1",
            f"\n{SECRET}",
            f"{SECRET}\r\n",
        ],
    )
    def test_header_values_that_break_the_line(self, value: str, target: RawServer) -> None:
        self.check(failure("POST", target.url, {"Authorization": value}, "{}"), ValueError)

    def test_header_values_outside_latin_1(self, target: RawServer) -> None:
        self.check(failure("GET", target.url, {"Authorization": f"Bearer {SECRET}\N{SNOWMAN}"}), ValueError)

    @pytest.mark.parametrize(
        "name",
        [
            "",
            " ",
            "X Y",
            "X:Y",
            "X\r\nY",
            "X\x00Y",
            " X",
            "X ",
            "X\tY",
            f"{SECRET}:",
            f"{SECRET}\r\n",
            "caf\xe9",
        ],
    )
    def test_header_names_that_are_no_token(self, name: str, target: RawServer) -> None:
        self.check(failure("GET", target.url, {name: SECRET}), ValueError)

    def test_header_names_outside_latin_1(self, target: RawServer) -> None:
        self.check(failure("GET", target.url, {f"{SECRET}\N{SNOWMAN}": "x"}), ValueError)

    @pytest.mark.parametrize(
        "method", ["", " ", "G T", "GET\r\nX: y", "GET\x00", "GET /", "G\xc9T", f"{SECRET} /"]
    )
    def test_methods_that_are_no_token(self, method: str, target: RawServer) -> None:
        self.check(failure(method, target.url), ValueError)

    @pytest.mark.parametrize(
        "path",
        [
            "/a b",
            "/a\r\nX: y",
            "/a\nb",
            "/a\x00b",
            "/a\tb",
            "/\x7f",
            "/caf\xe9",
            f"/{SECRET} ",
            f"/{SECRET}\xe9",
        ],
    )
    def test_urls_with_characters_that_cannot_be_sent(self, path: str, target: RawServer) -> None:
        self.check(failure("GET", target.url + path), ValueError)

    @pytest.mark.parametrize(
        "url",
        [
            "",
            "/",
            f"/{SECRET}",
            f"127.0.0.1/{SECRET}",
            "http:",
            "http://",
            f"http:///{SECRET}",
            f"http://?{SECRET}",
            f"http://:80/{SECRET}",
            f"http://127.0.0.1:99999/{SECRET}",
            f"http://127.0.0.1:-1/{SECRET}",
            f"http://127.0.0.1:http/{SECRET}",
            f"http://[::1/{SECRET}",
            f"ftp://127.0.0.1/{SECRET}",
            f"file:///{SECRET}",
            f"ws://127.0.0.1/{SECRET}",
            f"gopher://127.0.0.1/{SECRET}",
            f"data:,{SECRET}",
            f"javascript:{SECRET}",
        ],
    )
    def test_urls_that_are_malformed_or_of_another_scheme(self, url: str) -> None:
        self.check(failure("GET", url), ValueError)

    def test_urls_with_user_information(self, target: RawServer) -> None:
        self.check(failure("GET", f"http://user:{SECRET}@127.0.0.1:{target.port}/"), ValueError)

    @pytest.mark.parametrize(
        ("arguments", "options"),
        [
            ((None, "URL"), {}),
            ((b"GET", "URL"), {}),
            ((7, "URL"), {}),
            (("GET", None), {}),
            (("GET", b"http://" + SECRET.encode()), {}),
            (("GET", "URL", SECRET), {}),
            (("GET", "URL", [SECRET]), {}),
            (("GET", "URL", [("X", SECRET)]), {}),
            (("GET", "URL", 7), {}),
            (("GET", "URL", {"X": SECRET.encode()}), {}),
            (("GET", "URL", {"X": None}), {}),
            (("GET", "URL", {"X": 7}), {}),
            (("GET", "URL", {"X": [SECRET]}), {}),
            (("GET", "URL", {SECRET.encode(): "x"}), {}),
            (("GET", "URL", {7: SECRET}), {}),
            (("POST", "URL", None, {"key": SECRET}), {}),
            (("POST", "URL", None, [SECRET]), {}),
            (("POST", "URL", None, bytearray(SECRET.encode())), {}),
            (("POST", "URL", None, memoryview(SECRET.encode())), {}),
            (("POST", "URL", None, 7), {}),
            ((), {}),
            (("GET",), {}),
            (("GET", "URL", None, SECRET, SECRET), {}),
            (("GET", "URL"), {"data": SECRET}),
            (("GET", "URL"), {SECRET: 1, "timeout": 2}),
            (("GET", "URL"), {"method": SECRET}),
        ],
    )
    def test_arguments_of_the_wrong_type_or_number(
        self, arguments: tuple[Any, ...], options: dict[str, Any], target: RawServer
    ) -> None:
        arguments = tuple(target.url if argument == "URL" else argument for argument in arguments)
        error = failure(*arguments, **options)
        if SECRET in options:
            # The interpreter names the unknown keyword.
            assert type(error) is TypeError
        else:
            self.check(error, TypeError)

    def test_a_body_that_cannot_be_encoded(self, target: RawServer) -> None:
        self.check(failure("POST", target.url, None, f"{SECRET}\ud800"), ValueError)
