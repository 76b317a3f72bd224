"""The settings, their valid values, and how a transport shows them."""

from __future__ import annotations

import inspect
import re
from pathlib import Path
from typing import Any

import pytest

from tessaline import auth, http
from tessaline._native import Transport

ROOT = Path(__file__).resolve().parents[2]
SECRET = "s3cret-of-a-setting"


def refused(**settings: Any) -> BaseException:
    with pytest.raises((TypeError, ValueError)) as raised:
        http.transport(**settings)
    error = raised.value
    if SECRET in str(error) + repr(error) + repr(error.__context__):
        raise AssertionError("the error shows what was given")
    return error


def test_there_are_these_settings_and_no_other() -> None:
    parameters = inspect.signature(http.transport).parameters
    assert {parameter.kind for parameter in parameters.values()} == {inspect.Parameter.KEYWORD_ONLY}
    defaults = {name: parameter.default for name, parameter in parameters.items()}
    assert defaults == {
        "timeout": auth._AUTH_HTTP_TIMEOUT_DEFAULT,
        "ca_file": None,
        "proxy": None,
        "user_agent": None,
        "longest_retry_after": None,
        "on_exchange": None,
    }


@pytest.mark.parametrize("name", ["verify", "insecure", "check_hostname", "ssl_context"])
def test_nothing_switches_the_check_of_certificates_off(name: str) -> None:
    for value in (False, None):
        assert isinstance(refused(**{name: value}), TypeError)


@pytest.mark.parametrize(
    "settings",
    [
        {"timeout": 0},
        {"timeout": -1.0},
        {"timeout": 3600.1},
        {"timeout": float("inf")},
        {"timeout": float("nan")},
        {"timeout": 10**400},
        {"ca_file": ""},
        {"ca_file": f"{SECRET}\0"},
        {"proxy": " "},
        {"proxy": f"http://user:{SECRET}@"},
        {"proxy": f"http://user:{SECRET}@:3128"},
        {"proxy": f"http://user:{SECRET}@host:0"},
        {"proxy": f"http://user:{SECRET}@host:65536"},
        {"proxy": f"http://user:{SECRET}@host:123456"},
        {"proxy": f"http://user:{SECRET}@host:port"},
        {"proxy": f"http://user:{SECRET}@host/path"},
        {"proxy": f"http://user:{SECRET}@host?query"},
        {"proxy": f"http://user:{SECRET}@host#fragment"},
        {"proxy": f"http://user:{SECRET}@ho st"},
        {"proxy": f"http://user:{SECRET}@host\r\nX: y"},
        {"proxy": f"http://user:{SECRET}@host\n"},
        {"proxy": f"\thttp://user:{SECRET}@host"},
        {"proxy": f"http://user:{SECRET}@h\N{LATIN SMALL LETTER O WITH DIAERESIS}st"},
        {"proxy": f"http://user:{SECRET}@a..b"},
        {"proxy": f"http://user:{SECRET}@.a"},
        {"proxy": f"http://user:{SECRET}@-a"},
        {"proxy": f"http://user:{SECRET}@::1"},
        {"proxy": f"http://user:{SECRET}@[::1"},
        {"proxy": f"http://user:{SECRET}@[::x]"},
        {"proxy": f"http://user:{SECRET}@[1:2]"},
        {"proxy": f"http://user:{SECRET}@[fe80::1%25eth0]"},
        {"proxy": f"http://user:{SECRET}@a@host"},
        {"proxy": f"http://user:{SECRET}/x@host"},
        {"proxy": f"http://user:{SECRET}?@host"},
        {"proxy": f"http://user:{SECRET}%@host"},
        {"proxy": f"http://user:{SECRET}%0@host"},
        {"proxy": f"http://user:{SECRET}%zz@host"},
        {"proxy": f"http://user:{SECRET}%00@host"},
        {"proxy": f"http://user:{SECRET}%0a@host"},
        {"proxy": f"http://us er:{SECRET}@host"},
        {"proxy": f"ftp://user:{SECRET}@host"},
        {"proxy": f"socks://user:{SECRET}@host"},
        {"proxy": f"http://user:{SECRET}@127.1"},
        {"proxy": f"http://user:{SECRET}@127.0.0.256"},
        {"proxy": f"http://user:{SECRET}@1.127.0.0.1"},
        {"proxy": f"http://user:{SECRET}@0x7f000001"},
        {"proxy": f"://user:{SECRET}@host"},
        {"proxy": f"http://http://user:{SECRET}@host"},
        {"user_agent": ""},
        {"user_agent": " "},
        {"user_agent": f"{SECRET} "},
        {"user_agent": f" {SECRET}"},
        {"user_agent": f"{SECRET}\r\nX-Evil: 1"},
        {"user_agent": f"{SECRET}\n"},
        {"user_agent": f"{SECRET}\0"},
        {"user_agent": f"{SECRET}\tx"},
        {"user_agent": f"{SECRET}\x7f"},
        {"user_agent": f"{SECRET}\N{SNOWMAN}"},
        {"user_agent": f"caf\xe9 {SECRET}"},
        {"user_agent": "x" * 257},
        {"longest_retry_after": 0},
        {"longest_retry_after": 0.9},
        {"longest_retry_after": -300},
        {"longest_retry_after": 31_536_001},
        {"longest_retry_after": 10**400},
        {"longest_retry_after": float("inf")},
        {"longest_retry_after": float("nan")},
    ],
    ids=lambda settings: ascii(settings)[:60].replace(SECRET, "..."),
)
def test_what_is_out_of_bounds(settings: dict[str, Any]) -> None:
    error = refused(**settings)
    assert type(error) is ValueError
    (name,) = settings
    assert str(error).startswith(f"{name} ")


