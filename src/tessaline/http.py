"""The default transport with your own settings.

    from tessaline import http
    from tessaline.auth import AuthManager

    transport = http.transport(timeout=10.0, ca_file="authority.pem", longest_retry_after=300)
    manager = AuthManager(key, "https://service.example", _transport=transport)

It uses the same client and connections as a manager without a transport, and raises the same errors. No
setting turns certificate verification off.
"""

from __future__ import annotations

import logging
import os
from functools import partial
from typing import TYPE_CHECKING

from tessaline import _http_settings as settings
from tessaline._native import Transport
from tessaline._retry_after import bounded_answer

if TYPE_CHECKING:
    from collections.abc import Callable

    from tessaline.auth import HttpTransport

    type OnExchange = Callable[[str, int | None, float], object]

__all__ = ["transport"]

_logger = logging.getLogger("tessaline.http")


def transport(
    *,
    timeout: float = 30.0,
    ca_file: str | os.PathLike[str] | None = None,
    proxy: str | None = None,
    user_agent: str | None = None,
    longest_retry_after: float | None = None,
    on_exchange: OnExchange | None = None,
) -> HttpTransport:
    """Create a transport for `AuthManager(..., _transport=...)`.

    Any number of managers, threads and forked children may use it at once. Its settings never
    change; its `repr` shows them, except user and password of the proxy.

    Args:
        timeout: Time-out of a whole request in seconds, including redirects; more than 0, at most 3600.
        ca_file: PEM file with the only CAs to trust: neither the default CAs nor those of
            `SSL_CERT_FILE` and `SSL_CERT_DIR` are added. A relative path is resolved now. The file is read
            at the first https request, and again when it has changed. None: what Python trusts.
        proxy: URL of the proxy for http and https, such as "http://user:password@host:3128", which overrides
            `no_proxy` and the other variables. "": no proxy. None: the environment, read at each request.
        user_agent: The `User-Agent`, up to 256 visible ASCII characters with spaces between them. None: the
            package and its version.
        longest_retry_after: The longest `Retry-After` that a manager obeys, in seconds, from 1 to a year;
            fractions are ignored. None: no limit.
        on_exchange: Called after each request with the path of the URL without its query, the status, and
            the seconds of real time that it took, including redirects. The status is None without a
            response. It runs on the thread that made the request, outside every lock, and should return
            soon. If it raises, the first error is logged to "tessaline.http", and all are ignored.

    Returns:
        A callable with the parameters `method`, `url`, `headers=None`, `body=None`. It returns status,
        headers and body, and raises the errors of the default transport.

    Raises:
        ValueError: A setting is out of range. The message does not contain it.
        TypeError: A setting has the wrong type.
    """
    given = settings.checked(timeout, ca_file, proxy, user_agent, longest_retry_after)
    if on_exchange is not None and not callable(on_exchange):
        raise TypeError(f"on_exchange must be callable or None, not {type(on_exchange).__name__}")
    wait = given.longest_retry_after
    return Transport(
        given.timeout,
        given.ca_file,
        given.proxy,
        given.user_agent,
        given.shown,
        on_exchange,
        _Complaint(),
        None if wait is None else partial(bounded_answer, seconds=wait),
    )


class _Complaint:
    """Logs the exception that is being handled, the first time that it is called."""

    __slots__ = ("_unlogged",)

    def __init__(self) -> None:
        # Removed by the thread that logs.
        self._unlogged = [True]

    def __call__(self) -> None:
        try:
            self._unlogged.pop()
        except IndexError:
            return
        _logger.exception("on_exchange has raised; it will be called again, but this is logged once")
