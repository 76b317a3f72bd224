"""Arguments of the constructor: key, server URL, invite code."""

from __future__ import annotations

import string
import sys
import types
from typing import Any

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from tessaline import auth

PROPERTY = settings(deadline=None, database=None, derandomize=True, max_examples=200)

ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
GOOD = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"
EMPTY = "Private key must not be empty"
NON_HEX = "Private key contains non-hex characters"
BAD_SCALAR = "Private key is not a valid secp256k1 scalar"


def length_message(length: int) -> str:
    return f"Private key must be 32 bytes (64 hex chars), got {length} hex chars"


def refusal(key: Any) -> Exception:
    with pytest.raises(auth.InvalidKeyError) as caught:
        auth._validate_private_key(key)
    return caught.value


# Private key


def test_key_without_prefix_is_returned_as_it_is() -> None:
    assert auth._validate_private_key(GOOD) == GOOD


@pytest.mark.parametrize("prefix", ["0x", "0X"])
def test_key_with_0x_or_0X_prefix_is_accepted_and_loses_it(prefix: str) -> None:
    assert auth._validate_private_key(prefix + GOOD) == GOOD


def test_key_case_is_kept() -> None:
    mixed = GOOD[:30].upper() + GOOD[30:]
    assert auth._validate_private_key("0x" + mixed) == mixed


@pytest.mark.parametrize("first", ["0x", "0X"])
@pytest.mark.parametrize("second", ["0x", "0X"])
def test_key_with_doubled_prefix_is_stripped_once_and_fails_the_length_check(first: str, second: str) -> None:
    assert str(refusal(first + second + GOOD)) == length_message(66)


@pytest.mark.parametrize("key", ["", None, b"", 0, False])
def test_empty_or_otherwise_false_key_is_refused(key: Any) -> None:
    assert str(refusal(key)) == EMPTY


@pytest.mark.parametrize("length", [1, 2, 62, 63, 65, 66, 128, 10_000])
def test_wrong_length_names_the_length_without_prefix(length: int) -> None:
    assert str(refusal("1" * length)) == length_message(length)
    assert str(refusal("0x" + "1" * length)) == length_message(length)


def test_key_of_66_characters_without_prefix_fails_naming_66() -> None:
    assert str(refusal("ab" * 33)) == length_message(66)


def test_prefix_alone_fails_naming_0() -> None:
    assert str(refusal("0x")) == length_message(0)


def test_length_counts_characters_and_not_bytes() -> None:
    assert str(refusal("é" * 63)) == length_message(63)


def test_length_is_checked_before_the_digits() -> None:
    assert str(refusal("g" * 63)) == length_message(63)


def test_key_with_the_letter_g_contains_non_hex_characters() -> None:
    assert str(refusal("g" + GOOD[1:])) == NON_HEX


@pytest.mark.parametrize("bad", ["é", "\U0001f511", "\x00", "-", ".", "\ud800", "z"])
@pytest.mark.parametrize("place", [0, 31, 63])
def test_any_non_hex_character_anywhere_is_refused(bad: str, place: int) -> None:
    if bad == "-" and place == 0:
        # Python's parser accepts a sign there: the number is negative.
        assert str(refusal(bad + GOOD[1:])) in (NON_HEX, BAD_SCALAR)
        return
    assert str(refusal(GOOD[:place] + bad + GOOD[place + 1 :])) == NON_HEX


def test_the_parse_error_is_the_context_of_the_non_hex_refusal() -> None:
    assert isinstance(refusal("g" + GOOD[1:]).__context__, ValueError)


def test_no_key_text_in_a_refusal_or_its_context() -> None:
    for key in ("g" + GOOD[1:], GOOD + "1", GOOD[:-1], "f" * 64):
        error: BaseException | None = refusal(key)
        while error is not None:
            assert key[2:30] not in f"{error} {error!r}"
            error = error.__context__


def test_a_refusal_of_length_or_scalar_has_no_context() -> None:
    assert refusal("1").__context__ is None
    assert refusal("0" * 64).__context__ is None


def test_64_zeros_are_not_a_valid_scalar() -> None:
    assert str(refusal("0" * 64)) == BAD_SCALAR


