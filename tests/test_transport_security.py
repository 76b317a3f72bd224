"""Which URLs may carry a bearer token."""

from __future__ import annotations

import pytest

from tessaline._transport_security import validate_bearer_transport_url

ALLOWED = [
    "https://service.example",
    "https://service.example/",
    "https://service.example:8443/base/path",
    "https://service.example.",
    "https://10.0.0.1",
    "https://[2001:db8::1]:443/",
    "HTTPS://Service.Example",
    "http://localhost",
    "http://localhost:8080/base",
    "http://api.localhost:1",
    "http://LOCALHOST",
    "http://127.0.0.1:65535",
    "http://127.255.255.254",
    "http://[::1]",
    "http://[::1]:8080/",
]

REFUSED = [
    pytest.param("http://service.example", id="http to another machine"),
    pytest.param("http://10.0.0.1", id="http to a private address"),
    pytest.param("http://128.0.0.1", id="http next to the loopback range"),
    pytest.param("http://0.0.0.0", id="http to every address"),
    pytest.param("http://[::]", id="http to every address of version 6"),
    pytest.param("http://[::ffff:127.0.0.1]", id="http to a mapped address"),
    pytest.param("http://localhost.", id="a final dot goes to the resolver"),
    pytest.param("http://a.localhost.", id="a final dot below localhost"),
    pytest.param("http://localhost.example", id="localhost as a label"),
    pytest.param("http://notlocalhost", id="localhost as an ending"),
    pytest.param("http://.localhost", id="an empty label"),
    pytest.param("http://127.1", id="a short address"),
    pytest.param("http://2130706433", id="a decimal address"),
    pytest.param("http://0x7f.0.0.1", id="a hexadecimal address"),
    pytest.param("http://0177.0.0.1", id="an octal address"),
    pytest.param("https://127.1", id="a short address by https"),
    pytest.param("http://[::1%25lo]", id="a zone"),
    pytest.param("http://[::1]evil.example", id="text behind a bracket"),
    pytest.param("http://[::1]x:80", id="text between bracket and port"),
    pytest.param("ftp://localhost", id="another scheme"),
    pytest.param("file:///etc/passwd", id="a file"),
    pytest.param("localhost:8080", id="no scheme"),
    pytest.param("//localhost", id="no scheme, two slashes"),
    pytest.param("https://", id="no host"),
    pytest.param("https:///path", id="an empty host"),
    pytest.param("https://user:hunter2@service.example", id="user info"),
    pytest.param("https://hunter2@service.example", id="a user"),
    pytest.param("https://@service.example", id="empty user info"),
    pytest.param("https://service.example?hunter2", id="a query"),
    pytest.param("https://service.example/?", id="an empty query"),
    pytest.param("https://service.example#hunter2", id="a fragment"),
    pytest.param("https://service.example/#", id="an empty fragment"),
    pytest.param("https://service.example:", id="an empty port"),
    pytest.param("https://service.example:0", id="port 0"),
    pytest.param("https://service.example:65536", id="a port too high"),
    pytest.param("https://service.example:443443443443", id="a long port"),
    pytest.param("https://service.example:+80", id="a signed port"),
    pytest.param("https://service.example:http", id="a port by name"),
    pytest.param("http://localhost:80:90", id="two ports"),
    pytest.param("http://[::1]:80:90", id="two ports behind a bracket"),
    pytest.param(" https://service.example", id="a blank before"),
    pytest.param("https://service.example ", id="a blank behind"),
    pytest.param("https://service .example", id="a blank within"),
    pytest.param("https://service.example/\r\nHost: evil", id="a line end"),
    pytest.param("https://service.example/\x00", id="a zero byte"),
    pytest.param("https://service.example/\x7f", id="a control character"),
    pytest.param("https://service.example/\t", id="a tabulator"),
    pytest.param("https://sérvice.example", id="a letter outside ASCII"),
    pytest.param("https://localhost\uff0eexample", id="a wide dot"),
    pytest.param("https://service.example\\@evil.example", id="a backslash"),
    pytest.param("https://-service.example", id="a label that begins with a hyphen"),
    pytest.param("https://service..example", id="an empty label within"),
    pytest.param("https://" + "a" * 64 + ".example", id="a label too long"),
    pytest.param("https://" + "a." * 127 + "example", id="a name too long"),
    pytest.param("https://serv%69ce.example", id="a percent sign in the host"),
    pytest.param("https://[service.example]", id="a name in brackets"),
    pytest.param("https://[::1", id="an open bracket"),
    pytest.param("http://evil.example[::1]", id="a name before a bracket"),
    pytest.param("http://127.[::1]0.0.1:80", id="brackets within a name"),
    pytest.param("http://[::1]:[::1]", id="brackets for a port"),
]


@pytest.mark.parametrize("url", ALLOWED)
def test_a_fit_url_comes_back_as_given(url: str) -> None:
    assert validate_bearer_transport_url(url) == url


@pytest.mark.parametrize("url", REFUSED)
def test_an_unfit_url_is_refused_without_its_credentials(url: str) -> None:
    with pytest.raises(ValueError) as caught:
        validate_bearer_transport_url(url)
    assert type(caught.value) is ValueError
    assert "hunter2" not in str(caught.value)
    assert caught.value.__context__ is None