@pytest.mark.parametrize(
    "settings",
    [
        {"timeout": None},
        {"timeout": "30"},
        {"timeout": True},
        {"timeout": 1j},
        {"ca_file": 7},
        {"ca_file": SECRET.encode()},
        {"proxy": False},
        {"proxy": f"http://user:{SECRET}@host".encode()},
        {"proxy": {"https": f"http://user:{SECRET}@host"}},
        {"user_agent": SECRET.encode()},
        {"user_agent": 7},
        {"longest_retry_after": SECRET},
        {"longest_retry_after": True},
        {"on_exchange": SECRET},
    ],
    ids=lambda settings: f"{next(iter(settings))}-{type(next(iter(settings.values()))).__name__}",
)
def test_what_has_the_wrong_type(settings: dict[str, Any]) -> None:
    error = refused(**settings)
    assert type(error) is TypeError
    (name,) = settings
    assert str(error).startswith(f"{name} must be ")


@pytest.mark.parametrize(
    "settings",
    [
        {"timeout": 1e-9},
        {"timeout": 1},
        {"timeout": 3600},
        {"ca_file": Path("authority.pem")},
        {"ca_file": "not there yet"},
        {"user_agent": "x"},
        {"user_agent": "x" * 256},
        {"user_agent": 'my-program/1.0 (+https://program.example; a "b" ~)'},
        {"longest_retry_after": 1},
        {"longest_retry_after": 31_536_000},
        {"on_exchange": print},
    ],
    ids=str,
)
def test_what_is_within_bounds(settings: dict[str, Any]) -> None:
    assert callable(http.transport(**settings))


def test_it_shows_its_settings(tmp_path: Path) -> None:
    assert repr(http.transport()) == "tessaline.http.transport(timeout=30.0)"
    ca_file = tmp_path / "it's.pem"
    whole = http.transport(timeout=5, ca_file=ca_file, proxy="", user_agent="x/1", on_exchange=print)
    shown = f"timeout=5.0, ca_file={str(ca_file)!r}, proxy='', user_agent='x/1'"
    assert repr(whole) == f"tessaline.http.transport({shown})"
    for on_exchange in (None, print):
        bounded = http.transport(longest_retry_after=300.9, on_exchange=on_exchange)
        assert repr(bounded) == "tessaline.http.transport(timeout=30.0, longest_retry_after=300)"


@pytest.mark.parametrize(
    ("proxy", "shown"),
    [
        ("proxy.example", "http://proxy.example"),
        ("HTTP://Proxy.example:3128/", "HTTP://Proxy.example:3128/"),
        ("socks5h://[::1]:1080", "socks5h://[::1]:1080"),
        (f"https://user:{SECRET}@proxy.example:443", "https://***@proxy.example:443"),
        (f"user:{SECRET}%40@proxy.example", "http://***@proxy.example"),
        (f"{SECRET}@proxy.example", "http://***@proxy.example"),
        ("@proxy.example", "http://***@proxy.example"),
    ],
)
@pytest.mark.parametrize(
    "others", [{}, {"longest_retry_after": 60, "on_exchange": print}], ids=["", "others"]
)
def test_it_shows_no_user_and_no_password(proxy: str, shown: str, others: dict[str, Any]) -> None:
    text = repr(http.transport(proxy=proxy, **others)) + str(http.transport(proxy=proxy, **others))
    if SECRET in text:
        raise AssertionError("it shows the password")
    assert text.count(f"proxy={shown!r}") == 2


def test_settings_cannot_be_changed() -> None:
    made = http.transport()
    for target in (made, Transport):
        for name in ("timeout", "__call__"):
            with pytest.raises((AttributeError, TypeError)):
                setattr(target, name, 1)


def test_a_name_that_breaks_the_line_is_not_sent_whoever_gives_it() -> None:
    made = Transport(5.0, None, "", f"x\r\nX-Evil: {SECRET}", "shown", None, print, None)
    with pytest.raises(ValueError, match="user agent") as raised:
        made("GET", "http://127.0.0.1:9/")
    if SECRET in repr(raised.value):
        raise AssertionError("the error shows what was given")


@pytest.mark.process
def test_the_page_tells_of_each_setting_and_its_bounds() -> None:
    page = (ROOT / "docs/networking.md").read_text()
    rows = dict(
        re.findall(
            r"^\| `(\w+)` \| (.*) \|$", page.partition("## Settings")[2].partition("## URLs")[0], re.MULTILINE
        )
    )
    assert list(rows) == list(inspect.signature(http.transport).parameters)
    for name, bound in (("timeout", 3600), ("user_agent", 256), ("longest_retry_after", 31_536_000)):
        assert re.search(rf"\b{bound}\b", rows[name])


@pytest.mark.parametrize(
    ("args", "options", "words"),
    [
        ((), {}, "missing 2 required positional arguments: 'method' and 'url'"),
        (("GET",), {}, "missing 1 required positional argument: 'url'"),
        (("GET", "x", {}, "", ""), {}, "takes from 2 to 4 positional arguments but 5 were given"),
        (("GET", "x"), {"data": SECRET}, "got an unexpected keyword argument 'data'"),
        (("GET", "x"), {"method": SECRET}, "got multiple values for argument 'method'"),
    ],
)
def test_it_is_called_as_the_default_transport_is(
    args: tuple[Any, ...], options: dict[str, Any], words: str
) -> None:
    for made in (http.transport(), auth._default_http_transport):
        with pytest.raises(TypeError) as raised:
            made(*args, **options)
        assert str(raised.value).endswith(f"transport() {words}")
