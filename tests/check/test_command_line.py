"""Usage errors: exit code 2, and a key in the arguments is not repeated."""

from __future__ import annotations

import ctypes
import getpass
import io
import platform
import re
import secrets
import subprocess
import sys
from pathlib import Path

import pytest

import canary
import tessaline
from tessaline import _native
from tessaline.__main__ import main
from tools.wheels import pins

from .conftest import Check

KEY = secrets.token_hex(32)
URL = "https://service.example"


class Terminal(io.StringIO):
    """An interactive standard input."""

    def isatty(self) -> bool:
        return True


@pytest.mark.parametrize(
    "arguments",
    [
        [],
        [URL],
        ["--key-file", "f"],
        [URL, KEY, "--key-file", "f"],
        [KEY, "--key-file", "f"],
        [URL, "--key", KEY],
        [URL, "--key-file", "f", "--timeout", KEY],
        [URL, "--key-file", "f", "--timeout", "0"],
        [URL, "--key-file", "f", "--timeout", "nan"],
        [URL, "--key-file", "f", "--key-variable", "V"],
        [URL, "--key-file", "f", "--password-file", "p"],
        [URL, "--key-file", "f", "--readable-by", KEY],
        [f"https://{KEY}", "--key-file", "f"],
        [f"https://user:{KEY}@service.example", "--key-file", "f"],
        [f"user:{KEY}@service.example", "--key-file", "f"],
        ["http://service.example", "--key-file", "f"],
        ["ftp://service.example", "--key-file", "f"],
        ["https://[::1", "--key-file", "f"],
        ["", "--key-file", "f"],
    ],
)
def test_it_is_refused_without_the_key(run: Check, arguments: list[str]) -> None:
    # The parser's own exceptions contain it.
    with canary.overheard():
        done = run(*arguments)
    assert (done.code, done.output) == (2, "")
    assert "usage: python -m tessaline" in done.errors
    assert not any(KEY[start : start + 20] in done.errors for start in range(44))


def test_a_keystore_without_anybody_to_ask(run: Check, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(sys, "stdin", io.StringIO())
    done = run(URL, "--keystore", "f")
    assert done.code == 2
    assert "needs --password-file" in done.errors


def test_a_keystore_whose_password_is_not_given(run: Check, monkeypatch: pytest.MonkeyPatch) -> None:
    def end(_: str) -> str:
        raise EOFError

    monkeypatch.setattr(getpass, "getpass", end)
    monkeypatch.setattr(sys, "stdin", Terminal())
    done = run(URL, "--keystore", "f")
    assert (done.code, done.errors) == (3, "failed: ValueError: no password was given\n")


def test_a_key_in_place_of_its_file(run: Check) -> None:
    done = run(URL, "--key-file", KEY)
    assert done.code == 3
    assert KEY not in done.errors
    assert "a key was given in place of the path of a file" in done.errors


@pytest.mark.parametrize("arguments", [[], ["look"]])
def test_a_command_is_needed(arguments: list[str], capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as caught:
        main(arguments)
    assert caught.value.code == 2
    assert "COMMAND" in capsys.readouterr().err


def test_the_versions(capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as caught:
        main(["--version"])
    assert caught.value.code == 0
    package, python, libraries = capsys.readouterr().out.splitlines()
    assert package == f"tessaline {tessaline.__version__}"
    assert python == f"CPython {platform.python_version()}"
    number = r"\d+\.\d+\.\d+\S*"
    whose = "bundled" if _native.bundled else "the system's"
    assert re.fullmatch(rf"libcurl {number}, OpenSSL {number}, libsecp256k1 {number} \({whose}\)", libraries)


def test_the_versions_are_those_of_the_libraries_in_use() -> None:
    libcurl, openssl, libsecp256k1 = _native.library_versions()
    if _native.bundled:
        pinned = {source.package: source.upstream for source in pins.pinned()}
        assert pinned == {"curl": libcurl, "openssl": openssl, "libsecp256k1": libsecp256k1}
    else:
        curl = ctypes.CDLL("libcurl.so.4")
        curl.curl_version.restype = ctypes.c_char_p
        assert curl.curl_version().decode().startswith(f"libcurl/{libcurl} OpenSSL/{openssl} ")


def test_letters_that_a_terminal_has_not(tmp_path: Path) -> None:
    command = [sys.executable, "-X", "utf8=0", "-m", "tessaline", "check", URL, "--key-file", "schlüssel"]
    surroundings = {"PATH": "", "LC_ALL": "C", "PYTHONIOENCODING": "ascii", "PYTHONCOERCECLOCALE": "0"}
    done = subprocess.run(command, cwd=tmp_path, env=surroundings, capture_output=True, timeout=60)
    assert done.returncode == 3
    assert b"FileNotFoundError" in done.stderr