@pytest.mark.parametrize("value", [ORDER, ORDER + 1, 2**256 - 1])
def test_the_order_and_beyond_are_not_valid_scalars(value: int) -> None:
    assert str(refusal(f"{value:064x}")) == BAD_SCALAR
    assert str(refusal(f"0X{value:064X}")) == BAD_SCALAR


@pytest.mark.parametrize("value", [1, 2, ORDER - 1, ORDER - 2, 2**255])
def test_one_to_order_minus_one_are_accepted(value: int) -> None:
    assert auth._validate_private_key(f"{value:064x}") == f"{value:064x}"


@pytest.mark.parametrize("key", [5, [GOOD], {GOOD: 1}, GOOD.encode("ascii"), object()], ids=repr)
def test_a_key_of_another_type_is_an_error_without_its_value(key: Any) -> None:
    with pytest.raises((TypeError, AttributeError, auth.InvalidKeyError)) as caught:
        auth._validate_private_key(key)
    assert GOOD not in f"{caught.value!r}"


@PROPERTY
@given(st.integers(1, ORDER - 1), st.sampled_from(["", "0x", "0X"]), st.booleans())
@example(1, "", True)
@example(ORDER - 1, "0x", False)
def test_every_scalar_is_accepted_with_its_text_unchanged(value: int, prefix: str, upper: bool) -> None:
    text = f"{value:064X}" if upper else f"{value:064x}"
    assert auth._validate_private_key(prefix + text) == text


@PROPERTY
@given(st.text(max_size=70))
def test_any_text_is_accepted_as_64_hex_digits_or_refused_with_a_documented_message(text: str) -> None:
    raw = text[2:] if text[:2] in ("0x", "0X") else text
    try:
        result = auth._validate_private_key(text)
    except auth.InvalidKeyError as error:
        if not text:
            assert str(error) == EMPTY
        elif len(raw) != 64:
            assert str(error) == length_message(len(raw))
        else:
            assert str(error) in (NON_HEX, BAD_SCALAR)
    else:
        assert result == raw
        assert 0 < int(raw, 16) < ORDER


@PROPERTY
@given(st.text(alphabet=string.hexdigits, min_size=64, max_size=64))
def test_64_hex_digits_are_judged_by_their_value_alone(text: str) -> None:
    if 0 < int(text, 16) < ORDER:
        assert auth._validate_private_key(text) == text
    else:
        assert str(refusal(text)) == BAD_SCALAR


# Server URL


def url_refusal(url: Any) -> str:
    with pytest.raises(ValueError) as caught:
        auth._validate_server_url(url)
    assert type(caught.value) is ValueError
    return str(caught.value)


def test_empty_url_must_not_be_empty() -> None:
    assert url_refusal("") == "server_url must not be empty"


@pytest.mark.parametrize(
    "url",
    ["https://", "https:///path", "http:", "https:/host", "file:///etc/passwd"],
)
def test_url_with_a_scheme_but_no_host_is_not_a_valid_url(url: str) -> None:
    assert url_refusal(url) == "server_url is not a valid URL: " + url


@pytest.mark.parametrize(
    "url", ["auth.example.test", "auth.example.test:443", "localhost:8080", "//host/path", "/path", " ", "?"]
)
def test_url_without_a_scheme_is_not_a_valid_url(url: str) -> None:
    assert url_refusal(url) == "server_url is not a valid URL: " + url


@pytest.mark.parametrize(
    "url",
    [
        "https://auth.example.test",
        "https://auth.example.test/",
        "https://auth.example.test:8443/base/path///",
        "HTTPS://Auth.Example.Test",
        "http://localhost:8080",
        "http://service.localhost:1/",
        "http://127.0.0.1",
        "http://127.9.8.7:65535/x",
        "http://[::1]:9",
    ],
)
def test_acceptable_url_comes_back_as_given(url: str) -> None:
    assert auth._validate_server_url(url) == url


@pytest.mark.parametrize(
    "url",
    [
        "http://auth.example.test",
        "http://10.0.0.1",
        "http://128.0.0.1",
        "http://localhost.example.test",
        "http://[::2]",
        "ftp://auth.example.test",
        "ws://localhost",
        "https://auth.example.test/?a=b",
        "https://auth.example.test/#part",
        "https://auth.example.test/a b",
        "https://auth.example.test/\x00",
        "https://auth.example.test/\r\nX: y",
        "https://auth.example.test:99999",
        "https://auth.example.test:port",
    ],
)
def test_url_that_may_not_carry_a_bearer_token_is_a_value_error(url: str) -> None:
    with pytest.raises(ValueError):
        auth._validate_server_url(url)


def test_url_with_user_info_is_refused_without_repeating_it() -> None:
    message = url_refusal("https://alice:hunter2secret@auth.example.test")
    assert "hunter2secret" not in message
    assert "alice" not in message


def test_the_policy_of_the_sibling_module_has_the_last_word(monkeypatch: pytest.MonkeyPatch) -> None:
    import tessaline._transport_security as policy

    answer = object()
    asked: list[Any] = []

    def validate(*args: Any, **kwargs: Any) -> Any:
        asked.append((args, kwargs))
        return answer

    monkeypatch.setattr(policy, "validate_bearer_transport_url", validate)
    assert auth._validate_server_url("gopher://anything/") is answer
    assert asked == [(("gopher://anything/",), {})]


def test_the_policy_is_not_asked_about_an_empty_or_malformed_url(monkeypatch: pytest.MonkeyPatch) -> None:
    import tessaline._transport_security as policy

    monkeypatch.setattr(policy, "validate_bearer_transport_url", lambda url: pytest.fail(f"asked for {url}"))
    url_refusal("")
    url_refusal("no-scheme")


def test_an_error_of_the_policy_passes_unchanged(monkeypatch: pytest.MonkeyPatch) -> None:
    import tessaline._transport_security as policy

    error = LookupError("policy store is away")

    def validate(url: str) -> str:
        raise error

    monkeypatch.setattr(policy, "validate_bearer_transport_url", validate)
    with pytest.raises(LookupError) as caught:
        auth._validate_server_url("https://auth.example.test")
    assert caught.value is error


def test_the_policy_is_imported_when_a_url_is_validated(monkeypatch: pytest.MonkeyPatch) -> None:
    stand_in = types.ModuleType("tessaline._transport_security")
    stand_in.validate_bearer_transport_url = lambda url: "from the stand-in"  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "tessaline._transport_security", stand_in)
    monkeypatch.setattr(sys.modules["tessaline"], "_transport_security", stand_in, raising=False)
    assert auth._validate_server_url("https://auth.example.test") == "from the stand-in"


# Invite code


@pytest.mark.parametrize(
    ("given_code", "canonical"),
    [
        (None, None),
        ("", None),
        ("   ", None),
        ("\t\r\n\u00a0\u2003", None),
        ("  AbC-123 ", "abc-123"),
        ("INNER Blank", "inner blank"),
        ("already", "already"),
        ("\nÄÖÜ\n", "äöü"),
        ("ΑΣ", "ας"),
        (123, "123"),
        (0, "0"),
        (False, "false"),
        (b"AB", "b'ab'"),
    ],
)
def test_invite_code_is_trimmed_and_lowered_and_blank_is_none(given_code: Any, canonical: str | None) -> None:
    assert auth._normalize_invite_code(given_code) == canonical


def test_invite_code_is_taken_in_its_text_form() -> None:
    class Code:
        def __str__(self) -> str:
            return "  FROM-Object "

    assert auth._normalize_invite_code(Code()) == "from-object"


def test_an_error_of_the_text_form_passes_unchanged() -> None:
    error = RuntimeError("no text")

    class Code:
        def __str__(self) -> str:
            raise error

    with pytest.raises(RuntimeError) as caught:
        auth._normalize_invite_code(Code())
    assert caught.value is error


@PROPERTY
@given(st.text(max_size=40))
@example("\x1cA\x1f")
@example("İ")
def test_normalising_an_invite_code_agrees_with_the_text_type(code: str) -> None:
    assert auth._normalize_invite_code(code) == (code.strip().lower() or None)
